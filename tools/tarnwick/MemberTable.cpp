/*
 * Copies the type information of an object into a plain table of interfaces and members, then
 * answers from that table: help lines, whether a call fits a member, which name is nearest to a
 * mistyped one. ReadObjectMembers fetches the ITypeInfo for ReadMemberTable, which walks down to
 * the root base, then reads back up and lets AddRow fold the rows into members. The order, root
 * base first and the interface last, matters later: MemberListing takes the entry before as the
 * base, and Find starts from the earliest match.
 */
#include "tools/tarnwick/MemberTable.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "tools/tarnwick/OutputText.h"

namespace tarnwick::tools {
namespace {

using automation::ComPtr;

// A description whose base chain is longer than this loops.
constexpr std::size_t kMostInterfaces = 64;

std::string ArgumentCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// "takes 2 arguments (A, B)", "takes no arguments".
std::string Takes(const Member& member) {
  // Without this case the text would read "takes 0 arguments ()".
  if (member.Inputs.empty()) return "takes no arguments";
  std::string text = "takes " + ArgumentCount(member.Inputs.size()) + " (";
  for (std::size_t n = 0; n < member.Inputs.size(); ++n) {
    if (n > 0) text += ", ";
    text += member.Inputs[n].Name;
  }
  return text + ")";
}

// Adds the accessor or method row to members, a property's get and put as one member.
void AddRow(const TarnwickMemberDescription& row, std::vector<Member>* members) {
  const bool method = row.Kind == TARNWICK_MEMBER_METHOD;
  const char* name = row.Name ? row.Name : "";
  Member* member = nullptr;
  // Only accessors are merged; two method rows stay two members, even with the same id and name.
  if (!method) {
    for (Member& known : *members) {
      if (known.Id == row.Id && !known.IsMethod() && known.Name == name) member = &known;
    }
  }
  if (!member) {
    members->emplace_back();
    // Points into the vector, so it holds only until the vector grows; a call adds at most one
    // entry, before this line.
    member = &members->back();
    member->Id = row.Id;
    member->Name = name;
  }
  member->Kinds |= row.Kind;
  for (UINT n = 0; n < row.ParamCount; ++n) {
    const TarnwickParamDescription& param = row.Params[n];
    const bool retval = (param.Flags & PARAMFLAG_FRETVAL) != 0;
    if (retval) {
      // Overwrites a type that a setter has stored, while the setter branch only fills a gap: the
      // getter's type counts whichever row comes first.
      member->Returns = param.Type;
    } else if (row.Kind == TARNWICK_MEMBER_PROPERTYPUT) {
      if (!member->Returns) member->Returns = param.Type;
    } else if (method) {
      // n counts all parameters of the row, so an unnamed second one is "arg2" even when the first
      // has a name. Out parameters are kept here and so count as arguments to give.
      member->Inputs.push_back({param.Name ? param.Name : "arg" + std::to_string(n + 1), param.Type,
                                (param.Flags & PARAMFLAG_FOUT) != 0});
    }
  }
}

HRESULT MemberCount(ITypeInfo* info, UINT* count) {
  TYPEATTR attr{};
  HRESULT hr = info->GetTypeAttr(&attr);
  *count = attr.cFuncs;
  return hr;
}

}  // namespace

// Returns a merged copy: a getter in a base and a setter with the same id in a derived interface
// give one member with both kinds. Name and Inputs come from the first match.
std::optional<Member> MemberTable::Find(DISPID id) const {
  std::optional<Member> found;
  for (const InterfaceMembers& interface : Interfaces) {
    for (const Member& member : interface.Members) {
      if (member.Id != id) continue;
      if (!found) {
        found = member;
      } else {
        found->Kinds |= member.Kinds;
        if (!found->Returns) found->Returns = member.Returns;
      }
    }
  }
  return found;
}

HRESULT ReadMemberTable(ITypeInfo* typeInfo, MemberTable* table) {
  *table = MemberTable{};
  if (!typeInfo) return E_POINTER;
  std::vector<ComPtr<ITypeInfo>> chain;  // the interface first, then each base
  chain.push_back(ComPtr<ITypeInfo>::Share(typeInfo));
  for (;;) {
    HREFTYPE ref = 0;
    HRESULT hr = chain.back()->GetRefTypeOfImplType(0, &ref);
    // The normal end of the walk: this interface has no base. Other failures abandon the read.
    if (hr == TYPE_E_ELEMENTNOTFOUND) break;
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> base;
    if (FAILED(hr = chain.back()->GetRefTypeInfo(ref, base.Put()))) return hr;
    chain.push_back(std::move(base));
    // 64 interfaces pass and the 65th ends the read, so a description that refers back to itself
    // cannot keep the loop running.
    if (chain.size() > kMostInterfaces) return E_UNEXPECTED;
  }

  UINT from = 0;  // the rows of the bases come first in every table
  MemberTable read;
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    InterfaceMembers interface;
    automation::Bstr name, help;
    HRESULT hr = (*level)->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    interface.Name = name.Utf8();
    interface.HelpString = help.Utf8();
    UINT count = 0;
    if (FAILED(hr = MemberCount(level->Get(), &count))) return hr;
    // Skips the inherited rows. With 7 rows in the base and 10 in the derived interface, the base
    // reads 0 to 6 and the derived one 7 to 9.
    for (UINT index = from; index < count; ++index) {
      const TarnwickMemberDescription* row = nullptr;
      if (FAILED(hr = (*level)->GetMemberDescription(index, &row))) return hr;
      if (!row) return E_UNEXPECTED;
      AddRow(*row, &interface.Members);
    }
    // Never moves back, so a table no longer than its base's yields no members of its own.
    if (count > from) from = count;
    read.Interfaces.push_back(std::move(interface));
  }
  *table = std::move(read);
  return S_OK;
}

HRESULT ReadObjectMembers(IDispatch* object, MemberTable* table) {
  *table = MemberTable{};
  if (!object) return E_POINTER;
  ComPtr<ITypeInfo> info;
  HRESULT hr = object->GetTypeInfo(0, 0, info.Put());
  if (FAILED(hr)) return hr;
  // Passed on, a null here would come back as E_POINTER, the answer for a null argument.
  if (!info) return E_NOINTERFACE;
  return ReadMemberTable(info.Get(), table);
}

std::string MemberLine(const Member& member) {
  if (member.IsMethod()) {
    std::string line = "method    " + member.Name + "(";
    for (std::size_t n = 0; n < member.Inputs.size(); ++n) {
      const MemberParameter& input = member.Inputs[n];
      if (n > 0) line += ", ";
      if (input.Out) line += "out ";
      line += TypeName(input.Type) + " " + input.Name;
    }
    line += ")";
    if (member.Returns) line += " -> " + TypeName(*member.Returns);
    return line;
  }
  const bool get = (member.Kinds & TARNWICK_MEMBER_PROPERTYGET) != 0;
  const bool put = (member.Kinds & TARNWICK_MEMBER_PROPERTYPUT) != 0;
  // VT_EMPTY stands in when no accessor row gave a type.
  return "property  " + member.Name + ": " + TypeName(member.Returns.value_or(VT_EMPTY)) +
         (get && put ? " (read/write)"
          : get      ? " (read-only)"
                     : " (write-only)");
}

std::string MemberListing(const MemberTable& table) {
  std::string text;
  for (std::size_t n = 0; n < table.Interfaces.size(); ++n) {
    const InterfaceMembers& interface = table.Interfaces[n];
    if (n > 0) text += "\n";
    text += interface.Name;
    if (!interface.HelpString.empty()) text += " (" + interface.HelpString + ")";
    // n - 1 is the direct base because ReadMemberTable stores the chain from the root up.
    if (n > 0) text += ", which adds to " + table.Interfaces[n - 1].Name;
    text += ":\n";
    if (interface.Members.empty()) text += "  (no members of its own)\n";
    for (const Member& member : interface.Members) text += "  " + MemberLine(member) + "\n";
  }
  return text;
}

std::string WhatMemberTakes(const Member& member, WORD flags, std::size_t given) {
  const std::string givenText = "; " + std::to_string(given) + " given";
  if (member.IsMethod()) {
    // flags may hold the method and the read bit together, so a method is refused here only when
    // the method bit is missing.
    if (!(flags & DISPATCH_METHOD)) {
      return member.Name + " is a method: give it as MEMBER; it " + Takes(member);
    }
    if (given == member.Inputs.size()) return {};
    return member.Name + " " + Takes(member) + givenText;
  }
  const bool get = (member.Kinds & TARNWICK_MEMBER_PROPERTYGET) != 0;
  const bool put = (member.Kinds & TARNWICK_MEMBER_PROPERTYPUT) != 0;
  const std::string readIt = "name it alone (or --get " + member.Name + ") to read it";
  const std::string writeIt = "--set " + member.Name + "=VALUE writes it";
  // For a write, given is not judged, only whether a setter exists.
  if (flags & DISPATCH_PROPERTYPUT) {
    return put ? std::string() : member.Name + " is a read-only property";
  }
  if (given > 0) {
    const std::string how = get && put ? "a property: " + readIt + ", " + writeIt
                            : get      ? "a read-only property: " + readIt
                                       : "a write-only property: " + writeIt;
    return member.Name + " is " + how + "; it takes no arguments, " + ArgumentCount(given) +
           " given";
  }
  if (!get) return member.Name + " is a write-only property: " + writeIt;
  return {};
}

std::string NearestName(const std::string& name, const std::vector<std::string>& candidates) {
  auto lower = [](const std::string& text) {
    std::string out = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string a = lower(name);
  // A name of 4 letters allows 2 edits, one of 10 letters 3.
  const std::size_t most = 1 + a.size() / 4;
  std::string nearest;
  // One above the limit, so a candidate exactly at the limit still wins, and the final test can
  // tell that none did.
  std::size_t best = most + 1;
  for (const std::string& candidate : candidates) {
    const std::string b = lower(candidate);
    // Far longer or shorter names cannot be near; this bounds the table's size too.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) continue;
    // Optimal string alignment distance over three rows.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    // Row 0: making the first j letters out of nothing takes j inserts.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
        // Two swapped neighbours cost one edit, not two: "prot" against "port" gives 1. before is
        // the row for i - 2, hence the test of i.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          row[j] = std::min(row[j], before[j - 2] + 1);
        }
      }
      // Rotates the rows: before gets row i - 1, previous gets row i, and row gets an old buffer
      // that the next round overwrites.
      before.swap(previous);
      previous.swap(row);
    }
    // previous holds the last finished row, or row 0 for an empty name. The strict comparison
    // keeps the earlier candidate on a tie.
    if (previous[b.size()] < best) {
      best = previous[b.size()];
      nearest = candidate;
    }
  }
  return best <= most ? nearest : std::string();
}

std::vector<std::string> MemberNames(const MemberTable& table, WORD kinds) {
  std::vector<std::string> names;
  for (const InterfaceMembers& interface : table.Interfaces) {
    for (const Member& member : interface.Members) {
      if (kinds != 0 && (member.Kinds & kinds) == 0) continue;
      // A name can recur in several interfaces or in repeated method rows. The first place is
      // kept, and that order decides ties in NearestName.
      if (std::find(names.begin(), names.end(), member.Name) == names.end()) {
        names.push_back(member.Name);
      }
    }
  }
  return names;
}

}  // namespace tarnwick::tools

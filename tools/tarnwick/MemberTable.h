// The members of an object's interface as its type information describes them, read at run
// time (ITypeInfo::GetTypeAttr, GetMemberDescription, GetDocumentation, and
// GetRefTypeOfImplType / GetRefTypeInfo for the interfaces it derives from): what --help lists,
// what a call that does not fit its member is told, and what --fail reads a result by. Nothing
// here knows a member of any interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

struct MemberParameter {
  std::string Name;  // "arg1", "arg2" ... for an unnamed one
  VARTYPE Type;      // the declared type (the pointed-to type of an out parameter)
  bool Out;          // an out parameter other than the result
};

// A method, or a property with its get and put accessors taken together.
struct Member {
  DISPID Id = 0;
  std::string Name;
  WORD Kinds = 0;  // TARNWICK_MEMBER_METHOD, or TARNWICK_MEMBER_PROPERTYGET and/or _PROPERTYPUT
  std::vector<MemberParameter> Inputs;  // a method's parameters a caller gives, in order
  // A method's result type (none when it has no retval parameter); a property's value type.
  std::optional<VARTYPE> Returns;

  bool IsMethod() const { return (Kinds & TARNWICK_MEMBER_METHOD) != 0; }
};

// One interface's own members, in the order of its function table.
struct InterfaceMembers {
  std::string Name;
  std::string HelpString;
  std::vector<Member> Members;
};

// An interface and those it derives from, the first base first and the interface itself last
// (its members follow the members of its bases in its table).
struct MemberTable {
  std::vector<InterfaceMembers> Interfaces;

  // The member with dispatch id id, its kinds gathered from every interface; none when no
  // member has the id.
  std::optional<Member> Find(DISPID id) const;
};

// Reads the table of typeInfo (an interface). Returns the first failing HRESULT of the type
// information (E_POINTER for a null one); *table is complete only on S_OK. Throws
// std::bad_alloc only.
HRESULT ReadMemberTable(ITypeInfo* typeInfo, MemberTable* table);

// IDispatch::GetTypeInfo(0), then ReadMemberTable; the failure of either as it is (for a type
// information the object does not give: E_NOINTERFACE when it answers S_OK with none).
HRESULT ReadObjectMembers(IDispatch* object, MemberTable* table);

// One line for --help, without indentation or newline:
//   "method    GetHeaders(BSTR IPAddress, BSTR SourceFilePath) -> INT"
//   "method    Reset()"                     (a method without a result)
//   "property  Port: I4 (read/write)"       (read-only, write-only, read/write)
// An out parameter other than the result reads "out BSTR Name". Throws std::bad_alloc only.
std::string MemberLine(const Member& member);

// The members for --help: for each interface a heading "NAME (HELP STRING):", for a derived one
// "NAME (HELP STRING), which adds to BASE:" (without " (...)" for an empty help string), followed
// by one indented MemberLine per member, and an empty line after each interface but the last.
// Throws std::bad_alloc only.
std::string MemberListing(const MemberTable& table);

// What member takes, when a call of kind flags (DISPATCH_METHOD, DISPATCH_PROPERTYGET or both,
// DISPATCH_PROPERTYPUT) with given arguments does not fit it:
//   "GetHeaders takes 4 arguments (IPAddress, SourceFilePath, ProxyUserName, ProxyPassword); 1
//   given" "Port is a property: name it alone to read it, --set Port=VALUE writes it; 2 arguments
//   given" "HttpStatus is a read-only property"    "MakeOffLine is a write-only property: --set
//   ..." "GetHeaders is a method: give it as MEMBER with its 4 arguments (...)"
// Empty when the call does fit (its kind and its count); the failure is then something else.
// Throws std::bad_alloc only.
std::string WhatMemberTakes(const Member& member, WORD flags, std::size_t given);

// The name among candidates nearest to name, for "did you mean ...?": the fewest single-letter
// edits (insert, delete, replace, swap two neighbours; letter case not counted), at most
// 1 + name.size() / 4 of them, the first in candidates' order on a tie; empty when none is that
// near. Throws std::bad_alloc only.
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates);

// The names of table's members that a use can name: every member (kinds 0), or those with any
// of kinds (TARNWICK_MEMBER_PROPERTYGET for --get, TARNWICK_MEMBER_PROPERTYPUT for --set), each
// once, in table order. Throws std::bad_alloc only.
std::vector<std::string> MemberNames(const MemberTable& table, WORD kinds);

}  // namespace tarnwick::tools

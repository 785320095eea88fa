/*
 * Serves type libraries from static description tables and keeps their registration in the
 * registry. CheckDescription vets a whole description before TarnwickCreateTypeLib wraps it in a
 * TypeLibObject, so the objects follow its pointers and counts without checking again. A
 * TypeLibObject makes TypeInfoObjects on request, and each of these holds a reference to its
 * library, while the description itself is borrowed and must outlive them all. RegisterTypeLib
 * writes the keys from which LoadRegTypeLib later finds a path; loading by registration or by path
 * then goes through LoadFromPath, which gets the description from a shared library and hands it to
 * TarnwickCreateTypeLib.
 */
#include "TypeLib.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DispatchCall.h"
#include "ErrorInfo.h"
#include "Internal.h"
#include "ObjectSupport.h"
#include "RegistryTree.h"
#include "Strings.h"
#include "TypeLibDescription.h"

namespace tarnwick::automation::internal {
namespace {

// The most parameters CheckDescription accepts for one member.
constexpr UINT kMaxParams = 32;

std::string Text(const char* text) { return text ? text : ""; }

// Null counts as valid (the fields that may be null are checked for that on their own).
bool IsUtf8Text(const char* text) {
  return !text || IsValidUtf8(text);
}

// A null out means the caller does not want this text. A null text still gives an empty BSTR, so a
// missing help string is not an error.
HRESULT GiveText(const char* text, BSTR* out) {
  if (!out) return S_OK;
  std::string_view view = text ? text : "";
  return TarnwickBstrFromUtf8(view.data(), view.size(), out);
}

HRESULT GiveDocumentation(const char* name, const char* help, BSTR* nameOut, BSTR* docOut,
                          DWORD* helpContext, BSTR* helpFile) {
  // Every requested output is cleared first, so a failure part way leaves no stale pointer. The
  // help context and help file keep these values, since descriptions supply only a name and a help
  // string here.
  if (nameOut) *nameOut = nullptr;
  if (docOut) *docOut = nullptr;
  if (helpFile) *helpFile = nullptr;
  if (helpContext) *helpContext = 0;
  HRESULT hr = GiveText(name, nameOut);
  if (SUCCEEDED(hr)) hr = GiveText(help, docOut);
  // The name may already have been made when the help text fails; it is freed so that the caller
  // owns nothing after an error. If the name itself failed, it is still null and freeing it does
  // nothing.
  if (FAILED(hr) && nameOut) {
    SysFreeString(*nameOut);
    *nameOut = nullptr;
  }
  return hr;
}

// The base of iface in lib: read only from a description that has the field.
const TarnwickInterfaceDescription* BaseOf(const TarnwickTypeLibDescription* lib,
                                           const TarnwickInterfaceDescription* iface) {
  // A version 1 description was built without the Base field, so the version is tested before the
  // field is touched.
  return iface && lib->DescriptionVersion >= 2 ? iface->Base : nullptr;
}

// The position of iface among lib's interfaces, or InterfaceCount when it is not one of them.
UINT IndexOfInterface(const TarnwickTypeLibDescription* lib,
                      const TarnwickInterfaceDescription* iface) {
  // Matches by address, not by Iid: a base or default interface must point at the very description
  // listed in the table. The position also serves as the HREFTYPE that GetRefTypeOfImplType gives
  // out.
  UINT n = 0;
  while (n < lib->InterfaceCount && lib->Interfaces[n] != iface) ++n;
  return n;
}

// The Implemented rows of lib: none before description version 3.
UINT ImplementedCountOf(const TarnwickTypeLibDescription* lib) {
  return lib->DescriptionVersion >= 3 ? lib->ImplementedCount : 0;
}

// One type a class implements and how.
struct ImplType {
  const TarnwickInterfaceDescription* Interface = nullptr;
  INT Flags = 0;
};

// The type cls implements at index: its default interface first (when it has one), then its
// Implemented rows in table order. False past the end.
bool ImplTypeOf(const TarnwickTypeLibDescription* lib, const TarnwickClassDescription* cls,
                UINT index, ImplType* found) {
  // index counts down as entries are passed. For a class with a default interface and two rows,
  // index 2 becomes 1 here, the first row brings it to 0, and the second row is the answer.
  if (cls->DefaultInterface) {
    if (index == 0) {
      *found = {cls->DefaultInterface, IMPLTYPEFLAG_FDEFAULT};
      return true;
    }
    --index;
  }
  for (UINT r = 0; r < ImplementedCountOf(lib); ++r) {
    const TarnwickImplementedInterface& row = lib->Implemented[r];
    // The rows of all classes share one table, so a row of another class must not use up an index.
    if (row.Class != cls) continue;
    if (index == 0) {
      *found = {row.Interface, row.Flags};
      return true;
    }
    --index;
  }
  return false;
}

// Must count exactly the entries ImplTypeOf can find, because callers use this count as the limit
// for its index. The comparison adds 1 for each row of the class.
UINT ImplTypeCountOf(const TarnwickTypeLibDescription* lib, const TarnwickClassDescription* cls) {
  UINT count = cls->DefaultInterface ? 1 : 0;
  for (UINT r = 0; r < ImplementedCountOf(lib); ++r) count += lib->Implemented[r].Class == cls;
  return count;
}

// What is wrong with lib's Implemented rows (its classes and interfaces already checked), or
// empty.
std::string CheckImplemented(const TarnwickTypeLibDescription* lib) {
  // Rows are checked in table order and the first fault is returned. Each row's class and
  // interface are found in the library before their names go into a message, so a stray pointer is
  // compared but not followed.
  const UINT count = ImplementedCountOf(lib);
  if (count > 0 && !lib->Implemented) return "no implemented-interface table";
  constexpr INT kKnown = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED;
  for (UINT r = 0; r < count; ++r) {
    const TarnwickImplementedInterface& row = lib->Implemented[r];
    const std::string where = "implemented interface " + std::to_string(r);
    // The row must point at an element of the Classes array itself; a copy with the same Clsid
    // does not match.
    UINT c = 0;
    while (c < lib->ClassCount && &lib->Classes[c] != row.Class) ++c;
    if (c == lib->ClassCount) return where + ": its class is not in the library";
    const std::string named = where + " of " + row.Class->Name;
    if (IndexOfInterface(lib, row.Interface) == lib->InterfaceCount) {
      return named + ": its interface is not in the library";
    }
    const std::string full = named + " (" + row.Interface->Name + ")";
    if (row.Flags & ~kKnown) return full + ": unknown flags";
    const bool source = (row.Flags & IMPLTYPEFLAG_FSOURCE) != 0;
    if (!source && (row.Flags & IMPLTYPEFLAG_FDEFAULT)) {
      return full + ": the default incoming interface is the class's DefaultInterface";
    }
    if (source && !(row.Interface->Flags & (TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL))) {
      return full + ": an outgoing interface must be a dispatch interface";
    }
    if (!source && row.Interface == row.Class->DefaultInterface) {
      return full + ": listed twice (it is the class's DefaultInterface)";
    }
    // Compares the row with the earlier rows of its class, so each pair is looked at once. An
    // interface may appear twice when one row is incoming and the other outgoing, but not twice in
    // the same direction.
    for (UINT earlier = 0; earlier < r; ++earlier) {
      const TarnwickImplementedInterface& other = lib->Implemented[earlier];
      if (other.Class != row.Class) continue;
      const bool otherSource = (other.Flags & IMPLTYPEFLAG_FSOURCE) != 0;
      if (other.Interface == row.Interface && otherSource == source) return full + ": listed twice";
      // Both flags must be set in both rows: any number of outgoing interfaces is allowed, but
      // only one of them can be the default.
      const INT defaultSource = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
      if ((other.Flags & defaultSource) == defaultSource &&
          (row.Flags & defaultSource) == defaultSource) {
        return full + ": the class has a default outgoing interface already";
      }
    }
  }
  return {};
}

// Null and empty text count as different, although Text turns both into an empty string.
bool SameText(const char* a, const char* b) {
  return Text(a) == Text(b) && (a == nullptr) == (b == nullptr);
}

// A derived interface's copy of a base member: everything that dispatch and documentation read.
bool SameMember(const TarnwickMemberDescription& a, const TarnwickMemberDescription& b) {
  // ParamCount is compared here, before the loop, so that p stays inside both parameter tables.
  if (a.Id != b.Id || a.Kind != b.Kind || a.VtableSlot != b.VtableSlot ||
      a.ParamCount != b.ParamCount || !SameText(a.Name, b.Name) ||
      !SameText(a.HelpString, b.HelpString)) {
    return false;
  }
  for (UINT p = 0; p < a.ParamCount; ++p) {
    if (a.Params[p].Type != b.Params[p].Type || a.Params[p].Flags != b.Params[p].Flags ||
        !SameText(a.Params[p].Name, b.Params[p].Name)) {
      return false;
    }
  }
  return true;
}

// What is wrong with the base of lib's interface iface (its own members already checked), or
// empty.
std::string CheckBase(const TarnwickTypeLibDescription* lib,
                      const TarnwickInterfaceDescription* iface) {
  // A derived interface repeats its base's members at the start of its own table, in the same
  // order, and adds its own after them. The checks below hold it to that, so code that looks up
  // members can read one table and need not climb to the base.
  const TarnwickInterfaceDescription* base = BaseOf(lib, iface);
  if (!base) return {};
  const std::string name = iface->Name;
  if (IndexOfInterface(lib, base) == lib->InterfaceCount) {
    return name + ": its base is not in the library";
  }
  // Every step up must stay in the library and the chain must end.
  const TarnwickInterfaceDescription* above = base;
  // The chain may loop without coming back to iface, as when A derives from B, and B and C derive
  // from each other. The step limit ends that case: a chain without repeats cannot be longer than
  // the number of interfaces.
  for (UINT steps = 0; above; ++steps) {
    if (above == iface || steps > lib->InterfaceCount) return name + ": it derives from itself";
    above = BaseOf(lib, above);
    // Tested before the next turn reads the base of above, so only descriptions listed in the
    // library are followed.
    if (above && IndexOfInterface(lib, above) == lib->InterfaceCount) {
      return name + ": an interface it derives from is not in the library";
    }
  }
  // Also keeps iface->Members[m] in range in the loop over the base's members.
  if (base->MemberCount > iface->MemberCount) {
    return name + ": it lists fewer members than its base " + base->Name;
  }
  UINT lastBaseSlot = 0;
  for (UINT m = 0; m < base->MemberCount; ++m) {
    if (!SameMember(iface->Members[m], base->Members[m])) {
      return name + " member " + std::to_string(m) + " (" + Text(iface->Members[m].Name) +
             "): not the same as its base's member there";
    }
    // The highest slot is tracked because a table need not list its members in slot order. If the
    // base uses slots 7 and 8, the added members must start at 9 or later.
    if (base->Members[m].VtableSlot > lastBaseSlot) lastBaseSlot = base->Members[m].VtableSlot;
  }
  for (UINT m = base->MemberCount; m < iface->MemberCount; ++m) {
    const TarnwickMemberDescription& member = iface->Members[m];
    const std::string where =
        name + " member " + std::to_string(m) + " (" + Text(member.Name) + ")";
    if (member.VtableSlot <= lastBaseSlot) return where + ": its slot is inside its base's";
    for (UINT b = 0; b < base->MemberCount; ++b) {
      // The kind is not considered here: a derived interface cannot add a put under the id of a
      // get in its base. Among its own members, a get and a put may still share an id.
      if (base->Members[b].Id == member.Id) return where + ": its dispatch id is its base's";
    }
  }
  return {};
}

class TypeLibObject;

// One interface or class of a library. Holds its library alive.
class TypeInfoObject final : public ComObject<TypeInfoObject, AtomicCount<1>,
                                              Answer<ITypeInfo, IID_IUnknown, IID_ITypeInfo>> {
 public:
  TypeInfoObject(TypeLibObject* lib, UINT index, const TarnwickInterfaceDescription* iface,
                 const TarnwickClassDescription* cls);
  ~TypeInfoObject();

  HRESULT GetTypeAttr(TYPEATTR* attr) noexcept override;
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept override;
  HRESULT GetMemberDescription(UINT index,
                               const TarnwickMemberDescription** member) noexcept override {
    if (!member) return E_POINTER;
    *member = nullptr;
    // A class has no members of its own, so any index is past the end for it.
    if (!iface_ || index >= iface_->MemberCount) return TYPE_E_ELEMENTNOTFOUND;
    *member = &iface_->Members[index];
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, DISPID* ids) noexcept override;
  HRESULT Invoke(void* instance, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) noexcept override {
    // Classes cannot be invoked; calls go through the type information of one of their interfaces.
    if (!iface_) return DISP_E_MEMBERNOTFOUND;
    return InvokeMember(*iface_, instance, id, flags, params, result, excepInfo, argErr);
  }
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* refType) noexcept override;
  HRESULT GetRefTypeInfo(HREFTYPE refType, ITypeInfo** typeInfo) noexcept override;
  HRESULT GetImplTypeFlags(UINT index, INT* flags) noexcept override;
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                           BSTR* helpFile) noexcept override {
    return Guarded([&]() -> HRESULT {
      // MEMBERID_NIL asks about the type itself, not about one of its members.
      if (id == MEMBERID_NIL) {
        return iface_ ? GiveDocumentation(iface_->Name, iface_->HelpString, name, docString,
                                          helpContext, helpFile)
                      : GiveDocumentation(class_->Name, class_->HelpString, name, docString,
                                          helpContext, helpFile);
      }
      // The first member with the id supplies the text. Where a get and a put share an id, that is
      // the one listed first, and the other's help string is not reached this way.
      for (UINT m = 0; iface_ && m < iface_->MemberCount; ++m) {
        const TarnwickMemberDescription& member = iface_->Members[m];
        if (member.Id == id) {
          return GiveDocumentation(member.Name, member.HelpString, name, docString, helpContext,
                                   helpFile);
        }
      }
      return TYPE_E_ELEMENTNOTFOUND;
    });
  }

 private:
  // The type implemented at index (the base of an interface, flags 0); false past the end.
  bool FindImplType(UINT index, ImplType* found) const;

  // A counted reference, taken in the constructor and released in the destructor.
  TypeLibObject* lib_;
  // The position in the library's combined numbering, as TypeLibObject::GetTypeInfo uses it: a
  // class's index includes the interfaces before it.
  UINT index_;
  // Exactly one of iface_ and class_ is set, and it decides what kind of type this is. Methods
  // that test only one of them rely on the other being set when that one is null.
  const TarnwickInterfaceDescription* iface_;
  const TarnwickClassDescription* class_;
};

class TypeLibObject final : public ComObject<TypeLibObject, AtomicCount<1>,
                                             Answer<ITypeLib, IID_IUnknown, IID_ITypeLib>> {
 public:
  explicit TypeLibObject(const TarnwickTypeLibDescription* description)
      : description_(description) {}

  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = description_->InterfaceCount + description_->ClassCount;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) noexcept override {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    return Guarded([&]() -> HRESULT {
      // Interfaces come first, then classes. With 3 interfaces and 2 classes, index 4 is the
      // second class and 5 is not found. The subtraction in the second test cannot wrap, because
      // smaller indices were taken by the first. Each call makes a new object whose initial
      // reference belongs to the caller, so two calls for one index give different pointers.
      if (index < description_->InterfaceCount) {
        *typeInfo = new TypeInfoObject(this, index, description_->Interfaces[index], nullptr);
      } else if (index - description_->InterfaceCount < description_->ClassCount) {
        *typeInfo = new TypeInfoObject(
            this, index, nullptr, &description_->Classes[index - description_->InterfaceCount]);
      } else {
        return TYPE_E_ELEMENTNOTFOUND;
      }
      return S_OK;
    });
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) noexcept override {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    // Looks through the interfaces before the classes and turns a match into its combined index,
    // so that GetTypeInfo remains the one place that makes the objects.
    for (UINT n = 0; n < description_->InterfaceCount; ++n) {
      if (description_->Interfaces[n]->Iid == guid) return GetTypeInfo(n, typeInfo);
    }
    for (UINT c = 0; c < description_->ClassCount; ++c) {
      if (description_->Classes[c].Clsid == guid) {
        return GetTypeInfo(description_->InterfaceCount + c, typeInfo);
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR* attr) noexcept override {
    if (!attr) return E_POINTER;
    attr->guid = description_->Libid;
    attr->lcid = 0;
    attr->wMajorVerNum = description_->MajorVersion;
    attr->wMinorVerNum = description_->MinorVersion;
    attr->wLibFlags = description_->LibFlags;
    return S_OK;
  }
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                           BSTR* helpFile) noexcept override {
    return Guarded([&]() -> HRESULT {
      // Index -1 stands for the library itself; from 0 up, the index is that of a type.
      if (index == -1) {
        return GiveDocumentation(description_->Name, description_->HelpString, name, docString,
                                 helpContext, helpFile);
      }
      // The type information is needed only for this call and is released on return; the strings
      // it gave belong to the caller.
      ComPtr<ITypeInfo> info;
      HRESULT hr = index < 0 ? TYPE_E_ELEMENTNOTFOUND
                             : GetTypeInfo(static_cast<UINT>(index), info.Put());
      if (FAILED(hr)) return hr;
      return info->GetDocumentation(MEMBERID_NIL, name, docString, helpContext, helpFile);
    });
  }
  HRESULT GetDescription(const TarnwickTypeLibDescription** description) noexcept override {
    if (!description) return E_POINTER;
    *description = description_;
    return S_OK;
  }

  const TarnwickTypeLibDescription* Description() const { return description_; }

 private:
  // Borrowed, not copied or freed. For a library opened by LoadFromPath it stays valid because
  // that module is not closed.
  const TarnwickTypeLibDescription* description_;
};

TypeInfoObject::TypeInfoObject(TypeLibObject* lib, UINT index,
                               const TarnwickInterfaceDescription* iface,
                               const TarnwickClassDescription* cls)
    : lib_(lib), index_(index), iface_(iface), class_(cls) {
  // Keeps the library, and with it the way to the description, alive after the caller has released
  // its own ITypeLib.
  lib_->AddRef();
}

// This may be the last reference and destroy the library, so nothing may use lib_ afterwards.
TypeInfoObject::~TypeInfoObject() { lib_->Release(); }

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR* attr) noexcept {
  if (!attr) return E_POINTER;
  const TarnwickTypeLibDescription* lib = lib_->Description();
  attr->lcid = 0;
  attr->wMajorVerNum = lib->MajorVersion;
  attr->wMinorVerNum = lib->MinorVersion;
  if (iface_) {
    attr->guid = iface_->Iid;
    // A dual interface reports itself as a dispatch interface too; TYPEFLAG_FDUAL in wTypeFlags
    // tells the two apart.
    attr->typekind = (iface_->Flags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ? TKIND_DISPATCH
                                                                                 : TKIND_INTERFACE;
    // Includes the members repeated from a base, since the table lists them as well.
    attr->cFuncs = static_cast<WORD>(iface_->MemberCount);
    attr->wTypeFlags = iface_->Flags;
    // Zero or one, in step with FindImplType, which answers only index 0 for an interface.
    attr->cImplTypes = BaseOf(lib, iface_) ? 1 : 0;
  } else {
    attr->guid = class_->Clsid;
    attr->typekind = TKIND_COCLASS;
    attr->cFuncs = 0;
    attr->wTypeFlags = class_->Flags;
    attr->cImplTypes = static_cast<WORD>(ImplTypeCountOf(lib, class_));
  }
  return S_OK;
}

bool TypeInfoObject::FindImplType(UINT index, ImplType* found) const {
  const TarnwickTypeLibDescription* lib = lib_->Description();
  // A class may implement several types; an interface has at most its one base, at index 0.
  if (class_) return ImplTypeOf(lib, class_, index, found);
  const TarnwickInterfaceDescription* base = BaseOf(lib, iface_);
  if (index != 0 || !base) return false;
  *found = {base, 0};
  return true;
}

HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* refType) noexcept {
  if (!refType) return E_POINTER;
  *refType = 0;
  ImplType found;
  // The value given below is the interface's position in this library, so it has a meaning only
  // for type informations of the same library. If the base is the library's third interface,
  // refType is 2.
  if (!FindImplType(index, &found)) return TYPE_E_ELEMENTNOTFOUND;
  // The checked description lists every interface a base or a class names among its own.
  *refType = IndexOfInterface(lib_->Description(), found.Interface);
  return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* flags) noexcept {
  if (!flags) return E_POINTER;
  *flags = 0;
  ImplType found;
  if (!FindImplType(index, &found)) return TYPE_E_ELEMENTNOTFOUND;
  *flags = found.Flags;
  return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE refType, ITypeInfo** typeInfo) noexcept {
  if (!typeInfo) return E_POINTER;
  *typeInfo = nullptr;
  // Undoes GetRefTypeOfImplType: the reference is a plain index, and GetTypeInfo rejects one that
  // is out of range.
  return lib_->GetTypeInfo(refType, typeInfo);
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept {
  // Both outputs are optional, so a caller may ask for the index alone without getting a reference
  // to release.
  if (lib) {
    *lib = lib_;
    lib_->AddRef();
  }
  if (index) *index = index_;
  return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT nameCount, DISPID* ids) noexcept {
  if (!names || !ids || nameCount == 0) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    // Gives every entry a defined value before any failure can return. The argument loop below
    // also reads DISPID_UNKNOWN as "not found yet".
    for (UINT n = 0; n < nameCount; ++n) ids[n] = DISPID_UNKNOWN;
    if (!iface_) return DISP_E_UNKNOWNNAME;
    // The first name is the member; the rest name its arguments.
    std::string wanted = Utf8FromOle(names[0]);
    const TarnwickMemberDescription* found = nullptr;
    for (UINT m = 0; m < iface_->MemberCount && !found; ++m) {
      if (EqualsNoCase(iface_->Members[m].Name, wanted)) found = &iface_->Members[m];
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->Id;
    // An unknown argument does not end the search: the remaining names are still resolved, and the
    // error is returned at the end with the ids that were found in place.
    HRESULT hr = S_OK;
    for (UINT n = 1; n < nameCount; ++n) {
      std::string argument = Utf8FromOle(names[n]);
      // Any accessor of the member may name the argument (a get and a put share the id).
      for (UINT m = 0; m < iface_->MemberCount && ids[n] == DISPID_UNKNOWN; ++m) {
        const TarnwickMemberDescription& member = iface_->Members[m];
        if (member.Id != found->Id) continue;
        for (UINT p = 0; p < member.ParamCount; ++p) {
          if (member.Params[p].Name && EqualsNoCase(member.Params[p].Name, argument)) {
            // An argument's id is its position in the parameter table. For a method with
            // parameters X and Y, the names "Move" and "Y" give the method's id and 1.
            ids[n] = static_cast<DISPID>(p);
            break;
          }
        }
      }
      if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  });
}

// Versions are written in hexadecimal, so 1.10 becomes "1.a". The longest result, "ffff.ffff",
// fits the buffer with its NUL. ParseVersion reads the same form.
std::string VersionText(WORD major, WORD minor) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x.%x", major, minor);
  return buffer;
}

// "/opt/app/lib.so" gives "/opt/app", "/lib.so" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "MAJOR.MINOR" in hex; false for anything else.
bool ParseVersion(const std::string& text, unsigned* major, unsigned* minor) {
  // The extra %c catches trailing text: "1.2" fills two fields and passes, while "1.2-old" fills a
  // third and is refused.
  char tail = 0;
  return std::sscanf(text.c_str(), "%x.%x%c", major, minor, &tail) == 2;
}

HRESULT LoadFromPath(const std::string& path, ITypeLib** typeLib) {
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not at a later
  // call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries
  // loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Read once and kept, because dlerror clears the message it returns.
    const char* why = ::dlerror();
    ReportError(nullptr, "LoadTypeLib", "cannot load " + path + ": " + (why ? why : "unknown"));
    return TYPE_E_CANTLOADLIBRARY;
  }
  // Never closed: the description lives in the library.
  auto get = reinterpret_cast<TarnwickGetTypeLibDescriptionFunction>(
      ::dlsym(library, TARNWICK_TYPELIB_SYMBOL));
  if (!get) {
    ReportError(nullptr, "LoadTypeLib", path + " has no " TARNWICK_TYPELIB_SYMBOL);
    return TYPE_E_CANTLOADLIBRARY;
  }
  // A null description is caught there: CheckDescription reports it as a fault.
  return TarnwickCreateTypeLib(get(), typeLib);
}

}  // namespace

// Returns the first fault as text, or an empty string when there is none. The order matters: a
// table pointer is tested before the table is walked, and a name is tested before it is put into a
// message.
std::string CheckDescription(const TarnwickTypeLibDescription* lib) {
  if (!lib) return "no description";
  // The version comes first because BaseOf and ImplementedCountOf use it to decide which fields
  // exist.
  if (lib->DescriptionVersion < 1 ||
      lib->DescriptionVersion > TARNWICK_TYPELIB_DESCRIPTION_VERSION) {
    return "description version " + std::to_string(lib->DescriptionVersion) + " is not 1 to " +
           std::to_string(TARNWICK_TYPELIB_DESCRIPTION_VERSION);
  }
  if (!lib->Name) return "the library has no name";
  if (!IsUtf8Text(lib->Name) || !IsUtf8Text(lib->HelpString)) {
    return "the library's name or help string is not valid UTF-8";
  }
  if (lib->InterfaceCount > 0 && !lib->Interfaces) return "no interface table";
  if (lib->ClassCount > 0 && !lib->Classes) return "no class table";
  for (UINT n = 0; n < lib->InterfaceCount; ++n) {
    const TarnwickInterfaceDescription* iface = lib->Interfaces[n];
    if (!iface || !iface->Name) return "interface " + std::to_string(n) + " has no name";
    if (!IsUtf8Text(iface->Name) || !IsUtf8Text(iface->HelpString)) {
      return "interface " + std::to_string(n) + ": its name or help string is not valid UTF-8";
    }
    if (iface->MemberCount > 0 && !iface->Members) return iface->Name + std::string(": no members");
    // The slots below belong to inherited methods: three of IUnknown, and for a dual interface
    // four more of IDispatch, so its own methods start at 7.
    const UINT firstSlot = (iface->Flags & TYPEFLAG_FDUAL) ? 7 : 3;
    for (UINT m = 0; m < iface->MemberCount; ++m) {
      const TarnwickMemberDescription& member = iface->Members[m];
      if (!IsUtf8Text(member.Name) || !IsUtf8Text(member.HelpString)) {
        // Not quoted in the message: the message itself must stay valid UTF-8.
        return std::string(iface->Name) + " member " + std::to_string(m) +
               ": its name or help string is not valid UTF-8";
      }
      // Built only after the member's name has passed the UTF-8 test, since the name goes into the
      // message. Text covers a null name, which is refused just below.
      std::string where = std::string(iface->Name) + " member " + std::to_string(m) + " (" +
                          Text(member.Name) + ")";
      if (!member.Name || !*member.Name) return where + ": no name";
      if (member.Kind != TARNWICK_MEMBER_METHOD && member.Kind != TARNWICK_MEMBER_PROPERTYGET &&
          member.Kind != TARNWICK_MEMBER_PROPERTYPUT) {
        return where + ": unknown kind";
      }
      if (member.VtableSlot < firstSlot) return where + ": slot below the interface's own";
      // Invoke calls the first member of an id and kind: a second one could never be reached.
      for (UINT earlier = 0; earlier < m; ++earlier) {
        const TarnwickMemberDescription& other = iface->Members[earlier];
        if (other.Id == member.Id && other.Kind == member.Kind) {
          return where + ": the dispatch id and kind of member " + std::to_string(earlier) +
                 " (" + Text(other.Name) + ")";
        }
      }
      if (member.ParamCount > kMaxParams) return where + ": too many parameters";
      if (member.ParamCount > 0 && !member.Params) return where + ": no parameter table";
      for (UINT p = 0; p < member.ParamCount; ++p) {
        const TarnwickParamDescription& param = member.Params[p];
        if (!IsDescribableType(param.Type)) return where + ": unsupported parameter type";
        if (!IsUtf8Text(param.Name)) return where + ": a parameter name is not valid UTF-8";
        // With three parameters only the last one, p == 2, may be the retval, and it must be
        // marked as an out parameter too.
        if ((param.Flags & PARAMFLAG_FRETVAL) &&
            (p + 1 != member.ParamCount || !(param.Flags & PARAMFLAG_FOUT))) {
          return where + ": a retval must be the last parameter and an out one";
        }
      }
      const bool lastIsRetval =
          member.ParamCount > 0 && (member.Params[member.ParamCount - 1].Flags & PARAMFLAG_FRETVAL);
      // Property accessors take no index arguments: a put has just the new value and a get just
      // its retval. A property with arguments has to be described as a method.
      if (member.Kind == TARNWICK_MEMBER_PROPERTYPUT &&
          (member.ParamCount != 1 || (member.Params[0].Flags & PARAMFLAG_FOUT))) {
        return where + ": a put takes exactly one input";
      }
      if (member.Kind == TARNWICK_MEMBER_PROPERTYGET && (member.ParamCount != 1 || !lastIsRetval)) {
        return where + ": a get takes exactly its retval";
      }
    }
  }
  // Bases once every interface's own members have passed.
  for (UINT n = 0; n < lib->InterfaceCount; ++n) {
    // CheckBase puts names into its messages and walks the member and parameter tables of the base
    // as well, which may stand later in the table than the interface derived from it.
    std::string fault = CheckBase(lib, lib->Interfaces[n]);
    if (!fault.empty()) return fault;
  }
  for (UINT c = 0; c < lib->ClassCount; ++c) {
    const TarnwickClassDescription& cls = lib->Classes[c];
    if (!cls.Name) return "class " + std::to_string(c) + " has no name";
    if (!IsUtf8Text(cls.Name) || !IsUtf8Text(cls.HelpString)) {
      return "class " + std::to_string(c) + ": its name or help string is not valid UTF-8";
    }
    if (cls.DefaultInterface) {
      bool listed = false;
      for (UINT n = 0; n < lib->InterfaceCount; ++n)
        listed |= lib->Interfaces[n] == cls.DefaultInterface;
      // Compared by address, as in IndexOfInterface, so that GetRefTypeOfImplType can later turn
      // the default interface into an index.
      if (!listed) return std::string(cls.Name) + ": its default interface is not in the library";
    }
  }
  // Comes last because it puts class and interface names into its messages and takes both tables
  // as already checked.
  return CheckImplemented(lib);
}

HRESULT CheckRegistryText(std::string_view text) {
  // Both tests must pass, and either failure gives the same E_INVALIDARG; callers that want to say
  // more name the text themselves.
  return IsValidUtf8(text) && SUCCEEDED(CheckStorable(text)) ? S_OK : E_INVALIDARG;
}

}  // namespace tarnwick::automation::internal

using namespace tarnwick::automation::internal;

extern "C" {

// The new object keeps the description pointer instead of copying the tables, so the caller must
// leave them in place and unchanged for as long as the library or any of its type informations
// lives.
HRESULT TarnwickCreateTypeLib(const TarnwickTypeLibDescription* description, ITypeLib** typeLib) {
  if (!typeLib) return E_POINTER;
  *typeLib = nullptr;
  return Guarded([&]() -> HRESULT {
    std::string fault = CheckDescription(description);
    if (!fault.empty()) {
      ReportError(nullptr, "TarnwickCreateTypeLib", "faulty type library description: " + fault);
      return E_INVALIDARG;
    }
    *typeLib = new TypeLibObject(description);
    return S_OK;
  });
}

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** typeLib) {
  if (!typeLib) return E_POINTER;
  *typeLib = nullptr;
  if (!path || !*path) return E_INVALIDARG;
  // Loads without touching the registry. A relative path is accepted here, and dlopen looks for a
  // name without a slash along its own search path.
  return Guarded([&]() -> HRESULT { return LoadFromPath(Utf8FromOle(path), typeLib); });
}

HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (!typeLib || !fullPath || !*fullPath) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    const TarnwickTypeLibDescription* lib = nullptr;
    HRESULT hr = typeLib->GetDescription(&lib);
    if (FAILED(hr)) return hr;
    // Another implementation of ITypeLib may hand out a description nobody checked.
    std::string fault = CheckDescription(lib);
    if (!fault.empty()) {
      ReportError(nullptr, "RegisterTypeLib", "faulty type library description: " + fault);
      return E_INVALIDARG;
    }
    const std::string path = Utf8FromOle(fullPath);
    // A registered path is read later by other processes, where a relative one would depend on
    // their current folder or on the loader's search path.
    if (path.empty() || path[0] != '/') {
      ReportError(nullptr, "RegisterTypeLib",
                  "the library path '" + path +
                      "' is not absolute; only an absolute path can be registered");
      return E_INVALIDARG;
    }
    // Only a null helpDir falls back to the library's folder; an empty one is registered as given.
    const std::string help = helpDir ? Utf8FromOle(helpDir) : FolderOf(path);
    const std::string libid = GuidText(lib->Libid);
    const std::string version = VersionText(lib->MajorVersion, lib->MinorVersion);
    // The library's name stands in for a missing help string, so the version key still gets a
    // descriptive value.
    const std::string libHelp = lib->HelpString ? lib->HelpString : lib->Name;
    // Every text that becomes a registry value; one the file cannot hold would make the whole
    // file unreadable, so the registration is refused before anything is written.
    std::vector<std::pair<std::string, std::string>> texts = {
        {"the library path", path},
        {"the help folder", help},
        {"the library's help string", libHelp}};
    // The interface names become values too. The libid and version need no check, as they are
    // formatted from numbers.
    for (UINT n = 0; n < lib->InterfaceCount; ++n) {
      texts.emplace_back("the name of interface " + std::to_string(n), lib->Interfaces[n]->Name);
    }
    for (const auto& [what, text] : texts) {
      if (FAILED(CheckRegistryText(text))) {
        ReportError(nullptr, "RegisterTypeLib",
                    what + " holds a line break, a NUL or invalid UTF-8: it cannot be registered");
        return E_INVALIDARG;
      }
    }
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      // For version 1.0 the path ends up under TypeLib, the libid, "1.0", "0", "linux64". The "0"
      // is the neutral language, which LoadRegTypeLib tries when it finds no entry for the
      // requested one.
      RegistryKey& versionKey = CreateKey(root, {"TypeLib", libid, version});
      versionKey.values[""] = libHelp;
      CreateKey(versionKey, {"0", "linux64"}).values[""] = path;
      CreateKey(versionKey, {"FLAGS"}).values[""] = std::to_string(lib->LibFlags);
      CreateKey(versionKey, {"HELPDIR"}).values[""] = help;
      for (UINT n = 0; n < lib->InterfaceCount; ++n) {
        const TarnwickInterfaceDescription* iface = lib->Interfaces[n];
        // An interface has one key, whatever the library version. Registering another version that
        // has the same interface replaces the owner recorded here, which is why UnRegisterTypeLib
        // compares the version as well as the libid.
        RegistryKey& key = CreateKey(root, {"Interface", GuidText(iface->Iid)});
        key.values[""] = iface->Name;
        RegistryKey& typeLibKey = CreateKey(key, {"TypeLib"});
        typeLibKey.values[""] = libid;
        typeLibKey.values["Version"] = version;
      }
      changed = true;
      return S_OK;
    });
  });
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid) {
  (void)lcid;
  return Guarded([&]() -> HRESULT {
    const std::string libidText = GuidText(libid);
    const std::string version = VersionText(major, minor);
    return UpdateRegistry([&](RegistryKey& root, bool& changed) -> HRESULT {
      if (RegistryKey* interfaces = FindKey(root, {"Interface"})) {
        // The names are collected first and removed afterwards, because removing a child while
        // walking children would disturb the iteration.
        std::vector<std::string> owned;
        for (const auto& [name, key] : interfaces->children) {
          RegistryKey* typeLibKey = key->Child("TypeLib");
          if (!typeLibKey) continue;
          auto owner = typeLibKey->values.find("");
          auto ownerVersion = typeLibKey->values.find("Version");
          // An entry goes only if it names this library, and either this version or no version at
          // all. One that a different version has since taken over stays.
          if (owner != typeLibKey->values.end() && EqualsNoCase(owner->second, libidText) &&
              (ownerVersion == typeLibKey->values.end() ||
               EqualsNoCase(ownerVersion->second, version))) {
            owned.push_back(name);
          }
        }
        for (const std::string& name : owned) changed |= interfaces->RemoveChild(name);
      }
      if (RegistryKey* libKey = FindKey(root, {"TypeLib", libidText})) {
        // Other registered versions of the library stay. The libid's key is deleted only once no
        // version is left under it.
        changed |= libKey->RemoveChild(version);
        if (libKey->children.empty()) changed |= DeleteKey(root, {"TypeLib", libidText});
      }
      // Registration made the two parent keys; the last library to go takes them along.
      for (const char* parent : {"Interface", "TypeLib"}) {
        RegistryKey* key = root.Child(parent);
        // A parent key that holds values of its own is kept, even without children.
        if (key && key->children.empty() && key->values.empty())
          changed |= root.RemoveChild(parent);
      }
      return S_OK;
    });
  });
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** typeLib) {
  if (!typeLib) return E_POINTER;
  *typeLib = nullptr;
  return Guarded([&]() -> HRESULT {
    std::string path;
    HRESULT hr = LookUpRegistry(
        [&](const RegistryKey& root) -> HRESULT {
          RegistryKey* libKey = FindKey(root, {"TypeLib", GuidText(libid)});
          if (!libKey) return TYPE_E_LIBNOTREGISTERED;
          // Picks the highest minor version that has the requested major and at least the
          // requested minor. With 2.1, 2.3 and 3.0 registered, a request for 2.2 gets 2.3, while
          // 2.4 is not registered.
          RegistryKey* best = nullptr;
          unsigned bestMinor = 0;
          for (const auto& [name, key] : libKey->children) {
            unsigned keyMajor = 0, keyMinor = 0;
            // Keys that are not versions are skipped, so an unrelated child does not make the
            // lookup fail.
            if (!ParseVersion(name, &keyMajor, &keyMinor) || keyMajor != major ||
                keyMinor < minor) {
              continue;
            }
            // The test for null lets the first match in even when its minor version is 0, which is
            // not greater than the starting bestMinor.
            if (!best || keyMinor > bestMinor) {
              best = key.get();
              bestMinor = keyMinor;
            }
          }
          if (!best) return TYPE_E_LIBNOTREGISTERED;
          char lcidText[16];
          // Language keys are in hexadecimal without leading zeros, so 1033 is looked up as "409".
          std::snprintf(lcidText, sizeof lcidText, "%x", lcid);
          RegistryKey* platform = FindKey(*best, {lcidText, "linux64"});
          // No entry for the language, so the neutral one that RegisterTypeLib writes is used.
          if (!platform) platform = FindKey(*best, {"0", "linux64"});
          if (!platform) return TYPE_E_LIBNOTREGISTERED;
          auto value = platform->values.find("");
          // A missing or empty path counts as not registered, so the code after the lookup has a
          // non-empty path to work with.
          if (value == platform->values.end() || value->second.empty()) {
            return TYPE_E_LIBNOTREGISTERED;
          }
          path = value->second;
          return S_OK;
        },
        // A path found in the user's file alone is used when the system file is damaged.
        [](HRESULT result) { return SUCCEEDED(result); });
    if (FAILED(hr)) return hr;
    // RegisterTypeLib refuses such paths, but the registry may have been filled in another way.
    // Given a bare name, dlopen would search for it and might load a different file.
    if (path[0] != '/') {
      ReportError(nullptr, "LoadRegTypeLib",
                  "the type library " + path + " registered for " + GuidText(libid) +
                      " is not an absolute path; it is not loaded");
      return TYPE_E_CANTLOADLIBRARY;
    }
    // Holds the library until the check below has passed. On a mismatch the object is released,
    // though the module stays loaded.
    ComPtr<ITypeLib> loaded;
    hr = LoadFromPath(path, loaded.Put());
    if (FAILED(hr)) return hr;
    TLIBATTR attr;
    loaded->GetLibAttr(&attr);
    // The file at the path may have been replaced since it was registered, so its own libid is
    // compared with the one asked for.
    if (!(attr.guid == libid)) {
      ReportError(nullptr, "LoadRegTypeLib", path + " holds another type library");
      return TYPE_E_CANTLOADLIBRARY;
    }
    *typeLib = loaded.Detach();
    return S_OK;
  });
}

HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT nameCount, DISPID* ids) {
  if (!typeInfo) return E_INVALIDARG;
  // Null names or ids and a zero count are left to the type information, which answers
  // E_INVALIDARG for them in TypeInfoObject.
  return typeInfo->GetIDsOfNames(names, nameCount, ids);
}

HRESULT DispInvoke(void* instance, ITypeInfo* typeInfo, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!typeInfo) return E_INVALIDARG;
  // instance is untyped, so the caller must pass a pointer to the very interface that typeInfo
  // describes. TypeInfoDispatch::Invoke casts to its Interface for this reason: in an object with
  // several bases, another base's pointer would have a different vtable.
  return typeInfo->Invoke(instance, id, flags, params, result, excepInfo, argErr);
}

}  // extern "C"

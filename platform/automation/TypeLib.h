// Type libraries: how a server library describes its classes and interfaces, how the description
// is registered and found again, and dispatch through it.
//
// How a server describes its interface
// -------------------------------------
// The description is plain constant data in the server library (no resource, no file): one
// TarnwickTypeLibDescription that points at its interfaces and classes, each interface at its
// member table. The server exports exactly one extern "C" function to reach it:
//
//     extern "C" __attribute__((visibility("default")))
//     const TarnwickTypeLibDescription* TarnwickGetTypeLibDescription(void);
//
// (TARNWICK_TYPELIB_SYMBOL is its name for dlsym). LoadTypeLib(path) dlopens the library and calls
// it; the data must stay valid for the life of the process (libraries are never unloaded).
//
// A member table lists every member in vtable order, one row per accessor:
//
//     static const TarnwickParamDescription kGetHttpFileParams[] = {
//         {"IPAddress", VT_BSTR, PARAMFLAG_FIN}, ...,
//         {"GetFileRetVal", VT_INT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
//     static const TarnwickParamDescription kPortPut[] = {{nullptr, VT_I4, PARAMFLAG_FIN}};
//     static const TarnwickMemberDescription kMembers[] = {
//         {1, TARNWICK_MEMBER_METHOD, "GetHttpFile", "method GetHttpFile", 6, kGetHttpFileParams, 7},
//         {30, TARNWICK_MEMBER_PROPERTYPUT, "Port", "property Port", 1, kPortPut, 38}, ...};
//
// - Id is the dispatch identifier; a property's get and put share one Id and Name. No two
//   members of an interface have the same Id and Kind (Invoke calls the first of them, so the
//   second could never be reached): such a description is faulty.
// - Kind is TARNWICK_MEMBER_METHOD, _PROPERTYGET or _PROPERTYPUT (the DISPATCH_* bit it answers).
// - Params are in declaration order. Type is the automation type of the value: VT_BSTR, VT_I4,
//   VT_INT, VT_UI1, VT_R8 (a DOUBLE), VT_ERROR, VT_VARIANT, VT_DISPATCH, VT_UNKNOWN or
//   VT_ARRAY|VT_UI1. A parameter with PARAMFLAG_FOUT is a pointer to that type (`BSTR*`, `LONG*`,
//   `VARIANT*`); without it the value is passed itself (a VARIANT by value). PARAMFLAG_FRETVAL (with FOUT) may mark the last parameter
//   only: it becomes the result of Invoke. A put has exactly one FIN parameter and no retval; a get
//   has only its FOUT|FRETVAL parameter. Names may be null (the put value is unnamed).
// - VtableSlot is the method's index in the vtable, counting IUnknown's 3 and IDispatch's 4 slots:
//   the first member of a dual interface is slot 7. Check it against the compiler with
//   tarnwick::automation::VtableSlotOf (Interfaces.h) in a test.
// A derived interface (Base not null) lists its whole member table: first every member of its
// base, row for row the same (id, kind, name, slot and parameters), then its own, whose slots
// come after every slot of the base and whose dispatch ids are not the base's. Dispatch, names
// and documentation then work over the whole table; ITypeInfo::GetRefTypeOfImplType(0) names the
// base (and, for a class, its default interface), GetRefTypeInfo hands it out.
//
// Outgoing interfaces and what a class implements
// ------------------------------------------------
// An outgoing interface (one a class calls back through connection points, ConnectionPoints.h)
// is a dispatch interface: Flags TYPEFLAG_FDISPATCHABLE without TYPEFLAG_FDUAL (its type kind is
// TKIND_DISPATCH). Hosts' sinks are reached only through IDispatch::Invoke by dispatch id;
// VtableSlot still says where a sink that declares the members as a C++ interface derived from
// IDispatch has them (7 for the first), so that such a sink can answer Invoke through the type
// information (TypeInfoDispatch.h).
// A class implements its DefaultInterface and, from description version 3, whatever the
// library's Implemented rows name for it:
//
//     static const TarnwickImplementedInterface kImplemented[] = {
//         {&kClasses[0], &kIHttpComp, 0},  // another incoming interface
//         {&kClasses[0], &kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
//
// The class's type information lists them as its implemented types: index 0 is DefaultInterface
// (IMPLTYPEFLAG_FDEFAULT), then its rows in table order (TYPEATTR::cImplTypes counts them all;
// GetImplTypeFlags gives each one's flags, GetRefTypeOfImplType and GetRefTypeInfo its type
// information). A host finds the class's default source interface as the implemented type whose
// flags are IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE. The rules of a row: its class and
// interface are the library's; Flags is IMPLTYPEFLAG_FSOURCE (an outgoing interface, which must
// be dispatchable), optionally with IMPLTYPEFLAG_FDEFAULT (at most one per class) and
// IMPLTYPEFLAG_FRESTRICTED, or 0 or IMPLTYPEFLAG_FRESTRICTED for another incoming interface
// (IMPLTYPEFLAG_FDEFAULT alone is DefaultInterface's); a class lists an interface once as
// incoming (DefaultInterface counts) and once as outgoing.
//
// Texts are UTF-8: a name or help string that is not valid UTF-8 makes the description faulty.
// The description is checked when it is loaded; a faulty one fails to load with E_INVALIDARG and
// error information naming the member.
//
// Dispatch through a type information (ITypeInfo::Invoke, DispInvoke)
// ------------------------------------------------------------------
// - The calling thread's error information is cleared first.
// - The member is the first row with the dispatch id whose Kind shares a bit with flags, so
//   DISPATCH_METHOD|DISPATCH_PROPERTYGET reaches a method or a getter; none: DISP_E_MEMBERNOTFOUND.
// - A put needs exactly one argument (else DISP_E_BADPARAMCOUNT) named DISPID_PROPERTYPUT (none:
//   DISP_E_PARAMNOTOPTIONAL, another name: DISP_E_PARAMNOTFOUND). Methods and gets take no named
//   arguments (DISP_E_NONAMEDARGS) and exactly their non-retval parameters (DISP_E_BADPARAMCOUNT).
// - Each input is coerced to its declared type with VariantChangeType (DISP_E_TYPEMISMATCH,
//   DISP_E_OVERFLOW, and DISP_E_BADVARTYPE for an argument whose own type the runtime does not
//   support; *argErr is then the rgvarg index). VT_ERROR DISP_E_PARAMNOTFOUND (a missing
//   argument) gives DISP_E_PARAMNOTOPTIONAL. An FOUT parameter takes VT_BYREF of exactly its type
//   (passed through) or VT_BYREF|VT_VARIANT (the variant receives the value after the call).
// - The slot is called through libffi with the instance pointer first. The retval becomes *result
//   (freed when result is null). Every temporary is freed on every path.
// - The member's HRESULT is returned as it is (success codes above 0 included), except: when it
//   failed, error information is set, and the instance's ISupportErrorInfo says S_OK for this
//   interface, Invoke returns DISP_E_EXCEPTION with EXCEPINFO filled from the error information
//   (scode = the member's HRESULT); the error information is consumed.
#pragma once

#include "AutomationTypes.h"
#include "Interfaces.h"

#define TARNWICK_TYPELIB_SYMBOL "TarnwickGetTypeLibDescription"
// 2: an interface may name its base (TarnwickInterfaceDescription::Base). 3: a library lists
// what its classes implement besides their default interface (TarnwickTypeLibDescription::
// Implemented). Earlier descriptions are still accepted: a version 1 one has no Base field (none
// of its interfaces has a base), a version 1 or 2 one no Implemented fields (each class
// implements its default interface alone).
#define TARNWICK_TYPELIB_DESCRIPTION_VERSION 3

#define PARAMFLAG_NONE 0x0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FRETVAL 0x8

#define TARNWICK_MEMBER_METHOD DISPATCH_METHOD
#define TARNWICK_MEMBER_PROPERTYGET DISPATCH_PROPERTYGET
#define TARNWICK_MEMBER_PROPERTYPUT DISPATCH_PROPERTYPUT

// How a class implements an interface (TarnwickImplementedInterface::Flags,
// ITypeInfo::GetImplTypeFlags).
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4

#define LIBFLAG_FRESTRICTED 0x1
#define LIBFLAG_FCONTROL 0x2
#define LIBFLAG_FHIDDEN 0x4

TARNWICK_BEGIN_C

typedef struct TarnwickParamDescription {
  const char* Name;  // UTF-8, may be null
  VARTYPE Type;      // the value's type; a pointer to it when Flags has PARAMFLAG_FOUT
  USHORT Flags;      // PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL
} TarnwickParamDescription;

typedef struct TarnwickMemberDescription {
  DISPID Id;
  USHORT Kind;  // TARNWICK_MEMBER_METHOD, _PROPERTYGET or _PROPERTYPUT
  const char* Name;
  const char* HelpString;
  UINT ParamCount;
  const TarnwickParamDescription* Params;
  UINT VtableSlot;  // 7 for the first member of a dual interface
} TarnwickMemberDescription;

typedef struct TarnwickInterfaceDescription {
  const char* Name;
  IID Iid;
  USHORT Flags;  // TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE for a dual one
  const char* HelpString;
  UINT MemberCount;
  const TarnwickMemberDescription* Members;
  // The interface it derives from (another interface of the same library), or null for one
  // derived from IDispatch alone. Read only in a description of version 2 or later.
  const struct TarnwickInterfaceDescription* Base;
} TarnwickInterfaceDescription;

typedef struct TarnwickClassDescription {
  const char* Name;
  CLSID Clsid;
  USHORT Flags;  // TYPEFLAG_FCANCREATE for a creatable class
  const char* HelpString;
  const TarnwickInterfaceDescription* DefaultInterface;  // one of the library's interfaces
} TarnwickClassDescription;

// One more interface a class implements, incoming or outgoing (see the top of this file).
typedef struct TarnwickImplementedInterface {
  const TarnwickClassDescription* Class;          // one of the library's Classes
  const TarnwickInterfaceDescription* Interface;  // one of the library's Interfaces
  INT Flags;                                      // IMPLTYPEFLAG_*
} TarnwickImplementedInterface;

typedef struct TarnwickTypeLibDescription {
  UINT DescriptionVersion;  // TARNWICK_TYPELIB_DESCRIPTION_VERSION (1 and 2 are still accepted)
  const char* Name;         // e.g. "TARNWICKHTTPLib"
  GUID Libid;
  WORD MajorVersion;
  WORD MinorVersion;
  WORD LibFlags;  // LIBFLAG_*; written as the FLAGS key
  const char* HelpString;
  UINT InterfaceCount;
  const TarnwickInterfaceDescription* const* Interfaces;
  UINT ClassCount;
  const TarnwickClassDescription* Classes;
  // What the classes implement besides their default interfaces. Read only in a description of
  // version 3 or later.
  UINT ImplementedCount;
  const TarnwickImplementedInterface* Implemented;
} TarnwickTypeLibDescription;

typedef const TarnwickTypeLibDescription* (*TarnwickGetTypeLibDescriptionFunction)(void);

// Makes a type library object over a description (checked first: E_INVALIDARG with error
// information for a faulty one). The description must outlive the object. *typeLib gets one
// reference. Any thread.
TARNWICK_API HRESULT TarnwickCreateTypeLib(const TarnwickTypeLibDescription* description,
                                           ITypeLib** typeLib);

// Loads the type library of the server library at path (UTF-16): dlopen, then the function named
// TARNWICK_TYPELIB_SYMBOL. TYPE_E_CANTLOADLIBRARY (with error information) when either fails.
TARNWICK_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** typeLib);

// Writes the registration of typeLib: TypeLib\{LIBID}\MAJOR.MINOR (default: the help string) with
// 0\linux64 (default: fullPath), FLAGS (the library flags, decimal) and HELPDIR (helpDir, or the
// folder of fullPath when helpDir is null), and for every interface Interface\{IID} (default: its
// name) with TypeLib (default: {LIBID}, "Version": MAJOR.MINOR). One registry transaction.
// E_INVALIDARG (with error information, nothing written) for a faulty description, a fullPath that
// is not absolute, or when a text it would write (path, help folder, library help string or name,
// interface name) holds a CR, LF or NUL or is not valid UTF-8; otherwise fails with the
// registry's HRESULT.
TARNWICK_API HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR fullPath, LPCOLESTR helpDir);

// Removes what RegisterTypeLib wrote for this LIBID and version: the version key, the LIBID key
// when no other version is left, and the Interface keys whose TypeLib names this LIBID; then the
// keys Interface and TypeLib themselves when nothing is left in them. S_OK also when nothing was
// registered.
TARNWICK_API HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid);

// Finds the registered library: TypeLib\{LIBID}\MAJOR.MINOR (the highest registered minor >= minor
// of that major), then 0\linux64, then LoadTypeLib of that path, whose LIBID must match.
// TYPE_E_LIBNOTREGISTERED when nothing is registered; TYPE_E_CANTLOADLIBRARY (with error
// information, nothing loaded) for a registered path that is not absolute; the registry's HRESULT
// when it cannot be read (or is not trusted, Registry.h).
TARNWICK_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                    ITypeLib** typeLib);

// What a server's IDispatch forwards to: ITypeInfo::GetIDsOfNames and ITypeInfo::Invoke.
TARNWICK_API HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT nameCount,
                                       DISPID* ids);
TARNWICK_API HRESULT DispInvoke(void* instance, ITypeInfo* typeInfo, DISPID id, WORD flags,
                                DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                UINT* argErr);

TARNWICK_END_C

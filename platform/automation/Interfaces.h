// The interfaces of the automation runtime, as C++ abstract classes, and their identifiers.
//
// Why calling a vtable slot with `this` first is sound here
// ---------------------------------------------------------
// Late-bound dispatch (TypeLib.h) calls a member of an interface through its vtable slot with
// libffi, and Python hosts do the same with ctypes: they read the vtable pointer at offset 0 of the
// interface pointer, take the function pointer at index SLOT, and call it with the interface
// pointer as the first argument followed by the declared arguments. That is exactly what a C++
// virtual call compiles to on this platform, because:
// - g++ follows the Itanium C++ ABI: an object of a class with virtual functions begins with a
//   pointer to its vtable; a class derived from one base shares the base's vtable and appends its
//   own virtual functions after the base's, in declaration order. So IUnknown's three methods are
//   slots 0-2, IDispatch's four are slots 3-6, and a dual interface's first own method is slot 7.
// - The System V AMD64 calling convention passes `this` as the first integer argument, followed by
//   the declared arguments classified as for a free function; the HRESULT comes back in eax.
// The rules that keep it so, for every interface declared here or by a server:
// - pure virtual methods only, declared in vtable order, each returning HRESULT (or ULONG for
//   AddRef/Release), `noexcept`, taking only scalars, pointers and references (a reference is passed
//   as a pointer) and, where automation wants it, a VARIANT by value;
// - no virtual destructor (it would add two slots), no data members, no overloaded virtual
//   functions, exactly one base interface (single inheritance down to IUnknown);
// - an object that implements several interfaces hands out a pointer to the matching base
//   subobject (static_cast), never the address of the object itself.
// VtableSlotOf below tells the slot g++ really gave a method, so tests can check a description.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C
TARNWICK_API extern const IID IID_NULL;
TARNWICK_API extern const IID IID_IUnknown;
TARNWICK_API extern const IID IID_IDispatch;
TARNWICK_API extern const IID IID_IClassFactory;
TARNWICK_API extern const IID IID_ISupportErrorInfo;
TARNWICK_API extern const IID IID_IErrorInfo;
TARNWICK_API extern const IID IID_ICreateErrorInfo;
TARNWICK_API extern const IID IID_IConnectionPointContainer;
TARNWICK_API extern const IID IID_IEnumConnectionPoints;
TARNWICK_API extern const IID IID_IConnectionPoint;
TARNWICK_API extern const IID IID_IEnumConnections;
TARNWICK_API extern const IID IID_IMarshal;
TARNWICK_API extern const IID IID_ISequentialStream;
TARNWICK_API extern const IID IID_IStream;
TARNWICK_API extern const IID IID_ITypeLib;
TARNWICK_API extern const IID IID_ITypeInfo;
TARNWICK_END_C

#ifdef __cplusplus

#include <cstddef>
#include <cstring>

struct ITypeInfo;
struct ITypeLib;
struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnections;
struct IStream;
struct TarnwickMemberDescription;
struct TarnwickInterfaceDescription;
struct TarnwickTypeLibDescription;

// The root of every interface. QueryInterface: a null out pointer gives E_POINTER; otherwise the
// out value is set (null on failure, E_NOINTERFACE) and on success carries one new reference.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) noexcept = 0;
  virtual ULONG AddRef() noexcept = 0;
  virtual ULONG Release() noexcept = 0;
};

// Late-bound calls. Servers implement these by forwarding to the ITypeInfo of their interface
// (ITypeInfo::GetIDsOfNames and ITypeInfo::Invoke with the interface pointer as instance).
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) noexcept = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) noexcept = 0;
  virtual HRESULT GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT nameCount, LCID lcid,
                                DISPID* ids) noexcept = 0;
  virtual HRESULT Invoke(DISPID id, REFIID reserved, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept = 0;
};

struct IClassFactory : IUnknown {
  // outer non-null asks for aggregation: only IID_IUnknown may then be requested.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept = 0;
  virtual HRESULT LockServer(BOOL lock) noexcept = 0;
};

struct ISupportErrorInfo : IUnknown {
  // S_OK when the members of iid may leave error information for their callers, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) noexcept = 0;
};

// Error information of a failed call. Every BSTR out value is the caller's to free.
struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) noexcept = 0;
  virtual HRESULT GetSource(BSTR* source) noexcept = 0;
  virtual HRESULT GetDescription(BSTR* description) noexcept = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) noexcept = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) noexcept = 0;
};

// Fills an error information object made by CreateErrorInfo; the texts are copied.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) noexcept = 0;
  virtual HRESULT SetSource(LPOLESTR source) noexcept = 0;
  virtual HRESULT SetDescription(LPOLESTR description) noexcept = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) noexcept = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) noexcept = 0;
};

// ---- Connection points: how an object calls its hosts back. The object (a connection-point
// container) has one connection point per outgoing interface, an interface the object calls and
// a host's sink implements; a host advises a sink on the point and gets a cookie that names the
// connection until it unadvises. Outgoing interfaces here are dispatch interfaces: the object
// calls IDispatch::Invoke of each sink by dispatch id. ConnectionPoints.h implements them.

// One connection: the sink (a reference when an enumeration hands it out) and its cookie.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

// The connections of a point as they were when the enumeration was made. Next: S_OK when count
// items were fetched, S_FALSE when fewer (fetched may be null only when count is 1; E_POINTER
// otherwise); every fetched pUnk carries a reference the caller releases. Skip: S_FALSE when it
// went past the end. Clone: a copy at the same position.
struct IEnumConnections : IUnknown {
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) noexcept = 0;
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Clone(IEnumConnections** copy) noexcept = 0;
};

// The connection point of one outgoing interface.
// - GetConnectionInterface: the outgoing interface's IID. GetConnectionPointContainer: the
//   object the point belongs to, with a reference.
// - Advise: connects sink, which must answer the outgoing interface (or IDispatch) through
//   QueryInterface (CONNECT_E_CANNOTCONNECT otherwise); *cookie names the connection
//   (never 0). CONNECT_E_ADVISELIMIT when the point takes no more sinks; E_POINTER for a null
//   sink or cookie. On failure *cookie is 0.
// - Unadvise: ends the connection cookie names and releases the sink; CONNECT_E_NOCONNECTION
//   for a cookie that names none (any more).
// - EnumConnections: the current connections (IEnumConnections).
struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) noexcept = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) noexcept = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept = 0;
  virtual HRESULT Unadvise(DWORD cookie) noexcept = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) noexcept = 0;
};

// The connection points of an object, as IEnumConnections enumerates connections (every fetched
// point carries a reference).
struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) noexcept = 0;
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) noexcept = 0;
};

// An object that calls hosts back. FindConnectionPoint: the point of the outgoing interface iid
// with a reference, CONNECT_E_NOCONNECTION (and null) for an interface the object does not call;
// E_POINTER for a null point. EnumConnectionPoints: all its points.
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) noexcept = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept = 0;
};

// Streams: declared as far as IMarshal's signatures need them. Nothing in this runtime makes or
// reads a stream; the slots after Seek are not declared and must not be called.
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) noexcept = 0;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) noexcept = 0;
};

// Marshaling between apartments. There are no apartments here: an object aggregates a
// free-threaded marshaler whose methods return E_NOTIMPL, so that the interface is present.
struct IMarshal : IUnknown {
  virtual HRESULT GetUnmarshalClass(REFIID iid, void* object, DWORD destContext,
                                    void* destContextData, DWORD flags, CLSID* clsid) noexcept = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID iid, void* object, DWORD destContext,
                                    void* destContextData, DWORD flags, DWORD* size) noexcept = 0;
  virtual HRESULT MarshalInterface(IStream* stream, REFIID iid, void* object, DWORD destContext,
                                   void* destContextData, DWORD flags) noexcept = 0;
  virtual HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** object) noexcept = 0;
  virtual HRESULT ReleaseMarshalData(IStream* stream) noexcept = 0;
  virtual HRESULT DisconnectObject(DWORD reserved) noexcept = 0;
};

// ---- Type information (the members dispatch, documentation and tests need; the layouts are this
// runtime's own, not those of other automation platforms).
enum TYPEKIND { TKIND_INTERFACE = 3, TKIND_DISPATCH = 4, TKIND_COCLASS = 5 };

#define TYPEFLAG_FAPPOBJECT 0x1
#define TYPEFLAG_FCANCREATE 0x2
#define TYPEFLAG_FHIDDEN 0x10
#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FNONEXTENSIBLE 0x80
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

// Copied into caller storage by ITypeInfo::GetTypeAttr.
struct TYPEATTR {
  GUID guid;         // IID of an interface, CLSID of a class
  LCID lcid;         // always 0
  TYPEKIND typekind; // TKIND_DISPATCH for a dual interface, TKIND_COCLASS for a class
  WORD cFuncs;       // members of an interface (a property's get and put count one each)
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD cImplTypes;  // the implemented types GetRefTypeOfImplType and GetImplTypeFlags index
};

// Copied into caller storage by ITypeLib::GetLibAttr.
struct TLIBATTR {
  GUID guid;  // LIBID
  LCID lcid;  // always 0
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// The type information of one interface or class of a type library. Lives at least as long as
// its last reference; the description pointers it hands out live as long as the process.
// Free-threaded: every method may be called from any thread.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR* attr) noexcept = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept = 0;
  // The description of member index (0 .. cFuncs-1, in vtable order). TYPE_E_ELEMENTNOTFOUND past
  // the end.
  virtual HRESULT GetMemberDescription(UINT index,
                                       const TarnwickMemberDescription** member) noexcept = 0;
  // names[0] is a member name, compared without regard to case; names[1..] are argument names of
  // that member, answered with their position (0-based). Unknown names give DISPID_UNKNOWN in their
  // place and DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, DISPID* ids) noexcept = 0;
  // Calls member id of kind flags on instance (the interface pointer this type information
  // describes) as TypeLib.h says. The EXCEPINFO and result are the caller's to clear.
  virtual HRESULT Invoke(void* instance, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept = 0;
  // Name and help string of member id, or of the type itself for MEMBERID_NIL. Any out pointer
  // may be null; the BSTRs are the caller's. TYPE_E_ELEMENTNOTFOUND for an unknown id.
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) noexcept = 0;
  // The type implemented at index (0 .. cImplTypes-1): for a derived interface index 0 is its
  // base; for a class index 0 is its default interface and the others follow as its
  // description lists them (TypeLib.h), outgoing ones included. TYPE_E_ELEMENTNOTFOUND for any
  // other index (an interface derived from IDispatch alone has none). E_POINTER for a null
  // refType.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* refType) noexcept = 0;
  // The type information refType names (one GetRefTypeOfImplType gave), with one reference.
  // TYPE_E_ELEMENTNOTFOUND for a refType that names nothing in the library.
  virtual HRESULT GetRefTypeInfo(HREFTYPE refType, ITypeInfo** typeInfo) noexcept = 0;
  // How the type implemented at index is implemented: IMPLTYPEFLAG_* (TypeLib.h), so
  // IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE for a class's default outgoing interface and 0
  // for an interface's base. The same indexes as GetRefTypeOfImplType (TYPE_E_ELEMENTNOTFOUND
  // for another); E_POINTER for a null flags.
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) noexcept = 0;
};

// A loaded type library. Its type informations are its interfaces followed by its classes.
// Free-threaded.
struct ITypeLib : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) noexcept = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo) noexcept = 0;
  // TYPE_E_ELEMENTNOTFOUND when no interface or class has that GUID.
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** typeInfo) noexcept = 0;
  virtual HRESULT GetLibAttr(TLIBATTR* attr) noexcept = 0;
  // Name and help string of type information index, or of the library for index -1. Any out
  // pointer may be null; the BSTRs are the caller's.
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) noexcept = 0;
  virtual HRESULT GetDescription(const TarnwickTypeLibDescription** description) noexcept = 0;
};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

namespace tarnwick::automation {

// The vtable slot g++ gave a virtual method (Itanium ABI: a pointer to a virtual member function
// holds 1 + the byte offset of its slot), or -1 for a non-virtual one. Used by tests to check that
// a type-library description names the slot the C++ method really has.
template <class Interface, class Method>
int VtableSlotOf(Method Interface::*method) {
  static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer expected");
  std::ptrdiff_t words[2];
  std::memcpy(words, &method, sizeof words);
  if ((words[0] & 1) == 0) return -1;
  return static_cast<int>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

}  // namespace tarnwick::automation

#endif  // __cplusplus

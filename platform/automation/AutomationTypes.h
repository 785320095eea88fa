// Fixed-size types, status codes and data structures of the automation runtime.
//
// Every type has the same size on every side of a call (C, C++, Python ctypes): the runtime never
// uses `long` (8 bytes here) or `wchar_t` (4 bytes here). The sizes are checked below. The layout
// of VARIANT, DISPPARAMS, EXCEPINFO, SAFEARRAY and GUID is the 64-bit layout automation hosts know.
//
// This header is valid C as well as C++, so that C hosts can call the runtime; the interfaces
// themselves (Interfaces.h) are C++ abstract classes and appear to C as opaque structs.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

// ---- Linkage. Every function of the runtime is extern "C" and exported by name; everything else
// in the library is hidden.
#ifdef __cplusplus
#define TARNWICK_EXTERN_C extern "C"
#define TARNWICK_BEGIN_C extern "C" {
#define TARNWICK_END_C }
#else
#define TARNWICK_EXTERN_C extern
#define TARNWICK_BEGIN_C
#define TARNWICK_END_C
#endif
#define TARNWICK_API __attribute__((visibility("default")))

// ---- Scalar types.
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef int32_t DISPID;
typedef int32_t MEMBERID;
// Names another type information of the same library (ITypeInfo::GetRefTypeOfImplType).
typedef uint32_t HREFTYPE;
typedef int32_t SCODE;
typedef int32_t INT;
typedef int32_t BOOL;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef uint32_t LCID;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint16_t VARTYPE;
typedef int16_t SHORT;
typedef int16_t VARIANT_BOOL;
typedef double DOUBLE;
typedef uint8_t BYTE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// A BSTR points at UTF-16 text that is preceded by its length in bytes (a 32-bit unsigned
// number) and followed by a NUL character. Only SysAllocString* make one and only SysFreeString
// frees one. A null BSTR counts as the empty string everywhere.
typedef OLECHAR* BSTR;

// ---- GUIDs.
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#else
// A reference and a pointer are the same at the machine level: C passes the address.
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#endif

// ---- Status codes.
#define TARNWICK_HR(x) ((HRESULT)(uint32_t)(x))
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? (HRESULT)(x) : TARNWICK_HR((((uint32_t)(x)) & 0x0000FFFFu) | 0x80070000u))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL TARNWICK_HR(0x80004001u)
#define E_NOINTERFACE TARNWICK_HR(0x80004002u)
#define E_POINTER TARNWICK_HR(0x80004003u)
#define E_ABORT TARNWICK_HR(0x80004004u)
#define E_FAIL TARNWICK_HR(0x80004005u)
#define E_UNEXPECTED TARNWICK_HR(0x8000FFFFu)
#define E_ACCESSDENIED TARNWICK_HR(0x80070005u)
#define E_OUTOFMEMORY TARNWICK_HR(0x8007000Eu)
#define E_INVALIDARG TARNWICK_HR(0x80070057u)
#define CLASS_E_NOAGGREGATION TARNWICK_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE TARNWICK_HR(0x80040111u)
// Connection points (Interfaces.h): no connection has that cookie; no more sinks may be advised;
// the sink does not implement the outgoing interface.
#define CONNECT_E_NOCONNECTION TARNWICK_HR(0x80040200u)
#define CONNECT_E_ADVISELIMIT TARNWICK_HR(0x80040201u)
#define CONNECT_E_CANNOTCONNECT TARNWICK_HR(0x80040202u)
#define REGDB_E_READREGDB TARNWICK_HR(0x80040150u)
#define REGDB_E_WRITEREGDB TARNWICK_HR(0x80040151u)
#define REGDB_E_KEYMISSING TARNWICK_HR(0x80040152u)
#define REGDB_E_INVALIDVALUE TARNWICK_HR(0x80040153u)
#define REGDB_E_CLASSNOTREG TARNWICK_HR(0x80040154u)
#define CO_E_NOTINITIALIZED TARNWICK_HR(0x800401F0u)
#define CO_E_CLASSSTRING TARNWICK_HR(0x800401F3u)
#define CO_E_DLLNOTFOUND TARNWICK_HR(0x800401F8u)
#define CO_E_ERRORINDLL TARNWICK_HR(0x800401F9u)
#define DISP_E_UNKNOWNINTERFACE TARNWICK_HR(0x80020001u)
#define DISP_E_MEMBERNOTFOUND TARNWICK_HR(0x80020003u)
#define DISP_E_PARAMNOTFOUND TARNWICK_HR(0x80020004u)
#define DISP_E_TYPEMISMATCH TARNWICK_HR(0x80020005u)
#define DISP_E_UNKNOWNNAME TARNWICK_HR(0x80020006u)
#define DISP_E_NONAMEDARGS TARNWICK_HR(0x80020007u)
#define DISP_E_BADVARTYPE TARNWICK_HR(0x80020008u)
#define DISP_E_EXCEPTION TARNWICK_HR(0x80020009u)
#define DISP_E_OVERFLOW TARNWICK_HR(0x8002000Au)
#define DISP_E_BADINDEX TARNWICK_HR(0x8002000Bu)
#define DISP_E_ARRAYISLOCKED TARNWICK_HR(0x8002000Du)
#define DISP_E_BADPARAMCOUNT TARNWICK_HR(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL TARNWICK_HR(0x8002000Fu)
#define TYPE_E_LIBNOTREGISTERED TARNWICK_HR(0x8002801Du)
#define TYPE_E_ELEMENTNOTFOUND TARNWICK_HR(0x8002802Bu)
#define TYPE_E_CANTLOADLIBRARY TARNWICK_HR(0x80029C4Au)
// The registry file exists but does not parse (ERROR_REGISTRY_CORRUPT). It is left untouched.
#define TARNWICK_E_REGISTRYDAMAGED HRESULT_FROM_WIN32(1015)
// No more items in an enumeration (ERROR_NO_MORE_ITEMS).
#define TARNWICK_E_NOMOREITEMS HRESULT_FROM_WIN32(259)

// ---- Variant types (the values automation hosts know). The runtime supports the ones marked *
// in VariantClear, VariantCopy, VariantCopyInd, VariantChangeType and dispatch arguments; the
// others are DISP_E_BADVARTYPE (Variant.h).
enum VARENUM {
  VT_EMPTY = 0,     // *
  VT_NULL = 1,      // *
  VT_I2 = 2,
  VT_I4 = 3,        // *
  VT_R4 = 4,
  VT_R8 = 5,        // *
  VT_BSTR = 8,      // *
  VT_DISPATCH = 9,  // *
  VT_ERROR = 10,    // *
  VT_BOOL = 11,
  VT_VARIANT = 12,  // * only as VT_BYREF|VT_VARIANT and as a declared argument type
  VT_UNKNOWN = 13,  // *
  VT_UI1 = 17,      // *
  VT_INT = 22,      // *
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,  // * only VT_ARRAY|VT_UI1
  VT_BYREF = 0x4000,  // * on every supported type but VT_EMPTY and VT_NULL
  VT_TYPEMASK = 0x0FFF
};

// ---- Safe arrays (one dimension, elements of one byte; see SafeArray.h).
typedef struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

typedef struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

#define FADF_HAVEVARTYPE 0x0080

// ---- Interfaces, opaque to C.
#ifdef __cplusplus
struct IUnknown;
struct IDispatch;
struct IClassFactory;
struct IErrorInfo;
struct ICreateErrorInfo;
struct ITypeInfo;
struct ITypeLib;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct IClassFactory IClassFactory;
typedef struct IErrorInfo IErrorInfo;
typedef struct ICreateErrorInfo ICreateErrorInfo;
typedef struct ITypeInfo ITypeInfo;
typedef struct ITypeLib ITypeLib;
#endif

// ---- VARIANT: a 2-byte type, three reserved words and a 16-byte union. Which member is valid is
// said by vt; VT_BYREF|T holds a pointer to a T that the variant does not own.
typedef struct VARIANT VARIANT;
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;        // VT_I4
    DOUBLE dblVal;    // VT_R8
    INT intVal;       // VT_INT
    BYTE bVal;        // VT_UI1
    SCODE scode;      // VT_ERROR
    BSTR bstrVal;     // VT_BSTR, owned
    IUnknown* punkVal;    // VT_UNKNOWN, one reference owned
    IDispatch* pdispVal;  // VT_DISPATCH, one reference owned
    SAFEARRAY* parray;    // VT_ARRAY|VT_UI1, owned
    LONG* plVal;          // VT_BYREF|VT_I4
    DOUBLE* pdblVal;      // VT_BYREF|VT_R8
    INT* pintVal;         // VT_BYREF|VT_INT
    BYTE* pbVal;          // VT_BYREF|VT_UI1
    SCODE* pscode;        // VT_BYREF|VT_ERROR
    BSTR* pbstrVal;       // VT_BYREF|VT_BSTR
    IUnknown** ppunkVal;  // VT_BYREF|VT_UNKNOWN
    IDispatch** ppdispVal;  // VT_BYREF|VT_DISPATCH
    SAFEARRAY** pparray;    // VT_BYREF|VT_ARRAY|VT_UI1
    VARIANT* pvarVal;       // VT_BYREF|VT_VARIANT
    void* byref;            // any VT_BYREF
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;  // gives the union its 16 bytes
  };
};
typedef VARIANT VARIANTARG;

// ---- Dispatch.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define MEMBERID_NIL (-1)

typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order: the last argument first
  DISPID* rgdispidNamedArgs;   // ids of the first cNamedArgs entries of rgvarg
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct EXCEPINFO EXCEPINFO;
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;       // owned by the receiver of the EXCEPINFO
  BSTR bstrDescription;  // owned by the receiver
  BSTR bstrHelpFile;     // owned by the receiver
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;  // the member's failure code
};

// ---- Creation contexts.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#ifdef __cplusplus
static_assert(sizeof(HRESULT) == 4 && sizeof(LONG) == 4 && sizeof(DISPID) == 4 && sizeof(SCODE) == 4);
static_assert(sizeof(ULONG) == 4 && sizeof(LCID) == 4 && sizeof(DWORD) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(OLECHAR) == 2 && sizeof(VARTYPE) == 2 && sizeof(WORD) == 2);
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, lVal) == 8);
static_assert(sizeof(DOUBLE) == 8 && offsetof(VARIANT, dblVal) == 8);
static_assert(sizeof(SAFEARRAYBOUND) == 8 && sizeof(SAFEARRAY) == 32);
static_assert(sizeof(DISPPARAMS) == 24);
static_assert(sizeof(EXCEPINFO) == 64 && offsetof(EXCEPINFO, scode) == 56);
#else
_Static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4 && sizeof(OLECHAR) == 2, "sizes");
_Static_assert(sizeof(GUID) == 16 && sizeof(VARIANT) == 24 && sizeof(SAFEARRAY) == 32, "sizes");
_Static_assert(sizeof(DISPPARAMS) == 24 && sizeof(EXCEPINFO) == 64, "sizes");
#endif

// Per-thread initialisation and creation of objects by ProgID.
//
// Creation: CLSIDFromProgID (a ProgID's CurVer is followed to the current version) ->
// CLSID\{...}\InprocServer32 (its default value, the library's absolute path) -> dlopen -> the library's
// DllGetClassObject -> IClassFactory::CreateInstance. Libraries loaded for creation stay loaded for
// the life of the process. No apartments are enforced; ThreadingModel is not read.
#pragma once

#include "AutomationTypes.h"

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

TARNWICK_BEGIN_C

// Counted per thread: S_OK for the first call on a thread, S_FALSE for each further one.
TARNWICK_API HRESULT CoInitialize(void* reserved);
TARNWICK_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Undoes one CoInitialize of the calling thread (nothing when there is none).
TARNWICK_API void CoUninitialize(void);

// The CLSID registered for a ProgID: ProgID\CurVer is followed (at most 8 times) when present,
// then ProgID\CLSID is read. CO_E_CLASSSTRING when the ProgID or its CLSID is missing or
// malformed; the registry's HRESULT when it cannot be read: REGDB_E_READREGDB, too, for a
// registry file that is not trusted (Registry.h, "Trust").
TARNWICK_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

// The class object of clsid from its in-process server. CO_E_NOTINITIALIZED without CoInitialize
// on this thread; REGDB_E_CLASSNOTREG when the class or its InprocServer32 is not registered (or
// context has no CLSCTX_INPROC_SERVER); CO_E_DLLNOTFOUND when the registered path is not absolute
// (it is not loaded: it would be found from the current folder) or the library does not load and
// CO_E_ERRORINDLL when it has no DllGetClassObject (both with error information); otherwise what
// DllGetClassObject returns.
TARNWICK_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid,
                                      void** object);

// Creates an object: the class object's CreateInstance(outer, iid). E_POINTER for a null object;
// *object is null on failure; otherwise the errors of CoGetClassObject and CreateInstance.
TARNWICK_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                      void** object);

// CLSIDFromProgID and CoCreateInstance(CLSCTX_INPROC_SERVER) with a UTF-8 ProgID.
TARNWICK_API HRESULT TarnwickCreateObject(const char* progId, REFIID iid, void** object);

TARNWICK_END_C

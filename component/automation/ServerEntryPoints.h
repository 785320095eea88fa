// The exported entry points of libTarnwickHTTP.so: the four of an in-process server and the
// type-library description (TARNWICK_TYPELIB_SYMBOL). They are the only symbols the library
// exports. Any thread.
#pragma once

#include "platform/automation/Automation.h"

#define TARNWICK_HTTP_EXPORT extern "C" __attribute__((visibility("default")))

// The class object of HttpComp for kClsidHttpComp (created at the first call, then cached);
// CLASS_E_CLASSNOTAVAILABLE for any other class, E_POINTER for a null object.
TARNWICK_HTTP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);

// S_OK when no HttpComp object, server lock or host reference to the class object is left,
// S_FALSE otherwise.
TARNWICK_HTTP_EXPORT HRESULT DllCanUnloadNow(void);

// Writes the registry entries of the embedded script (with this library's full path) and
// registers the embedded type library. Returns the first failure of that work (the registry's
// HRESULT, for example TARNWICK_E_REGISTRYDAMAGED); nothing is half-written by one step.
TARNWICK_HTTP_EXPORT HRESULT DllRegisterServer(void);

// Runs the script in removal mode and removes the type library's registration. S_OK always.
TARNWICK_HTTP_EXPORT HRESULT DllUnregisterServer(void);

// The type-library description (TypeLib.h); valid for the life of the process.
TARNWICK_HTTP_EXPORT const TarnwickTypeLibDescription* TarnwickGetTypeLibDescription(void);

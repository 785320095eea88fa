// What the benchmarks need to call the component as a scripting host does: the built server
// library registered in a registry of the run's own, the object created by ProgID with its
// Port set, and the late-bound GetHttpFileIntoVar.
#pragma once

#include <cstdint>
#include <string>

#include "platform/automation/Automation.h"

namespace tarnwick::bench {

// Points TARNWICK_REGISTRY at registryFile and registers the server library at libraryPath
// there (DllRegisterServer). False, having printed "program: why" on standard error, when it
// cannot be loaded or registered.
bool RegisterServerLibrary(const char* program, const std::string& libraryPath,
                           const std::string& registryFile);

// The dispatch id of name on object; DISPID_UNKNOWN when it has none.
DISPID IdOf(IDispatch* object, const char* name);

// CoInitialize, then the object "Tarnwick.HTTP.1" with Port set (one reference); null, having
// printed why, on failure (CoUninitialize is then the caller's).
IDispatch* CreateHostObject(std::uint16_t port);

// GetHttpFileIntoVar("127.0.0.1", path, "", "") on object, called through IDispatch::Invoke
// with the dispatch id intoVar, into result (which the caller clears).
HRESULT InvokeIntoVar(IDispatch* object, DISPID intoVar, const std::string& path,
                      VARIANT* result);

}  // namespace tarnwick::bench

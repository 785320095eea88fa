#include "component/automation/ServerEntryPoints.h"

#include <new>
#include <string>

#include "component/automation/HttpCompTypeLib.h"
#include "component/automation/IHttpComp.h"
#include "component/automation/RegistryScript.h"
#include "component/automation/ServerModule.h"
#include "platform/net/StreamSocket.h"

namespace {

using namespace tarnwick;

// The socket layer lives as long as the library is loaded: hosts never call its start-up.
__attribute__((constructor)) void StartSocketLayer() {
  net::Startup();
}
__attribute__((destructor)) void StopSocketLayer() {
  net::Cleanup();
}

// The full path of this library, for %MODULE% and the type library's registration.
HRESULT ModulePath(std::string* path) {
  char* text = nullptr;
  HRESULT hr = TarnwickGetModulePath(reinterpret_cast<const void*>(&StartSocketLayer), &text);
  if (FAILED(hr)) return hr;
  try {
    *path = text;
  } catch (...) {
    TarnwickFreeText(text);
    return E_OUTOFMEMORY;
  }
  TarnwickFreeText(text);
  return S_OK;
}

HRESULT RegisterServer() {
  std::string path;
  HRESULT hr = ModulePath(&path);
  if (FAILED(hr)) return hr;
  hr =
      TarnwickRunRegistryScript(adapter::TarnwickHttpRegistryScript(), path.c_str(), nullptr, 0, 1);
  if (FAILED(hr)) return hr;
  ITypeLib* library = nullptr;
  hr = TarnwickCreateTypeLib(&adapter::HttpCompTypeLib(), &library);
  if (FAILED(hr)) return hr;
  automation::Bstr widePath(path);
  hr = RegisterTypeLib(library, widePath.Get(), nullptr);
  library->Release();
  return hr;
}

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == kClsidHttpComp)) return CLASS_E_CLASSNOTAVAILABLE;
  return adapter::GetHttpCompClassObject(iid, object);
}

HRESULT DllCanUnloadNow(void) {
  return adapter::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer(void) {
  try {
    return RegisterServer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT DllUnregisterServer(void) {
  // Removal goes as far as it can; a registry that cannot be changed is not the caller's fault
  // to handle, and the entry point reports success in every case.
  TarnwickRunRegistryScript(adapter::TarnwickHttpRegistryScript(), "", nullptr, 0, 0);
  UnRegisterTypeLib(kLibidTarnwickHttp, kTypeLibMajorVersion, kTypeLibMinorVersion, 0);
  return S_OK;
}

const TarnwickTypeLibDescription* TarnwickGetTypeLibDescription(void) {
  return &adapter::HttpCompTypeLib();
}

/*
 * Loads a COM-style server library into the process, lets it register itself, then drives its
 * object purely through IDispatch. Registration has to come first, because creation looks the
 * class up by ProgID. Names are resolved to dispatch ids separately from the calls, so a caller
 * can look an id up once and reuse it in a loop.
 */
#include "bench/HostSupport.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarnwick::bench {

bool RegisterServerLibrary(const char* program, const std::string& libraryPath,
                           const std::string& registryFile) {
  ::setenv("TARNWICK_REGISTRY", registryFile.c_str(), 1);
  // RTLD_NOW makes an unresolved symbol fail here, where dlerror can explain it, instead of during
  // a later call.
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s: cannot register %s: %s\n", program, libraryPath.c_str(),
                 ::dlerror());
    return false;
  }
  auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
  // A library without the export takes the same failure path as one whose registration fails.
  HRESULT hr = registerServer ? registerServer() : E_NOTIMPL;
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: cannot register %s: DllRegisterServer failed\n", program,
                 libraryPath.c_str());
    return false;
  }
  return true;
}

DISPID IdOf(IDispatch* object, const char* name) {
  automation::Bstr text{std::string_view(name)};
  LPOLESTR names[] = {text.Get()};
  // The lookup's HRESULT is not examined; this preset is what reports an unknown name.
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

IDispatch* CreateHostObject(std::uint16_t port) {
  if (FAILED(CoInitialize(nullptr))) return nullptr;
  void* created = nullptr;
  if (FAILED(TarnwickCreateObject("Tarnwick.HTTP.1", IID_IDispatch, &created))) {
    std::fprintf(stderr, "host: the object cannot be created by ProgID\n");
    return nullptr;
  }
  auto* object = static_cast<IDispatch*>(created);
  VARIANT portValue;
  VariantInit(&portValue);
  // A 32-bit type holds every port: 50000 in a signed 16-bit VT_I2 would read as -15536.
  portValue.vt = VT_I4;
  portValue.lVal = port;
  // Automation requires the new value of a property put to be passed as an argument named
  // DISPID_PROPERTYPUT, hence one argument and one named id.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&portValue, &named, 1, 1};
  if (FAILED(object->Invoke(IdOf(object, "Port"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &put,
                            nullptr, nullptr, nullptr))) {
    std::fprintf(stderr, "host: Port cannot be set\n");
    object->Release();
    return nullptr;
  }
  return object;
}

HRESULT InvokeIntoVar(IDispatch* object, DISPID intoVar, const std::string& path,
                      VARIANT* result) {
  using automation::Bstr;
  // Arguments go in reverse order: IPAddress is the last one.
  Bstr host{std::string_view("127.0.0.1")}, file{std::string_view(path)}, none{std::string_view()};
  VARIANT args[4];
  for (VARIANT& a : args) {
    VariantInit(&a);
    a.vt = VT_BSTR;
  }
  // With four parameters, position p lands in args[3 - p]: the host (0) in args[3], the path (1)
  // in args[2].
  args[3].bstrVal = host.Get();
  args[2].bstrVal = file.Get();
  // Both empty arguments borrow one string, so the VARIANTs must not be cleared: VariantClear
  // would free it twice.
  args[1].bstrVal = none.Get();
  args[0].bstrVal = none.Get();
  DISPPARAMS call{args, nullptr, 4, 0};
  return object->Invoke(intoVar, IID_NULL, 0, DISPATCH_METHOD, &call, result, nullptr, nullptr);
}

}  // namespace tarnwick::bench

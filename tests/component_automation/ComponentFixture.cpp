#include "tests/component_automation/ComponentFixture.h"

#include <dlfcn.h>

#include <chrono>
#include <functional>

#include "component/automation/ServerEntryPoints.h"

namespace tarnwick::test {

// The old value is copied before setenv, which may invalidate the pointer that getenv returned. A
// null value removes the variable. If it was not set before, old_ stays empty and the destructor
// removes it again.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

const char* ServerLibraryPath() {
  return TARNWICK_HTTP_LIBRARY_PATH;
}

// RTLD_LOCAL keeps the library's symbols out of global lookup, so they cannot stand in for the
// linked Dll functions of the same names that ComponentTest calls directly.
ServerLibrary LoadServerLibrary() {
  ServerLibrary entry;
  void* library = ::dlopen(ServerLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << "cannot load " << ServerLibraryPath() << ": " << ::dlerror();
    return entry;
  }
  entry.GetClassObject =
      reinterpret_cast<decltype(entry.GetClassObject)>(::dlsym(library, "DllGetClassObject"));
  entry.CanUnloadNow =
      reinterpret_cast<decltype(entry.CanUnloadNow)>(::dlsym(library, "DllCanUnloadNow"));
  entry.RegisterServer =
      reinterpret_cast<decltype(entry.RegisterServer)>(::dlsym(library, "DllRegisterServer"));
  entry.UnregisterServer =
      reinterpret_cast<decltype(entry.UnregisterServer)>(::dlsym(library, "DllUnregisterServer"));
  entry.TypeLibDescription = reinterpret_cast<decltype(entry.TypeLibDescription)>(
      ::dlsym(library, TARNWICK_TYPELIB_SYMBOL));
  EXPECT_TRUE(entry.GetClassObject && entry.CanUnloadNow && entry.RegisterServer &&
              entry.UnregisterServer && entry.TypeLibDescription);
  return entry;
}

namespace {

// Takes over text: it is copied first and then freed, so the caller must not use the pointer
// again. Null gives an empty string.
std::string Take(char* text) {
  std::string value = text ? text : "";
  TarnwickFreeText(text);
  return value;
}

// Walks the registry depth first, building each path from its parent: child "B" of "A" becomes
// "A\B". The empty key stands for the root, whose children are visited but whose values are not
// read.
void DumpKey(const std::string& key, RegistryDump& dump) {
  if (!key.empty()) {
    // Creates the map entry even when the key has no values, so that empty keys also show up in
    // the dump.
    auto& values = dump[key];
    for (UINT n = 0;; ++n) {
      char* name = nullptr;
      if (FAILED(TarnwickRegEnumValue(key.c_str(), n, &name))) break;
      std::string valueName = Take(name);
      char* data = nullptr;
      EXPECT_EQ(TarnwickRegGetValue(key.c_str(), valueName.c_str(), &data), S_OK) << key;
      values[valueName.empty() ? "@" : valueName] = Take(data);
    }
  }
  for (UINT n = 0;; ++n) {
    char* name = nullptr;
    if (FAILED(TarnwickRegEnumKey(key.c_str(), n, &name))) break;
    std::string child = Take(name);
    DumpKey(key.empty() ? child : key + "\\" + child, dump);
  }
}

}  // namespace

RegistryDump DumpRegistry() {
  RegistryDump dump;
  DumpKey("", dump);
  return dump;
}

std::thread AbortWhen(IHttpComp2* comp, Binding binding, std::function<bool()> ready,
                      HRESULT* result) {
  return std::thread([comp, binding, ready = std::move(ready), result] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // ready() is asked only until it first holds.
    bool reached = ready();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      reached = ready();
    }
    // A timeout is recorded but does not stop the thread: Abort is still sent, so a stalled call
    // on the other thread can end.
    EXPECT_TRUE(reached) << "the call never got under way";
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    if (binding == Binding::Early) {
      *result = comp->Abort();
    } else {
      // Declared inside the branch so that the variant is destroyed before CoUninitialize.
      automation::Variant returned;
      *result = automation::InvokeByName(comp, "Abort", DISPATCH_METHOD,
                                         automation::CallArguments({}), returned.Get());
      EXPECT_EQ(returned->vt, VT_EMPTY) << "Abort gives nothing back";
    }
    CoUninitialize();
  });
}

int CallGetHttpFile(IHttpComp2* comp, Binding binding, const std::string& address,
                    const std::string& path, const std::string& destination) {
  if (binding == Binding::Early) {
    automation::Bstr host(address), source(path), target(destination), none("");
    INT code = -1;
    EXPECT_EQ(
        comp->GetHttpFile(host.Get(), source.Get(), target.Get(), none.Get(), none.Get(), &code),
        S_OK);
    return code;
  }
  automation::Variant returned;
  const HRESULT hr = automation::InvokeByName(
      comp, "GetHttpFile", DISPATCH_METHOD,
      automation::CallArguments({address, path, destination, "", ""}), returned.Get());
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(returned->vt, VT_INT);
  // intVal is read only after the type is checked, since other types share the same union.
  return hr == S_OK && returned->vt == VT_INT ? returned->intVal : -1;
}

IConnectionPoint* EventsPoint(IUnknown* object) {
  IConnectionPointContainer* container = nullptr;
  EXPECT_EQ(
      object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  if (!container) return nullptr;
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(kIidIHttpCompEvents, &point), S_OK);
  container->Release();
  return point;
}

HRESULT ProgressCallbackSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) noexcept {
  if (id != kDispidProgress || params->cArgs != 2 || params->rgvarg[0].vt != VT_R8 ||
      params->rgvarg[1].vt != VT_R8) {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Arguments come last first: Total, then Received.
  if (onProgress_) onProgress_(params->rgvarg[1].dblVal, params->rgvarg[0].dblVal);
  return S_OK;
}

std::string Text(BSTR text) {
  return automation::Utf8FromBstr(text);
}

// registry_ is declared after temp_, so the folder exists when the path is made, and the variable
// is restored before the folder goes.
TempRegistryTest::TempRegistryTest()
    : registry_("TARNWICK_REGISTRY", temp_.File("registry.reg").c_str()) {}

TempRegistryTest::~TempRegistryTest() = default;

void TempRegistryTest::SetUp() {
  server_ = LoadServerLibrary();
  ASSERT_NE(server_.RegisterServer, nullptr);
}

std::string CreationName(const ::testing::TestParamInfo<Creation>& info) {
  return info.param == Creation::InProcess ? "InProcess" : "ByProgId";
}

void ComponentTest::SetUp() {
  TempRegistryTest::SetUp();
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CanUnloadNow(), S_OK) << "an earlier test left an object or lock behind";
}

void ComponentTest::TearDown() {
  EXPECT_EQ(CanUnloadNow(), S_OK) << "the test left an object, lock or class object behind";
  CoUninitialize();
}

// The ProgID route has a shortcut for plain objects; with an outer object it looks up the CLSID
// itself, so that outer can be passed to CoCreateInstance.
HRESULT ComponentTest::CreateRaw(IUnknown* outer, REFIID iid, void** object) {
  if (GetParam() == Creation::ByProgId) {
    if (!outer) return TarnwickCreateObject(kProgIdHttpComp, iid, object);
    CLSID clsid;
    automation::Bstr progId(kProgIdHttpComp);
    HRESULT hr = CLSIDFromProgID(progId.Get(), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, object);
  }
  IClassFactory* factory = Factory();
  if (!factory) return E_UNEXPECTED;
  HRESULT hr = factory->CreateInstance(outer, iid, object);
  // A class object still held would fail the check in TearDown.
  factory->Release();
  return hr;
}

// Null after a failure, which CreateRaw turns into E_UNEXPECTED.
IClassFactory* ComponentTest::Factory() {
  void* factory = nullptr;
  HRESULT hr = GetParam() == Creation::InProcess
                   ? DllGetClassObject(kClsidHttpComp, IID_IClassFactory, &factory)
                   : CoGetClassObject(kClsidHttpComp, CLSCTX_INPROC_SERVER, nullptr,
                                      IID_IClassFactory, &factory);
  EXPECT_EQ(hr, S_OK);
  return static_cast<IClassFactory*>(factory);
}

HRESULT ComponentTest::CanUnloadNow() {
  return GetParam() == Creation::InProcess ? DllCanUnloadNow() : server_.CanUnloadNow();
}

}  // namespace tarnwick::test

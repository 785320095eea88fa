// Fixtures of the TarnwickHTTP server-library tests: a temporary registry per test, the built
// libTarnwickHTTP.so loaded with dlopen, and the two ways of making an object that the contract
// suite runs against (in-process from the linked adapter, and by ProgID through the runtime).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "component/automation/IHttpComp.h"
#include "platform/automation/Automation.h"
#include "platform/automation/ObjectSupport.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The entry points of the built libTarnwickHTTP.so (it stays loaded).
struct ServerLibrary {
  HRESULT (*GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*CanUnloadNow)() = nullptr;
  HRESULT (*RegisterServer)() = nullptr;
  HRESULT (*UnregisterServer)() = nullptr;
  const TarnwickTypeLibDescription* (*TypeLibDescription)() = nullptr;
};
const char* ServerLibraryPath();
// Loads the library; a failure is reported to gtest and leaves null entry points.
ServerLibrary LoadServerLibrary();

// The whole registry as "KEY" -> {value name -> data}; the default value is named "@".
using RegistryDump = std::map<std::string, std::map<std::string, std::string>>;
RegistryDump DumpRegistry();

// The UTF-8 text of a BSTR, and a BSTR from UTF-8 owned by the caller.
std::string Text(BSTR text);

// How a host reaches a member: through the vtable, or by name through IDispatch.
enum class Binding { Early, Late };

// Calls comp's Abort from a thread of its own, with CoInitialize there, once ready() holds
// (looked at every few milliseconds, for at most 20 s; a test failure when it never does):
// through the vtable, or by name through IDispatch (then also checking that it answers with
// VT_EMPTY). *result gets what Abort returned. The caller joins the thread; comp must live
// until then.
std::thread AbortWhen(IHttpComp2* comp, Binding binding, std::function<bool()> ready,
                      HRESULT* result);

// GetHttpFile(address, path, destination, "", "") on comp through the vtable or by name; its
// result code, or -1 with a test failure when the call itself failed.
int CallGetHttpFile(IHttpComp2* comp, Binding binding, const std::string& address,
                    const std::string& path, const std::string& destination);

// The connection point of _IHttpCompEvents of an object, one reference; null with a test
// failure.
IConnectionPoint* EventsPoint(IUnknown* object);

// A host's sink written against IDispatch alone: each Progress(Received, Total) it hears calls
// OnProgress(received, total), on the thread that fired it; any other call is refused.
class ProgressCallbackSink final
    : public automation::ComObject<ProgressCallbackSink, automation::AtomicCount<1>,
                                   automation::Answer<IDispatch, IID_IUnknown, IID_IDispatch>> {
 public:
  explicit ProgressCallbackSink(std::function<void(double, double)> onProgress)
      : onProgress_(std::move(onProgress)) {}

  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override;

 private:
  std::function<void(double, double)> onProgress_;
};

// Every test gets an empty registry file of its own (TARNWICK_REGISTRY) and CoInitialize.
class TempRegistryTest : public ::testing::Test {
 protected:
  TempRegistryTest();
  ~TempRegistryTest() override;
  void SetUp() override;

  std::string RegistryFile() const { return temp_.File("registry.reg"); }

  TempDir temp_;
  ServerLibrary server_;

 private:
  ScopedEnvironment registry_;
};

// How the contract suite gets its objects.
enum class Creation { InProcess, ByProgId };
std::string CreationName(const ::testing::TestParamInfo<Creation>& info);

// A temporary registry with libTarnwickHTTP.so registered, and objects made in one of the two
// ways. TearDown checks that the test left no object, lock or class-object reference behind.
class ComponentTest : public TempRegistryTest, public ::testing::WithParamInterface<Creation> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new object's interface iid (one reference), or null with a test failure.
  template <class T>
  T* Create(REFIID iid) {
    void* object = nullptr;
    HRESULT hr = CreateRaw(nullptr, iid, &object);
    EXPECT_EQ(hr, S_OK);
    return static_cast<T*>(object);
  }
  IHttpComp* CreateComp() { return Create<IHttpComp>(kIidIHttpComp); }
  HRESULT CreateRaw(IUnknown* outer, REFIID iid, void** object);
  // The class object, one reference.
  IClassFactory* Factory();
  HRESULT CanUnloadNow();
};

}  // namespace tarnwick::test

/*
 * Loads the test server library and brackets each test with registration, runtime start-up and a
 * final count of live objects. SetUp fills server_, which TearDown reads again. ErrorText stands
 * apart and reads the calling thread's error information.
 */
#include "tests/automation/AutomationFixture.h"

#include <dlfcn.h>

namespace tarnwick::test {

const char* TestServerPath() { return TARNWICK_TEST_SERVER_PATH; }

std::optional<std::string> ErrorText() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the error object off the thread, so a second call gives nullopt until
  // another error is set.
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  automation::Bstr description;
  info->GetDescription(description.Out());
  info->Release();
  return description.Utf8();
}

TestServerEntryPoints LoadTestServer() {
  TestServerEntryPoints entry;
  void* library = ::dlopen(TestServerPath(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << "cannot load the test server: " << ::dlerror();
    return entry;
  }
  entry.RegisterServer = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
  entry.UnregisterServer =
      reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllUnregisterServer"));
  entry.CanUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllCanUnloadNow"));
  entry.LiveObjects = reinterpret_cast<LONG (*)()>(::dlsym(library, kLiveObjectsSymbol));
  EXPECT_TRUE(entry.RegisterServer && entry.UnregisterServer && entry.CanUnloadNow &&
              entry.LiveObjects);
  return entry;
}

void RegisteredServerTest::SetUp() {
  server_ = LoadTestServer();
  ASSERT_NE(server_.RegisterServer, nullptr);
  ASSERT_EQ(server_.RegisterServer(), S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

void RegisteredServerTest::TearDown() {
  CoUninitialize();
  // gtest runs TearDown even after a fatal failure in SetUp, so this pointer can be null. Objects
  // still held by fixture members count as leaked.
  if (server_.LiveObjects) {
    EXPECT_EQ(server_.LiveObjects(), 0) << "objects leaked by the test";
  }
}

}  // namespace tarnwick::test

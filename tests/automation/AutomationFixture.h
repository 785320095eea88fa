// Fixtures of the runtime's tests: a temporary registry per test, and the test server registered
// in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/automation/Automation.h"
#include "tests/automation/TestServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Every test gets an empty registry file of its own (TARNWICK_REGISTRY in a temporary folder).
class TempRegistryTest : public ::testing::Test {
 protected:
  TempRegistryTest() : registry_("TARNWICK_REGISTRY", temp_.File("registry.reg").c_str()) {}

  std::string RegistryFile() const { return temp_.File("registry.reg"); }
  std::string RegistryText() const { return ReadFile(RegistryFile()); }

  // The default value (name null) or a named value; nullopt when missing.
  static std::optional<std::string> Value(const char* key, const char* name = nullptr) {
    char* data = nullptr;
    if (FAILED(TarnwickRegGetValue(key, name, &data))) return std::nullopt;
    std::string text = data;
    TarnwickFreeText(data);
    return text;
  }
  static bool KeyExists(const char* key) { return TarnwickRegKeyExists(key) == S_OK; }

  TempDir temp_;

 private:
  ScopedEnvironment registry_;
};

// The description of the calling thread's error information, or nullopt when there is none.
std::optional<std::string> ErrorText();

// The test server's four entry points, found with dlopen.
struct TestServerEntryPoints {
  HRESULT (*RegisterServer)() = nullptr;
  HRESULT (*UnregisterServer)() = nullptr;
  HRESULT (*CanUnloadNow)() = nullptr;
  LONG (*LiveObjects)() = nullptr;
};

// Loads the test server library (it stays loaded) and returns its entry points.
TestServerEntryPoints LoadTestServer();
const char* TestServerPath();

// A temporary registry with the test server registered and CoInitialize called.
class RegisteredServerTest : public TempRegistryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TestServerEntryPoints server_;
};

}  // namespace tarnwick::test

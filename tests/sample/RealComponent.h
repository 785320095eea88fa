// Support for the Dorvilta tests that run the real libTarnwickHTTP.so through the automation
// runtime: a temporary registry with the component registered in it, and a ComponentAccess that
// writes every wrapper call of the dialog into a log (in the format of FakeComponent) before it
// hands the call to a real HttpCompDriver.
//
// RegisteredComponent belongs to the test's thread. RecordingComponentAccess is used where the
// dialog makes its component calls, on each operation's worker, one operation at a time; the
// log it writes is shared with the fake view, and the dialog orders the two (the worker's entries
// come before the window's thread shows the outcome).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sample/tarnwickhttp/HttpCompDriver.h"
#include "tests/fixtures/TempDir.h"

namespace dorvilta::test {

// Points TARNWICK_REGISTRY at an empty file in a temporary folder for the life of the object
// (the old value comes back after) and registers the built libTarnwickHTTP.so there by calling
// its DllRegisterServer, as tarnwick-register does. Registered() tells whether that worked;
// Failure() says why not. The library stays loaded for the life of the process.
class RegisteredComponent {
 public:
  RegisteredComponent();
  ~RegisteredComponent();
  RegisteredComponent(const RegisteredComponent&) = delete;
  RegisteredComponent& operator=(const RegisteredComponent&) = delete;

  bool Registered() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  // Calls DllUnregisterServer: afterwards no class is registered under Tarnwick.HTTP.1. False
  // when the library was not loaded or the entry point failed.
  bool Unregister();
  // The folder that holds the registry file; tests may put their own files there.
  const tarnwick::test::TempDir& Folder() const { return folder_; }

 private:
  tarnwick::test::TempDir folder_;
  std::optional<std::string> oldRegistry_;
  void* library_ = nullptr;
  std::string failure_;
};

// Whether an object made under progId (the registered component's, by default) knows a member
// called name: GetIDsOfNames of its IDispatch, on a runtime initialised for the span of the
// probe. False when no object can be made. For tests of members a build may not have yet.
bool ComponentHasMember(const std::string& name, const std::string& progId = "Tarnwick.HTTP.1");

// Wraps AutomationComponentAccess. The log gets "InitializeRuntime", "NewDriver", each wrapper
// call as FormatCall writes it ("Bind(\"Tarnwick.HTTP.1\")", "GetHttpFile(\"h\", ...)",
// "SetMakeOffLine(1)"), "Release", "~Driver" and "UninitializeRuntime", in the order the dialog
// makes them. Every call is forwarded to the real wrapper and its result or error handed back.
class RecordingComponentAccess final : public ComponentAccess {
 public:
  // log must outlive the object and every wrapper it hands out.
  explicit RecordingComponentAccess(std::vector<std::string>& log) : log_(log) {}

  void InitializeRuntime() override;
  void UninitializeRuntime() override;
  std::unique_ptr<HttpCompDriverBase> NewDriver() override;

  // After each SetProxyDetails of the dialog, the value the component object then holds, read
  // back from it with GetProxyDetails (not written into the log).
  std::vector<std::string> HeldProxyDetails;

  std::vector<std::string>& Log() { return log_; }

 private:
  std::vector<std::string>& log_;
  AutomationComponentAccess real_;
};

}  // namespace dorvilta::test

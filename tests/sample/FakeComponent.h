// A recording fake of the component side of the dialog: ComponentAccess and wrappers that write
// every call with its arguments into one shared log and answer from scripted values.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sample/tarnwickhttp/HttpCompDriverBase.h"

namespace dorvilta::test {

class FakeComponent : public ComponentAccess {
 public:
  // log is shared with the fake view so that the order of calls and boxes can be checked.
  explicit FakeComponent(std::vector<std::string>& log) : log_(log) {}

  void InitializeRuntime() override { log_.push_back("InitializeRuntime"); }
  void UninitializeRuntime() override { log_.push_back("UninitializeRuntime"); }
  std::unique_ptr<HttpCompDriverBase> NewDriver() override;

  // Scripted answers: the integer or text an operation returns (0 and "" by default), and the
  // operations that raise an automation error instead.
  bool BindSucceeds = true;
  std::map<std::string, int32_t> Integers;
  std::map<std::string, std::string> Texts;
  std::map<std::string, AutomationError> Failures;

  std::vector<std::string>& Log() { return log_; }

 private:
  std::vector<std::string>& log_;
};

// "Name(\"a\", \"b\", 3)" for the log.
std::string FormatCall(const std::string& name, const std::vector<std::string>& texts,
                       std::optional<int32_t> number = std::nullopt);

}  // namespace dorvilta::test

// A recording fake of the component side of the dialog: ComponentAccess and wrappers that write
// every call with its arguments into one shared log and answer from scripted values, report
// scripted progress through the wrapper's listener and, when asked to, have an Abort that stops
// a waiting call as the component's does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sample/tarnwickhttp/HttpCompDriverBase.h"

namespace dorvilta::test {

class FakeComponent : public ComponentAccess {
 public:
  // log is shared with the fake view so that the order of calls and boxes can be checked.
  explicit FakeComponent(std::vector<std::string>& log) : log_(log) {}

  void InitializeRuntime() override { Note("InitializeRuntime", "InitializeRuntime"); }
  void UninitializeRuntime() override { Note("UninitializeRuntime", "UninitializeRuntime"); }
  std::unique_ptr<HttpCompDriverBase> NewDriver() override;

  // Writes entry into the log, then calls OnCall with name.
  void Note(const std::string& entry, const std::string& name) {
    log_.push_back(entry);
    if (OnCall) OnCall(name);
  }

  // Scripted answers: the integer or text an operation returns (0 and "" by default), and the
  // operations that raise an automation error instead.
  bool BindSucceeds = true;
  std::map<std::string, int32_t> Integers;
  std::map<std::string, std::string> Texts;
  std::map<std::string, AutomationError> Failures;
  // The object's ErrorDetail: with a value, GetErrorDetail is logged as "GetErrorDetail()" and
  // answers it (or raises from Failures); without, the object has no such member and
  // GetErrorDetail answers nothing without a log entry, as the wrapper makes no call then.
  std::optional<std::string> ErrorDetail;
  // Called with the name of each logged entry ("InitializeRuntime", "NewDriver", a member's name,
  // "Release", "~Driver", "UninitializeRuntime") on the thread that makes it, after it was
  // logged and before the call answers: a test may hold the call there.
  std::function<void(const std::string&)> OnCall;

  // The progress each member reports, by name: (done, total) pairs given to the wrapper's
  // ListenToProgress listener on the calling thread before the member answers (nothing when no
  // listener was set).
  std::map<std::string, std::vector<std::pair<double, double>>> Progress;
  // With Abortable, MakeCanceller gives a canceller, as for an object that has Abort; without,
  // none. The canceller may be called from any thread: it counts the call (Aborts) and stops
  // the member call that waits for it (WaitForAbort); while none waits it does nothing else.
  bool Abortable = false;
  // Members that, once called and their progress reported, wait until the canceller is called
  // and then answer 48, the component's code for a cancelled call. A guard against a hang: after
  // 30 s without it they answer 0.
  std::set<std::string> WaitForAbort;
  // The calls of every canceller so far, and those that came after their wrapper had released
  // its object (a dialog that left the canceller set too long).
  int Aborts() const;
  int AbortsAfterRelease() const;
  // Waits until a member waits for the canceller; false when none did within 30 s.
  bool WaitUntilWaitingForAbort();

  // For the fake's wrappers.
  // The canceller of a wrapper: released tells whether that wrapper has dropped its object.
  std::function<void()> MakeCanceller(std::shared_ptr<std::atomic<bool>> released);
  // The waiting of a member named in WaitForAbort: true when the canceller stopped it.
  bool WaitForCanceller();

  std::vector<std::string>& Log() { return log_; }

 private:
  std::vector<std::string>& log_;
  mutable std::mutex abortMutex_;
  std::condition_variable abortChanged_;
  bool waitingForAbort_ = false;
  bool aborted_ = false;
  int aborts_ = 0;
  int abortsAfterRelease_ = 0;
};

// Holds the threads that call Hold until Open: a test parks an operation's worker inside a call.
class CallGate {
 public:
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_ > 0;
  }
  // Waits until a thread is held (or was); false when none came within limit (a hang guard).
  bool WaitEntered(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return entered_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// "Name(\"a\", \"b\", 3)" for the log.
std::string FormatCall(const std::string& name, const std::vector<std::string>& texts,
                       std::optional<int32_t> number = std::nullopt);

}  // namespace dorvilta::test

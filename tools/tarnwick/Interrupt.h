// Ctrl-C, SIGTERM or SIGHUP during the call: the signal asks the object to stop, through its
// member named Abort, and the call then returns as the object ends it (a file it was making is
// removed); the program prints its lines as usual and then ends by that same signal
// (EndBySignal), so that the shell sees 128 + the signal (130, 143, 129) and a loop stops.
//
// While a CancelOnInterrupt lives:
// - each of the three signals has a handler that only writes its number into a pipe
//   (async-signal-safe, errno kept). It is installed with SA_RESETHAND: the same signal a second
//   time, while the object is stopping, has the default action and ends the program.
// - the signals are blocked on the calling thread (and so on every thread the object starts
//   while it lives), and open on a watcher thread of its own: the handlers run there, and no
//   system call of the object is interrupted by them.
// - The watcher reads the pipe; at the first signal it records it (Received) and looks Abort up
//   by name (GetIDsOfNames) and invokes it (a method without arguments) on the object, from its
//   own thread while the call runs on the caller's. When the object has no such member, or the
//   call of it fails, the watcher restores the default action and raises the signal again: the
//   program ends by the signal, as it did without the handler.
// A signal that was ignored when the program started (SIGHUP under nohup, SIGINT of a job
// started in the background) stays ignored: nothing is installed for it. The destructor restores
// the actions and the caller's signal mask and ends the watcher; the object must outlive the
// CancelOnInterrupt.
#pragma once

#include <signal.h>

#include <atomic>
#include <iterator>
#include <thread>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

class CancelOnInterrupt {
 public:
  // The signals that cancel the call, in the order they are installed.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  // object: borrowed. member: the name of its cancelling method. Throws std::system_error when
  // the pipe or the thread cannot be made (nothing stays installed then).
  CancelOnInterrupt(IDispatch* object, const char* member);
  ~CancelOnInterrupt();
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

  // Whether any of the signals has a handler installed.
  bool Armed() const { return armed_; }
  // The first of the signals that came while it lived (after the watcher saw it), 0 for none.
  int Received() const { return received_.load(); }

 private:
  void Watch();

  IDispatch* object_;
  const char* member_;
  bool armed_ = false;
  bool installed_[std::size(kSignals)] = {};
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[std::size(kSignals)] {};
  sigset_t handled_{};  // the signals installed (blocked on the caller, open on the watcher)
  sigset_t previousMask_{};
  std::atomic<int> received_{0};
  std::thread watcher_;
};

// Ends the program by signal as its default action does (the exit status a shell sees is
// 128 + signal), after stdout and stderr are flushed: the action is reset and the signal
// unblocked and raised; should it return, _exit(128 + signal).
[[noreturn]] void EndBySignal(int signal);

}  // namespace tarnwick::tools

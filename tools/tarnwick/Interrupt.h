// Ctrl-C during the call: SIGINT asks the object to stop, through its member named Abort, and the
// call then returns as the object ends it (the program prints its lines as usual).
//
// While a CancelOnInterrupt lives:
// - SIGINT's handler only writes one byte into a pipe (async-signal-safe, errno kept). It is
//   installed with SA_RESETHAND: a second Ctrl-C, while the object is stopping, has the default
//   action and ends the program.
// - SIGINT is blocked on the calling thread (and so on every thread the object starts during the
//   call), and open on a watcher thread of its own: the handler runs there, and no system call of
//   the object is interrupted by it.
// - The watcher reads the pipe; at the byte it looks Abort up by name (GetIDsOfNames) and
//   invokes it (a method without arguments) on the object, from its own thread while the call
//   runs on the caller's. When the object has no such member, or the call of it fails, the
//   watcher restores the default action and raises SIGINT again: the program ends by the signal,
//   as it did without the handler.
// A SIGINT that was ignored when the program started (a job started in the background) stays
// ignored: nothing is installed then. The destructor restores SIGINT's action and the caller's
// signal mask and ends the watcher; the object must outlive the CancelOnInterrupt.
#pragma once

#include <signal.h>

#include <thread>

#include "platform/automation/Automation.h"

namespace tarnwick::tools {

class CancelOnInterrupt {
 public:
  // object: borrowed. member: the name of its cancelling method. Throws std::system_error when
  // the pipe or the thread cannot be made (nothing stays installed then).
  CancelOnInterrupt(IDispatch* object, const char* member);
  ~CancelOnInterrupt();
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

  bool Armed() const { return armed_; }

 private:
  void Watch();

  IDispatch* object_;
  const char* member_;
  bool armed_ = false;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  sigset_t previousMask_{};
  std::thread watcher_;
};

}  // namespace tarnwick::tools

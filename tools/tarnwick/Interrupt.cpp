#include "tools/tarnwick/Interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwick::tools {
namespace {

// The pipe's write end while a CancelOnInterrupt is armed (one at a time), -1 otherwise.
volatile sig_atomic_t interruptPipe = -1;

constexpr char kInterrupted = 'i';
constexpr char kDone = 'q';

extern "C" void OnInterrupt(int) {
  const int saved = errno;
  const char byte = kInterrupted;
  const int fd = interruptPipe;
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // A full pipe already holds a byte that the watcher will read.
  }
  errno = saved;
}

// The byte for the watcher, however often write is interrupted.
void Tell(int fd, char byte) {
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

CancelOnInterrupt::CancelOnInterrupt(IDispatch* object, const char* member)
    : object_(object), member_(member) {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN) return;  // ignored since the start: stays so
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the interrupt pipe");
  }
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);

  // Blocked here before the watcher starts; the watcher opens it for itself.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask_);
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw;
  }
  interruptPipe = pipe_[1];
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_);
  armed_ = true;
}

CancelOnInterrupt::~CancelOnInterrupt() {
  if (!armed_) return;
  ::sigaction(SIGINT, &previous_, nullptr);
  interruptPipe = -1;
  Tell(pipe_[1], kDone);
  watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void CancelOnInterrupt::Watch() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  CoInitialize(nullptr);
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kDone) break;
    // Interrupted: the object's member stops the call, or the signal ends the program.
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = TarnwickGetDispid(object_, member_, &id);
    if (SUCCEEDED(hr)) {
      automation::Variant result;
      hr = TarnwickInvokeByDispid(object_, id, DISPATCH_METHOD, nullptr, 0, result.Get(), nullptr,
                                  nullptr);
    }
    if (FAILED(hr)) {
      ::signal(SIGINT, SIG_DFL);
      ::raise(SIGINT);
    }
  }
  CoUninitialize();
}

}  // namespace tarnwick::tools

#include "tools/tarnwick/Interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tarnwick::tools {
namespace {

// The pipe's write end while a CancelOnInterrupt is armed (one at a time), -1 otherwise.
volatile sig_atomic_t interruptPipe = -1;

// The byte that ends the watcher; a signal's byte is its number.
constexpr char kDone = 0;

extern "C" void OnInterrupt(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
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
  bool any = false;
  sigemptyset(&handled_);
  for (std::size_t n = 0; n < std::size(kSignals); ++n) {
    struct sigaction current {};
    if (::sigaction(kSignals[n], nullptr, &current) != 0) continue;
    installed_[n] = current.sa_handler != SIG_IGN;  // ignored since the start: stays so
    if (installed_[n]) sigaddset(&handled_, kSignals[n]);
    any = any || installed_[n];
  }
  if (!any) return;
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make the interrupt pipe");
  }
  ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);

  // Blocked here before the watcher starts; the watcher opens them for itself.
  pthread_sigmask(SIG_BLOCK, &handled_, &previousMask_);
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw;
  }
  interruptPipe = pipe_[1];
  for (std::size_t n = 0; n < std::size(kSignals); ++n) {
    if (!installed_[n]) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(kSignals[n], &action, &previous_[n]);
  }
  armed_ = true;
}

CancelOnInterrupt::~CancelOnInterrupt() {
  if (!armed_) return;
  for (std::size_t n = 0; n < std::size(kSignals); ++n) {
    if (installed_[n]) ::sigaction(kSignals[n], &previous_[n], nullptr);
  }
  interruptPipe = -1;
  Tell(pipe_[1], kDone);
  watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void CancelOnInterrupt::Watch() {
  pthread_sigmask(SIG_UNBLOCK, &handled_, nullptr);
  CoInitialize(nullptr);
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kDone) break;
    const int signal = static_cast<unsigned char>(byte);
    int none = 0;
    received_.compare_exchange_strong(none, signal);
    // The object's member stops the call, or the signal ends the program.
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = TarnwickGetDispid(object_, member_, &id);
    if (SUCCEEDED(hr)) {
      automation::Variant result;
      hr = TarnwickInvokeByDispid(object_, id, DISPATCH_METHOD, nullptr, 0, result.Get(), nullptr,
                                  nullptr);
    }
    if (FAILED(hr)) {
      ::signal(signal, SIG_DFL);
      ::raise(signal);
    }
  }
  CoUninitialize();
}

void EndBySignal(int signal) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace tarnwick::tools

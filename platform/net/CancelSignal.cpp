#include "platform/net/CancelSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarnwick::net {

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelSignal::~CancelSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::Arm() noexcept {
  // A wake-up left over from the operation before (a Cancel that took effect there) must not
  // wake this one's first wait.
  ClearWakeup();
  state_.store(kArmed, std::memory_order_release);
}

bool CancelSignal::Disarm() noexcept {
  const bool cancelled = state_.exchange(kIdle, std::memory_order_acq_rel) == kCancelled;
  // The wake-up of this operation's Cancel is of no use to anyone now (should its write come
  // only after this, Arm or the waits take it).
  if (cancelled) ClearWakeup();
  return cancelled;
}

bool CancelSignal::Cancel() noexcept {
  int expected = kArmed;
  if (!state_.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return false;
  }
  if (fd_ >= 0) {
    const int savedErrno = errno;
    const std::uint64_t one = 1;
    // Cannot block (non-blocking) and cannot overflow (one write per armed operation, and
    // every Arm clears the counter); a failure leaves the flag, which the waits check too.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    errno = savedErrno;
  }
  return true;
}

void CancelSignal::ClearWakeup() const noexcept {
  if (fd_ < 0) return;
  const int savedErrno = errno;
  std::uint64_t count = 0;
  // One read takes the whole counter; EAGAIN when there is none.
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  errno = savedErrno;
}

bool CancelSignal::TakeLateWakeup() const noexcept {
  if (IsCancelled()) return true;
  ClearWakeup();
  if (!IsCancelled()) return false;
  // The Cancel came while the late wake-up was taken: its own may have gone with it, and the
  // other waits need one.
  if (fd_ >= 0) {
    const int savedErrno = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    errno = savedErrno;
  }
  return true;
}

}  // namespace tarnwick::net

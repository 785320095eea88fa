// Cancelling a running network operation from another thread (or from a signal handler).
//
// One CancelSignal belongs to one owner: the thread that runs operations on the streams that
// watch it (StreamSocket::SetCancelSignal, TlsStream::SetCancelSignal). The owner arms the
// signal when an operation starts and disarms it when the operation ends; any other thread may
// call Cancel at any time. An operation may run streams on several threads (a mirror fetching
// its entries at once): their waits may watch the signal all at once, and one Cancel ends
// every one of them; the owner disarms only after they all ended. A Cancel takes effect only while the signal is armed: it then ends
// the wait a stream is blocked in (connect, send, receive, TLS handshake) within moments, and
// every later call of the streams fails at once, until the owner disarms the signal. A Cancel
// while the signal is not armed does nothing at all, so a Cancel that arrives between two
// operations never cancels the next one.
//
// What is guaranteed about the races at the edges of an operation:
//  - A Cancel that returns before Arm starts has no effect on the operation Arm starts.
//  - A Cancel that starts after Arm returned, and before Disarm starts, takes effect: the call
//    returns true, IsCancelled() is true until Disarm, and Disarm returns true.
//  - A Cancel that starts after Disarm returned has no effect, on this operation or the next.
//  - A Cancel that overlaps Arm or Disarm either takes effect on that operation or has no
//    effect; it never reaches the operation after it. (Its wake-up may arrive late; the waits
//    of the streams take a wake-up without IsCancelled() for what it is and go on waiting.)
//  - Once a Cancel took effect, further Cancel calls of the same operation return false and
//    change nothing.
//
// The cancelled calls fail with 10103 (kWsaEcancelled, WSAECANCELLED; see StreamSocket.h).
#pragma once

#include <atomic>

namespace tarnwick::net {

// Not copyable or movable: other threads hold it by address. It must outlive every Cancel call
// and every stream that watches it.
class CancelSignal {
 public:
  // Opens the wake-up descriptor (an eventfd, non-blocking and close-on-exec). Should the
  // system refuse one (no descriptors left), Descriptor() is -1 and the waits that watch this
  // signal look at it every 50 ms instead; everything else behaves the same.
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Owner thread only, when an operation starts: forgets any earlier cancellation and lets
  // Cancel take effect from now on.
  void Arm() noexcept;

  // Owner thread only, when the operation ended: Cancel has no effect from now on. True when a
  // Cancel took effect since Arm (even one that came after the operation's last wait).
  bool Disarm() noexcept;

  // Any thread, any time; async-signal-safe (one atomic operation and one write(2); errno is
  // kept). True when this call cancelled the armed operation; false when the signal is not
  // armed or the operation was cancelled already.
  bool Cancel() noexcept;

  // True from a Cancel that took effect until Disarm.
  bool IsCancelled() const noexcept {
    return state_.load(std::memory_order_acquire) == kCancelled;
  }
  // True between Arm and Disarm, cancelled or not.
  bool IsArmed() const noexcept { return state_.load(std::memory_order_acquire) != kIdle; }

  // The descriptor a wait polls for POLLIN next to its socket: readable once a Cancel took
  // effect (and, rarely, after a late wake-up of an earlier operation: check IsCancelled()).
  // -1 when none could be opened.
  int Descriptor() const noexcept { return fd_; }

  // For waits: takes a wake-up off the descriptor. Call IsCancelled() after it, not before, so
  // that a Cancel landing in between is not missed.
  void ClearWakeup() const noexcept;

  // For a wait whose poll found the descriptor readable, while other waits (on other threads)
  // may watch it too: true when a Cancel took effect, and then the wake-up stays on the
  // descriptor for every other wait until Arm or Disarm; false for a late wake-up of an
  // earlier operation, which is taken off (a Cancel that lands meanwhile is told, and its
  // wake-up put back).
  bool TakeLateWakeup() const noexcept;

  // Arms the signal for the lifetime of the scope (one operation) and disarms it at its end.
  class Scope {
   public:
    explicit Scope(CancelSignal& signal) noexcept : signal_(signal) { signal_.Arm(); }
    ~Scope() { signal_.Disarm(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CancelSignal& signal_;
  };

 private:
  enum State : int { kIdle, kArmed, kCancelled };
  static_assert(std::atomic<int>::is_always_lock_free, "Cancel must be async-signal-safe");

  std::atomic<int> state_{kIdle};
  int fd_ = -1;
};

}  // namespace tarnwick::net

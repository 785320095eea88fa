#include "platform/net/Await.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick::net::detail {
namespace {

// How often a wait looks at the flag of a cancel signal that has no wake-up descriptor.
constexpr int kFlagPollMs = 50;

}  // namespace

long long SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long DeadlineAfter(int limitMs) { return limitMs > 0 ? SteadyNowMs() + limitMs : 0; }

int AwaitReady(int fd, short events, long long deadlineMs, const CancelSignal* cancel) {
  pollfd entries[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  if (cancel && cancel->Descriptor() >= 0) {
    entries[1].fd = cancel->Descriptor();
    count = 2;
  }
  bool flagOnly = cancel && count == 1;
  for (;;) {
    if (cancel && cancel->IsCancelled()) return kWsaEcancelled;
    int timeout = -1;
    if (deadlineMs != 0) {
      long long left = deadlineMs - SteadyNowMs();
      if (left <= 0) return kWsaEtimedout;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    if (flagOnly && (timeout < 0 || timeout > kFlagPollMs)) timeout = kFlagPollMs;
    entries[0].revents = entries[1].revents = 0;
    int n = ::poll(entries, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;  // the checks above decide (a handler may have cancelled)
      return WsaErrorFromErrno(errno);
    }
    if (count == 2 && (entries[1].revents & (POLLERR | POLLNVAL)) != 0) {
      // A descriptor that cannot be polled (never expected): watch the flag instead.
      count = 1;
      flagOnly = true;
      continue;
    }
    if (count == 2 && entries[1].revents != 0) {
      // Cleared before the flag is read: a Cancel in between leaves a fresh wake-up or is
      // seen by the check at the top.
      cancel->ClearWakeup();
      continue;
    }
    if (n > 0) return 0;
    // Timed out: the checks above decide.
  }
}

}  // namespace tarnwick::net::detail

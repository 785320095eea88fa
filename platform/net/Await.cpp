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

namespace {

// The wait of AwaitReady and AwaitAnyReady: entries[0, count) are the sockets' entries, and
// entries[count] is free for the cancel signal's descriptor.
int AwaitEntries(pollfd* entries, nfds_t count, long long deadlineMs, const CancelSignal* cancel) {
  nfds_t total = count;
  if (cancel && cancel->Descriptor() >= 0) {
    entries[count] = {cancel->Descriptor(), POLLIN, 0};
    total = count + 1;
  }
  bool flagOnly = cancel && total == count;
  for (;;) {
    if (cancel && cancel->IsCancelled()) return kWsaEcancelled;
    int timeout = -1;
    if (deadlineMs != 0) {
      long long left = deadlineMs - SteadyNowMs();
      if (left <= 0) return kWsaEtimedout;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    if (flagOnly && (timeout < 0 || timeout > kFlagPollMs)) timeout = kFlagPollMs;
    for (nfds_t i = 0; i < total; ++i) entries[i].revents = 0;
    int n = ::poll(entries, total, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;  // the checks above decide (a handler may have cancelled)
      return WsaErrorFromErrno(errno);
    }
    if (total > count && (entries[count].revents & (POLLERR | POLLNVAL)) != 0) {
      // A descriptor that cannot be polled (never expected): watch the flag instead.
      total = count;
      flagOnly = true;
      continue;
    }
    if (total > count && entries[count].revents != 0) {
      // A Cancel's wake-up stays for the other waits on the signal; a late one of an earlier
      // operation is taken off, and the wait goes on.
      if (cancel->TakeLateWakeup()) return kWsaEcancelled;
      continue;
    }
    if (n > 0) return 0;
    // Timed out: the checks above decide.
  }
}

}  // namespace

int AwaitReady(int fd, short events, long long deadlineMs, const CancelSignal* cancel) {
  pollfd entries[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  return AwaitEntries(entries, 1, deadlineMs, cancel);
}

int AwaitAnyReady(std::vector<pollfd>& entries, long long deadlineMs, const CancelSignal* cancel) {
  const auto count = static_cast<nfds_t>(entries.size());
  entries.push_back({-1, POLLIN, 0});
  const int result = AwaitEntries(entries.data(), count, deadlineMs, cancel);
  entries.pop_back();
  return result;
}

}  // namespace tarnwick::net::detail

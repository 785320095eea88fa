// The one wait of this layer's streams: poll on a socket descriptor, bounded by a deadline and
// ended early by a cancel signal. Used by StreamSocket and TlsStream.
#pragma once

#include <poll.h>

#include <vector>

namespace tarnwick::net {

class CancelSignal;

namespace detail {

// Milliseconds on the steady clock (the deadlines below).
long long SteadyNowMs();

// The deadline of a wait bounded by limitMs that starts now; 0 (no deadline) for no limit.
long long DeadlineAfter(int limitMs);

// Waits until fd reports one of events, or an error or hang-up that the next call on it will
// report. deadlineMs is a SteadyNowMs() value after which the wait fails with 10060
// (WSAETIMEDOUT), or 0 for no limit. With a cancel signal, a Cancel that takes effect before
// or during the wait ends it with 10103 (WSAECANCELLED), which wins over readiness seen at the
// same time. Signals that interrupt poll neither end the wait nor restart its limit. Returns 0
// when ready, else the error number.
int AwaitReady(int fd, short events, long long deadlineMs, const CancelSignal* cancel);

// The same wait on several descriptors at once: until one of entries reports one of its
// events (their revents then tell which), the deadline passes or the cancel signal takes
// effect. entries is left as it came, but for revents.
int AwaitAnyReady(std::vector<pollfd>& entries, long long deadlineMs, const CancelSignal* cancel);

}  // namespace detail
}  // namespace tarnwick::net

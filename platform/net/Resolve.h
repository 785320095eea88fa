// Name resolution bounded by a deadline and ended early by a cancel signal: a resolver that
// waits on a name server that never answers holds a connect no longer than its limit, and an
// Abort ends it within moments.
#pragma once

#include <netdb.h>

#include <string>

namespace tarnwick::net {

class CancelSignal;

namespace detail {

// Resolves host (a name or an address text) and service for hints, as getaddrinfo does.
// deadlineMs is a SteadyNowMs() value (0: none) after which the call fails with 10060
// (WSAETIMEDOUT); with a cancel signal, a Cancel that takes effect before or during the wait
// fails it with 10103 (WSAECANCELLED), within 20 ms. A name that cannot be resolved fails with
// 10022 (WSAEINVAL). Returns 0 with *list set (freed with freeaddrinfo) or the error number
// with *list null. Without a deadline and a cancel signal, the call is a plain getaddrinfo.
// A lookup given up on (time up, cancelled) goes on in the C library's resolver thread until
// the name server answers or the resolver's own timeout ends it; it is then freed by a later
// call.
// When reason is not null, a name that cannot be resolved sets it to the resolver's own words
// (gai_strerror: "Name or service not known"); other failures leave it as it was.
int ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                long long deadlineMs, const CancelSignal* cancel, addrinfo** list,
                std::string* reason = nullptr);

}  // namespace detail
}  // namespace tarnwick::net

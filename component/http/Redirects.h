// Following redirects: which replies send a download on, where the Location value of such a
// reply points (RFC 3986 reference resolution against the address just requested), and
// whether the next address is still the origin of the first request (stored credentials go
// only there). Pure text work with no state; the downloads run the hops themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "component/operations/FailureTexts.h"
#include "component/operations/ResultCode.h"

namespace tarnwick {

// A Location value longer than this is not followed.
inline constexpr std::size_t kMaxLocationSize = 8 * 1024;

// One address a download requests: scheme, server, port and the path with its query.
struct WebAddress {
  bool secure = false;  // "https"
  std::string host;     // a name or an address; an IPv6 literal without its brackets
  std::uint16_t port = 80;
  std::string path;     // begins with "/"; the query ("?...") included, never a fragment

  bool operator==(const WebAddress&) const = default;
};

// The port a scheme uses when an address names none: 443 for "https", 80 for "http".
inline std::uint16_t DefaultPort(bool secure) { return secure ? 443 : 80; }

// The host as a Host line and an address text write it: an IPv6 literal in brackets.
std::string HostForText(std::string_view host);

// The statuses whose reply a download follows: 301, 302, 303, 307 and 308.
bool IsRedirectStatus(int status);

// Why a redirect reply cannot be followed.
enum class RedirectFailure {
  None,
  NoLocation,         // the reply has no Location field, or an empty one
  LocationTooLong,    // longer than kMaxLocationSize
  Malformed,          // not a reference an HTTP address can come from
  UnsupportedScheme,  // an absolute address of another scheme (ftp:, javascript:, data: ...)
};

struct RedirectTarget {
  RedirectFailure failure = RedirectFailure::None;
  WebAddress next;  // the address to request next, when failure is None
  bool ok() const { return failure == RedirectFailure::None; }
};

// The first Location field of a reply's head (its status line and header lines, as the reply
// reader's HeadText holds them), its value trimmed of blanks and tabs; std::nullopt when
// there is none.
std::optional<std::string> LocationField(std::string_view headText);

// Resolves a Location value against the address that was requested (RFC 3986, section 5.2):
// an absolute "http(s)://" address, a scheme-relative "//host/x", an absolute path "/x", a
// relative path "x", "../x", "?q" or an empty reference; dot segments are removed, the
// reference's query is kept and its fragment dropped. User information before a host is
// dropped (it is never sent). std::nullopt for location means the reply had none.
RedirectTarget ResolveRedirect(const WebAddress& current,
                               const std::optional<std::string>& location);

// The failure text of a redirect reply with status that cannot be followed.
std::string RedirectFailureText(RedirectFailure failure, int status);

// True when a and b have the same scheme, host (ignoring ASCII letter case) and port.
bool SameOrigin(const WebAddress& a, const WebAddress& b);

}  // namespace tarnwick

#include "component/http/Redirects.h"

#include "component/http/AddressRules.h"
#include "component/operations/FailureTexts.h"
#include "component/http/HeaderFields.h"

namespace tarnwick {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsSchemeText(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return false;
  for (char c : text) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A registered name: unreserved characters, sub-delimiters and valid %XX escapes, not empty.
bool IsRegisteredName(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!IsAlpha(c) && !IsDigit(c) && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The inside of "[...]": an IPv6 address in its text form (hex digits, ":" and, for an
// embedded IPv4 address, "."); zone identifiers and future address forms are not followed.
bool IsIpv6Text(std::string_view text) {
  if (text.size() < 2 || text.find(':') == std::string_view::npos) return false;
  for (char c : text) {
    if (!IsHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

// Parses an authority ("user@host:port") into host and port; the user information is
// dropped. False when it names no host an HTTP request can go to.
bool ParseAuthority(std::string_view authority, bool secure, std::string& host,
                    std::uint16_t& port) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  const HostPortText split = SplitAuthority(authority);
  if (split.malformed) return false;
  if (split.bracketed) {
    const std::string_view literal = split.name.substr(1, split.name.size() - 2);
    if (!IsIpv6Text(literal)) return false;
    host.assign(literal);
  } else {
    if (!IsRegisteredName(split.name)) return false;
    host.assign(split.name);
  }
  port = DefaultPort(secure);
  // An empty port after the ":" is the scheme's default (RFC 3986, section 3.2.3), and
  // leading zeros are part of a port's digits there.
  std::string_view portText = split.port;
  while (portText.size() > 1 && portText.front() == '0') portText.remove_prefix(1);
  return portText.empty() || ParseDecimalPort(portText, port);
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t end = input.find('/', input.front() == '/' ? 1 : 0);
      output.append(input.substr(0, end));
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

// The parts of a URI reference (RFC 3986, appendix B).
struct Reference {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

Reference SplitReference(std::string_view text) {
  Reference ref;
  if (std::size_t end = text.find_first_of(":/?#");
      end != std::string_view::npos && end > 0 && text[end] == ':') {
    ref.scheme = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = text.find_first_of("/?#");
    ref.authority = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const std::size_t pathEnd = text.find_first_of("?#");
  ref.path = text.substr(0, pathEnd);
  text.remove_prefix(pathEnd == std::string_view::npos ? text.size() : pathEnd);
  if (text.starts_with("?")) {
    const std::size_t end = text.find('#');
    ref.query = text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
  return ref;
}

std::string WithQuery(std::string path, const std::optional<std::string_view>& query) {
  // (Assigned and appended piece by piece: g++ 12 at -O3 reports false overlapping copies
  // for the shorter forms.)
  if (path.empty()) path.assign(1, '/');
  if (query) {
    path += '?';
    path += *query;
  }
  return path;
}

}  // namespace

std::string HostForText(std::string_view host) {
  std::string text;
  if (host.find(':') == std::string_view::npos) return text.assign(host);
  text.reserve(host.size() + 2);
  text += '[';
  text += host;
  text += ']';
  return text;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> LocationField(std::string_view headText) {
  const std::size_t eol = headText.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  for (HeaderField& field : ParseHeaderFields(headText.substr(eol + 1))) {
    if (FieldNameEquals(field.name, "Location")) return std::move(field.value);
  }
  return std::nullopt;
}

RedirectTarget ResolveRedirect(const WebAddress& current,
                               const std::optional<std::string>& location) {
  RedirectTarget target;
  if (!location || location->empty()) {
    target.failure = RedirectFailure::NoLocation;
    return target;
  }
  if (location->size() > kMaxLocationSize) {
    target.failure = RedirectFailure::LocationTooLong;
    return target;
  }
  // Control bytes (NUL, tab, DEL ...) have no place in an address; blanks and bytes from 0x80
  // on are percent-encoded when the request is sent.
  for (char c : *location) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      target.failure = RedirectFailure::Malformed;
      return target;
    }
  }
  const Reference ref = SplitReference(*location);
  WebAddress& next = target.next;
  if (ref.scheme) {
    if (!IsSchemeText(*ref.scheme)) {
      target.failure = RedirectFailure::Malformed;
      return target;
    }
    if (EqualsIgnoringCase(*ref.scheme, "https")) {
      next.secure = true;
    } else if (!EqualsIgnoringCase(*ref.scheme, "http")) {
      target.failure = RedirectFailure::UnsupportedScheme;
      return target;
    }
    // An HTTP address always names its server ("http:x" names none).
    if (!ref.authority) {
      target.failure = RedirectFailure::Malformed;
      return target;
    }
  } else {
    next.secure = current.secure;
  }

  if (ref.authority) {
    if (!ParseAuthority(*ref.authority, next.secure, next.host, next.port)) {
      target.failure = RedirectFailure::Malformed;
      return target;
    }
    next.path = WithQuery(RemoveDotSegments(ref.path), ref.query);
    return target;
  }

  next.host = current.host;
  next.port = current.port;
  const std::string_view basePath =
      std::string_view(current.path).substr(0, current.path.find('?'));
  if (ref.path.empty()) {
    // Only a query, or nothing (a fragment alone): the current path, with the reference's
    // query if it has one, else the current query.
    if (ref.query) {
      next.path = WithQuery(std::string(basePath), ref.query);
    } else {
      next.path = current.path.empty() ? "/" : current.path;
    }
    return target;
  }
  std::string merged;
  if (ref.path.front() == '/') {
    merged = ref.path;
  } else {
    // RFC 3986, section 5.2.3: the reference replaces the last segment of the base path.
    const std::size_t slash = basePath.rfind('/');
    merged = slash == std::string_view::npos ? "/" : std::string(basePath.substr(0, slash + 1));
    merged += ref.path;
  }
  next.path = WithQuery(RemoveDotSegments(merged), ref.query);
  return target;
}

std::string RedirectFailureText(RedirectFailure failure, int status) {
  switch (failure) {
    case RedirectFailure::None:
      break;
    case RedirectFailure::NoLocation:
      return FormatText("The web server answered with status %d without an address to follow.",
                        status);
    case RedirectFailure::LocationTooLong:
      return FormatText(
          "The web server answered with status %d and an address too long to follow.", status);
    case RedirectFailure::Malformed:
      return FormatText(
          "The web server answered with status %d and an address that cannot be followed.",
          status);
    case RedirectFailure::UnsupportedScheme:
      return FormatText(
          "The web server answered with status %d and an address of a scheme that is not "
          "followed.",
          status);
  }
  return std::string();
}

bool SameOrigin(const WebAddress& a, const WebAddress& b) {
  return a.secure == b.secure && a.port == b.port && EqualsIgnoringCase(a.host, b.host);
}

}  // namespace tarnwick

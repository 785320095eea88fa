// Where a redirect sends a download: ResolveRedirect over arbitrary Location values and bases.
//
// Input: three texts separated by NUL bytes (missing ones are empty): a base, the Location
// value, a second base. The first base is the first text resolved against
// "http://example.test/dir/page?q=1" (that address itself when the text cannot be followed), so
// it is an address a download can really be at; the second is the third text as
// a Location resolves it against the first (that first base when it cannot be followed).
// Checked, for a Location that is followed:
// - the next path begins with "/" and holds no fragment, no control byte and no "." or ".."
//   segment; the host holds no control byte and no character that ends an authority;
// - a reference without a scheme keeps the base's scheme, and one without a server (a path, a
//   query, a fragment, nothing) keeps its server and port as well;
// - the next address as text, as a Location, resolves to itself from either base and from
//   itself: resolving twice gives the same;
// - its own path, as a Location against it, resolves to it (unless the path begins with "//",
//   which a reference would read as a server);
// - the same call gives the same answer twice.
// A Location that is not followed: an empty one has none, one past kMaxLocationSize is too
// long, one with a control byte is malformed; and a failure says so for every base.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/http/AddressRules.h"
#include "component/http/Redirects.h"
#include "fuzz/FuzzSupport.h"

namespace tarnwick {
namespace {

// An address as FinalUrl writes it.
std::string AddressText(const WebAddress& a) {
  return AbsoluteAddress(a.secure, HostForText(a.host), a.port, a.path);
}

using fuzz::Printable;

const WebAddress& DefaultBase() {
  static const WebAddress base{false, "example.test", 80, "/dir/page?q=1"};
  return base;
}

std::string Describe(const WebAddress& a) {
  return "\"" + Printable(AddressText(a)) + "\" (host \"" + Printable(a.host) + "\", port " +
         std::to_string(a.port) + ")";
}

std::string Describe(RedirectFailure failure) {
  switch (failure) {
    case RedirectFailure::None:
      return "followed";
    case RedirectFailure::NoLocation:
      return "no location";
    case RedirectFailure::LocationTooLong:
      return "too long";
    case RedirectFailure::Malformed:
      return "malformed";
    case RedirectFailure::UnsupportedScheme:
      return "another scheme";
  }
  return "?";
}

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The reference's scheme as RFC 3986 appendix B reads it: the text before a ":" that comes
// before any "/", "?" or "#".
bool HasScheme(std::string_view location) {
  const std::size_t end = location.find_first_of(":/?#");
  return end != std::string_view::npos && end > 0 && location[end] == ':';
}

// The part of a reference after its scheme names a server when it begins with "//".
bool HasServer(std::string_view location) {
  if (HasScheme(location)) location.remove_prefix(location.find(':') + 1);
  return location.starts_with("//");
}

// What must hold of every address a redirect leads to; empty when it does.
std::string Faults(const WebAddress& next) {
  const std::string& path = next.path;
  if (path.empty() || path.front() != '/') return "the path does not begin with \"/\"";
  if (path.find('#') != std::string::npos) return "the path holds a fragment";
  if (HasControlByte(path)) return "the path holds a control byte";
  const std::string_view segments = std::string_view(path).substr(0, path.find('?'));
  std::size_t start = 1;
  while (start <= segments.size()) {
    std::size_t end = segments.find('/', start);
    if (end == std::string_view::npos) end = segments.size();
    const std::string_view segment = segments.substr(start, end - start);
    if (segment == "." || segment == "..") return "the path holds a dot segment";
    start = end + 1;
  }
  if (next.host.empty()) return "no host";
  if (HasControlByte(next.host) || next.host.find_first_of("/?#@[] ") != std::string::npos) {
    return "the host holds a byte no server name has";
  }
  if (next.port == 0) return "port 0";
  return {};
}

void Check(const WebAddress& base, const WebAddress& other, const std::string& location) {
  const std::string what = "Location \"" + Printable(location) + "\" from " + Describe(base);
  const RedirectTarget target = ResolveRedirect(base, location);
  const RedirectTarget again = ResolveRedirect(base, location);
  FUZZ_CHECK(again.failure == target.failure && again.next == target.next,
             what + ": two calls gave two answers");

  if (!target.ok()) {
    const RedirectFailure expected =
        location.empty()                      ? RedirectFailure::NoLocation
        : location.size() > kMaxLocationSize ? RedirectFailure::LocationTooLong
        : HasControlByte(location)            ? RedirectFailure::Malformed
                                              : target.failure;
    FUZZ_CHECK(target.failure == expected,
               what + ": " + Describe(target.failure) + ", not " + Describe(expected));
    // Whether a Location can be followed does not depend on where the download is.
    const RedirectTarget elsewhere = ResolveRedirect(other, location);
    FUZZ_CHECK(elsewhere.failure == target.failure,
               what + ": " + Describe(target.failure) + " here, " + Describe(elsewhere.failure) +
                   " from " + Describe(other));
    return;
  }
  FUZZ_CHECK(!location.empty() && location.size() <= kMaxLocationSize && !HasControlByte(location),
             what + ": followed");
  const WebAddress& next = target.next;
  const std::string fault = Faults(next);
  FUZZ_CHECK(fault.empty(), what + " gave " + Describe(next) + ": " + fault);

  if (!HasScheme(location)) {
    FUZZ_CHECK(next.secure == base.secure, what + " gave " + Describe(next) + ": another scheme");
    if (!HasServer(location)) {
      FUZZ_CHECK(next.host == base.host && next.port == base.port,
                 what + " gave " + Describe(next) + ": a relative reference left the server");
    }
  }

  const std::string text = AddressText(next);
  for (const WebAddress* from : {&base, &other, &next}) {
    const RedirectTarget itself = ResolveRedirect(*from, text);
    FUZZ_CHECK(itself.ok() && itself.next == next,
               what + " gave " + Describe(next) + ", which from " + Describe(*from) +
                   " resolves to " +
                   (itself.ok() ? Describe(itself.next) : Describe(itself.failure)));
  }
  if (!next.path.starts_with("//")) {
    const RedirectTarget own = ResolveRedirect(next, next.path);
    FUZZ_CHECK(own.ok() && own.next == next,
               what + " gave " + Describe(next) + ", whose own path resolves to " +
                   (own.ok() ? Describe(own.next) : Describe(own.failure)));
  }
}

// The part of text up to its first NUL, and text after it.
std::string_view Field(std::string_view& text) {
  const std::size_t end = text.find('\0');
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return field;
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string baseText(Field(input));
  const std::string location(Field(input));
  const std::string otherText(Field(input));

  const RedirectTarget first = ResolveRedirect(DefaultBase(), baseText);
  const WebAddress& base = first.ok() ? first.next : DefaultBase();
  const RedirectTarget parsed = ResolveRedirect(base, otherText);
  const WebAddress& other = parsed.ok() ? parsed.next : base;
  Check(base, other, location);
  return 0;
}

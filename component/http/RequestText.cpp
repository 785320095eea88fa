/*
 * Turns stored settings and addresses into the pieces of an HTTP request and joins them into a
 * request head. The functions keep no state: they edit the string passed in or return a new value,
 * so an operation calls the ones it needs and fills a Request with the results. RequestHead comes
 * last and writes method, version and lines as they stand; line checks happen earlier, when
 * Request::AddStored or AppendHeaderLine asks IsCompleteHeaderLine.
 */
#include "component/http/RequestText.h"

#include <climits>

#include "component/http/AddressRules.h"

namespace tarnwick {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "%" is missing from the set on purpose: PercentEncodeTarget decides by the two characters after
// it whether it stays.
bool IsTargetChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void StripLeadingWhite(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  text.erase(0, i);
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!IsWhite(c)) return false;
  }
  return true;
}

void DropScheme(std::string& text) {
  if (text.find("http://") != std::string::npos || text.find("HTTP://") != std::string::npos) {
    text.erase(0, 7);
  }
}

void BackslashesToSlashes(std::string& text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
}

void SplitAddress(const std::string& host, const std::string& path, std::string& serverName,
                  std::string& requestPath) {
  std::string address = host;
  // After this the address holds at least one "/", so the find below cannot fail. Host "srv/dav"
  // with path "x" gives "srv/dav/x", split into "srv" and "/dav/x".
  if (path.empty() || path[0] != '/') address += '/';
  address += path;
  std::size_t slash = address.find('/');
  serverName = address.substr(0, slash);
  requestPath = address.substr(slash);
}

std::string RootedPath(std::string_view path) {
  std::string rooted;
  rooted.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') rooted += '/';
  rooted += path;
  return rooted;
}

std::string PercentEncodeTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    // An escape that is already valid passes through, so encoding a result again changes nothing:
    // "a b%20" becomes "a%20b%20", while the cut-off "%4" becomes "%254".
    if (IsTargetChar(c) ||
        (c == '%' && i + 2 < target.size() && IsHex(target[i + 1]) && IsHex(target[i + 2]))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first: 0xE9 gives "%E9". c must be unsigned here, or bytes
      // from 0x80 up could give a negative index.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsCompleteHeaderLine(std::string_view line) {
  // A bare CR LF holds no field: pasted into a request it would end the header block there.
  if (line.size() < 3 || line.substr(line.size() - 2) != "\r\n") return false;
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  return line.substr(0, line.size() - 2).find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

void AppendHeaderLine(std::string& request, std::string_view storedLine) {
  if (IsCompleteHeaderLine(storedLine)) request += storedLine;
}

std::string RequestVersion(std::string_view httpVersion) {
  std::size_t b = 0;
  std::size_t e = httpVersion.size();
  while (b < e && IsWhite(httpVersion[b])) ++b;
  while (e > b && IsWhite(httpVersion[e - 1])) --e;
  std::string_view v = httpVersion.substr(b, e - b);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The exact size of 8 also turns away longer numbers: "HTTP/1.10" falls back to "HTTP/1.1".
  if (v.size() == 8 && v.substr(0, 5) == "HTTP/" && digit(v[5]) && v[6] == '.' && digit(v[7])) {
    return std::string(v);
  }
  return "HTTP/1.1";
}

std::int32_t LeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2147483648, one above INT_MAX, keeps the next multiplication within long long
    // however many digits follow, and still lets a negative number reach INT_MIN: "-99999999999"
    // gives -2147483648, "99999999999" gives 2147483647.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<std::int32_t>(value);
}

ProxyAddress ParseProxyDetails(const std::string& proxyDetails) {
  ProxyAddress proxy;
  const HostPortText split = SplitAuthority(proxyDetails);
  // Without a ":" the whole text is the port.
  const std::string_view portText = split.hasPort ? split.port : split.name;
  if (split.bracketed) {
    // "[v6 literal]:port": the literal without its brackets.
    proxy.host.assign(split.name.substr(1, split.name.size() - 2));
    proxy.bracketed = true;
  } else if (split.hasPort) {
    proxy.host.assign(split.name);
  }
  // A bracketed literal without a port skips this and keeps port 0 with portValid false. Otherwise
  // port gets the lenient reading and portValid the strict one: "proxy:3128x" gives 3128 but is
  // not valid.
  if (split.hasPort || !split.bracketed) {
    proxy.port = LeadingInteger(portText);
    std::uint16_t port = 0;
    proxy.portValid = ParseDecimalPort(portText, port);
  }
  return proxy;
}

std::string RequestHead(const Request& request) {
  const Target& target = request.target;
  const bool tunnel = request.form == Request::Form::Authority;
  std::string head = request.method;
  head += ' ';
  head += tunnel ? target.Authority() : target.RequestTarget();
  head += ' ';
  head += request.version;
  head += "\r\n";
  // Runs one step past the last line so that hostAt equal to lines.size() puts Host after all of
  // them. A larger hostAt would leave the Host line out.
  for (std::size_t i = 0; i <= request.lines.size(); ++i) {
    if (i == request.hostAt) {
      head += "Host: ";
      head += tunnel ? target.Authority() : target.HostLine();
      head += "\r\n";
      // The credentials go to the proxy only: with a plain request in absolute form, and with
      // a CONNECT; a request inside a tunnel reaches the origin.
      if (tunnel || (target.viaProxy && !target.secure)) head += request.proxyCredentials;
    }
    if (i < request.lines.size()) head += request.lines[i];
  }
  head += "\r\n";
  return head;
}

}  // namespace tarnwick

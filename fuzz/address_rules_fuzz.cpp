// The address rules every operation applies to its arguments, over arbitrary texts: white space
// and scheme stripping, backslashes, the split into server name and path, percent-encoding of
// the target, the proxy setting, ports, versions and stored header lines; and the request head
// that the operations build from them.
//
// Input: fields separated by NUL bytes: host, path, proxy details, port text, HTTP version,
// stored header line, failure-text pattern (missing fields are empty).
// Checked:
// - each normaliser does exactly what its contract says (a suffix, the same length, ...);
// - an encoded target holds only the allowed bytes and valid %XX escapes, decodes to what the
//   target decodes to, and encoding it again changes nothing;
// - the proxy host and port, the port suffix, the absolute target and the version are what
//   their contracts derive from the texts;
// - for a server name that may be connected to, the request head is one request line of three
//   parts and complete header lines, ending in the empty line: no text can split it.
#include <arpa/inet.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/RequestText.h"
#include "fuzz/FuzzSupport.h"
#include "platform/net/StreamSocket.h"

namespace tarnwick {
namespace {

using fuzz::Printable;

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
bool IsAllowedTargetByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Every valid %XX as its byte, everything else as it stands, left to right.
std::string Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::int32_t ReferenceLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 10LL * INT_MAX) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

void CheckEncoding(std::string_view target) {
  const std::string encoded = PercentEncodeTarget(target);
  const std::string what =
      "target \"" + Printable(target) + "\" encoded \"" + Printable(encoded) + "\"";
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < encoded.size() && IsHex(encoded[i + 1]) && IsHex(encoded[i + 2]),
                 "a % that begins no escape: " + what);
      i += 2;
      continue;
    }
    FUZZ_CHECK(IsAllowedTargetByte(c), "a byte that needs encoding stayed: " + what);
  }
  FUZZ_CHECK(Decode(encoded) == Decode(target), "the encoding changed the meaning: " + what);
  FUZZ_CHECK(PercentEncodeTarget(encoded) == encoded, "encoding is not idempotent: " + what);
  bool plain = true;
  for (std::size_t i = 0; i < target.size() && plain; ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (c == '%' && i + 2 < target.size() && IsHex(target[i + 1]) && IsHex(target[i + 2])) {
      i += 2;
    } else {
      plain = IsAllowedTargetByte(c);
    }
  }
  FUZZ_CHECK((encoded == target) == plain, "an allowed target was changed: " + what);
}

void CheckRequestHead(const std::string& serverName, const std::string& requestPath,
                      const std::string& proxy, std::int32_t port, const std::string& version,
                      const std::string& stored) {
  // The head of GetHttpFileIntoVar, the operation with the most parts.
  Request get;
  get.method = "GET";
  get.target.host = serverName;
  get.target.port = EffectivePort(false, std::nullopt, port);
  get.target.path = requestPath;
  get.target.viaProxy = !proxy.empty();
  get.version = RequestVersion(version);
  get.AddStored(stored);
  const std::string request = RequestHead(get);
  const std::string target = get.target.RequestTarget();
  in_addr address{};
  const bool connectable = net::IsAcceptableHostText(serverName) ||
                           ::inet_pton(AF_INET, serverName.c_str(), &address) == 1;
  if (!connectable) return;
  const std::string what = "request \"" + Printable(request) + "\"";
  std::vector<std::string_view> lines;
  std::string_view rest = request;
  while (!rest.empty()) {
    std::size_t crlf = rest.find("\r\n");
    FUZZ_CHECK(crlf != std::string_view::npos, "a request that does not end in CR LF: " + what);
    std::string_view line = rest.substr(0, crlf);
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
               "a line with CR, LF or NUL: " + what);
    lines.push_back(line);
    rest.remove_prefix(crlf + 2);
  }
  FUZZ_CHECK(lines.size() >= 3 && lines.back().empty(), "no empty line at the end: " + what);
  // Only the last line is empty: a stored text cannot end the header block early.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    FUZZ_CHECK(!lines[i].empty(), "an empty line inside the header block: " + what);
  }
  std::string_view requestLine = lines[0];
  std::size_t first = requestLine.find(' ');
  std::size_t last = requestLine.rfind(' ');
  FUZZ_CHECK(
      first == 3 && last != first && requestLine.substr(first + 1, last - first - 1) == target,
      "the request line is not three parts: " + what);
  FUZZ_CHECK(target.find_first_of(" \t") == std::string::npos, "a blank in the target: " + what);
  FUZZ_CHECK(lines[1].substr(0, 6) == "Host: ", "the Host line moved: " + what);
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  while (fields.size() < 7) {
    std::size_t nul = input.find('\0');
    fields.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  }
  const std::string& host = fields[0];
  const std::string& path = fields[1];
  const std::string& proxyDetails = fields[2];
  const std::string& portText = fields[3];
  const std::string& version = fields[4];
  const std::string& stored = fields[5];
  const std::string& pattern = fields[6];

  // Normalisers, each against its contract.
  std::string stripped = host;
  StripLeadingWhite(stripped);
  FUZZ_CHECK(stripped.empty() || !IsWhite(stripped[0]), "white space left in front");
  FUZZ_CHECK(host.size() >= stripped.size() &&
                 host.substr(host.size() - stripped.size()) == stripped &&
                 host.substr(0, host.size() - stripped.size()).find_first_not_of(" \t\r\n\v\f") ==
                     std::string::npos,
             "StripLeadingWhite removed more than leading white space");
  std::string schemeless = stripped;
  DropScheme(schemeless);
  const bool hasScheme = stripped.find("http://") != std::string::npos ||
                         stripped.find("HTTP://") != std::string::npos;
  FUZZ_CHECK(schemeless == (hasScheme ? stripped.substr(7) : stripped),
             "DropScheme of \"" + fuzz::Printable(stripped) + "\"");
  std::string slashed = schemeless;
  BackslashesToSlashes(slashed);
  FUZZ_CHECK(slashed.size() == schemeless.size() && slashed.find('\\') == std::string::npos,
             "BackslashesToSlashes");
  for (std::size_t i = 0; i < slashed.size(); ++i) {
    FUZZ_CHECK(slashed[i] == (schemeless[i] == '\\' ? '/' : schemeless[i]),
               "BackslashesToSlashes changed another byte");
  }

  std::string serverName, requestPath;
  SplitAddress(slashed, path, serverName, requestPath);
  FUZZ_CHECK(serverName.find('/') == std::string::npos, "a server name with \"/\"");
  FUZZ_CHECK(!requestPath.empty() && requestPath[0] == '/', "a request path without \"/\"");
  const std::string joined = slashed + (path.empty() || path[0] != '/' ? "/" : "") + path;
  FUZZ_CHECK(serverName + requestPath == joined,
             "SplitAddress lost bytes of \"" + fuzz::Printable(joined) + "\"");

  CheckEncoding(path);
  CheckEncoding(requestPath);

  // Numbers, proxy, port and version.
  const std::int32_t port = LeadingInteger(portText);
  FUZZ_CHECK(port == ReferenceLeadingInteger(portText),
             "LeadingInteger(\"" + fuzz::Printable(portText) + "\") = " + std::to_string(port));
  const ProxyAddress proxy = ParseProxyDetails(proxyDetails);
  // A port is one to five decimal digits whose value lies in 1 to 65535, and nothing else.
  auto isPort = [](std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
  };
  const std::size_t close =
      proxyDetails.starts_with('[') ? proxyDetails.find(']') : std::string::npos;
  if (close != std::string::npos) {
    // "[literal]" or "[literal]:port": the literal without its brackets, and the number after a
    // ":" right behind them (0 without one).
    const std::string_view rest = std::string_view(proxyDetails).substr(close + 1);
    FUZZ_CHECK(proxy.bracketed && proxy.host == proxyDetails.substr(1, close - 1),
               "bracketed proxy host of \"" + fuzz::Printable(proxyDetails) + "\"");
    FUZZ_CHECK(proxy.port == (rest.starts_with(':') ? LeadingInteger(rest.substr(1)) : 0),
               "bracketed proxy port of \"" + fuzz::Printable(proxyDetails) + "\"");
    FUZZ_CHECK(proxy.portValid == (rest.starts_with(':') && isPort(rest.substr(1))),
               "bracketed proxy port validity of \"" + fuzz::Printable(proxyDetails) + "\"");
  } else {
    // "host:port": the host before the first ":" and the number after it; without a ":" no
    // host and the number at the start.
    const std::size_t colon = proxyDetails.find(':');
    FUZZ_CHECK(!proxy.bracketed, "a bracketed proxy without brackets \"" +
                                     fuzz::Printable(proxyDetails) + "\"");
    FUZZ_CHECK(proxy.host == (colon == std::string::npos ? "" : proxyDetails.substr(0, colon)),
               "proxy host of \"" + fuzz::Printable(proxyDetails) + "\"");
    const std::string_view portPart = colon == std::string::npos
                                          ? std::string_view(proxyDetails)
                                          : std::string_view(proxyDetails).substr(colon + 1);
    FUZZ_CHECK(proxy.port == LeadingInteger(portPart),
               "proxy port of \"" + fuzz::Printable(proxyDetails) + "\"");
    FUZZ_CHECK(proxy.portValid == isPort(portPart),
               "proxy port validity of \"" + fuzz::Printable(proxyDetails) + "\"");
  }
  const unsigned low = static_cast<std::uint32_t>(port) & 0xFFFFu;
  Target viaProxy;
  viaProxy.host = serverName;
  viaProxy.port = EffectivePort(false, std::nullopt, port);
  viaProxy.path = requestPath;
  viaProxy.viaProxy = true;
  const std::string suffix = viaProxy.HostLine().substr(serverName.size());
  FUZZ_CHECK(suffix == (low == 80 ? std::string() : ":" + std::to_string(low)),
             "the Host line's port for Port " + std::to_string(port) + ": " + suffix);
  FUZZ_CHECK(viaProxy.RequestTarget() ==
                 "http://" + serverName + suffix + PercentEncodeTarget(requestPath),
             "the absolute target");
  const std::string requestVersion = RequestVersion(version);
  std::string_view trimmed = version;
  while (!trimmed.empty() && IsWhite(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && IsWhite(trimmed.back())) trimmed.remove_suffix(1);
  const bool wellFormed = trimmed.size() == 8 && trimmed.substr(0, 5) == "HTTP/" &&
                          trimmed[5] >= '0' && trimmed[5] <= '9' && trimmed[6] == '.' &&
                          trimmed[7] >= '0' && trimmed[7] <= '9';
  FUZZ_CHECK(requestVersion == (wellFormed ? std::string(trimmed) : std::string("HTTP/1.1")),
             "RequestVersion(\"" + fuzz::Printable(version) + "\") = " + requestVersion);

  // Stored header lines.
  // A field before CR LF (a bare CR LF would end the header block), and no CR, LF or NUL in it.
  const bool complete =
      stored.size() >= 3 && stored.compare(stored.size() - 2, 2, "\r\n") == 0 &&
      stored.substr(0, stored.size() - 2).find_first_of(std::string_view("\r\n\0", 3)) ==
          std::string::npos;
  FUZZ_CHECK(IsCompleteHeaderLine(stored) == complete,
             "IsCompleteHeaderLine(\"" + fuzz::Printable(stored) + "\")");
  std::string request = "X";
  AppendHeaderLine(request, stored);
  FUZZ_CHECK(request == (complete ? "X" + stored : "X"), "AppendHeaderLine");

  // Failure texts: every %s and %d is filled, nothing else changes.
  const std::string filled = FormatText(pattern, host, port);
  std::string expected;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() &&
        (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      expected += pattern[i + 1] == 's' ? host : std::to_string(port);
      ++i;
    } else {
      expected += pattern[i];
    }
  }
  FUZZ_CHECK(filled == expected, "FormatText(\"" + fuzz::Printable(pattern) + "\")");

  CheckRequestHead(serverName, requestPath, std::string(), port, version, stored);
  CheckRequestHead(serverName, requestPath, proxyDetails.empty() ? "proxy:3128" : proxyDetails,
                   port, version, stored);
  return 0;
}

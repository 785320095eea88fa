// Building blocks of request texts shared by every operation: argument normalisation, the
// request target and version, stored header lines, and the proxy setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "component/FailureTexts.h"  // FormatText, for the callers that fill texts

namespace tarnwick {

// Removes leading blanks, tabs, CR, LF, vertical tabs and form feeds. Trailing ones stay.
void StripLeadingWhite(std::string& text);

// True when text is empty or holds only the white space StripLeadingWhite removes.
bool IsBlank(std::string_view text);

// When text contains "http://" anywhere, drops its first seven characters; otherwise, when
// it contains "HTTP://" anywhere, drops its first seven characters.
void DropScheme(std::string& text);

// Replaces every backslash by "/".
void BackslashesToSlashes(std::string& text);

// Joins host and path into the address a request names (an empty path is "/", a path
// without a leading "/" gets one) and splits it again at its first "/": serverName is the
// address before it, requestPath the rest. A host that holds a "/" thus moves its tail into
// the request path.
void SplitAddress(const std::string& host, const std::string& path, std::string& serverName,
                  std::string& requestPath);

// The request target of a path that names a resource from the server's root: path itself
// when it begins with "/", otherwise "/" + path (so "/dav/x" stays "/dav/x", never "//dav/x").
std::string RootedPath(std::string_view path);

// Percent-encodes a request target: every byte other than letters, digits,
// - . _ ~ ! $ & ' ( ) * + , ; = : @ / ? and a "%" that begins a valid %XX becomes %XX.
std::string PercentEncodeTarget(std::string_view target);

// True when line is one complete header line: it holds a field (something before its end),
// ends in CR LF and holds no CR, LF or NUL before that end.
bool IsCompleteHeaderLine(std::string_view line);

// Appends a stored header line to a request, but only while it is one complete header line
// (a bare value that GetHeaders stored, or a value with line breaks of its own, is not sent).
void AppendHeaderLine(std::string& request, std::string_view storedLine);

// The protocol version a GET request line carries: the stored HttpVersion text trimmed of
// white space when it has the form HTTP/digit.digit, "HTTP/1.1" otherwise.
std::string RequestVersion(std::string_view httpVersion);

// The decimal number at the start of text as the C library's atoi reads it: leading white
// space and a sign, digits up to the first other character, 0 without digits; saturates at
// the 32-bit range.
std::int32_t LeadingInteger(std::string_view text);

// The proxy named by ProxyDetails ("host:port"): the host before the first ":" and the
// number at the start of the rest. Without a ":", the host is empty and the port is the
// number at the start of the whole text. "[v6 literal]:port" names an IPv6 proxy: host is
// the literal without its brackets. portValid says whether the port text (the rest, or the
// whole text) is a port as ParseDecimalPort reads one: "3128" is, "75237", "-5", " 3128",
// "3128x" and "" are not, and the connect step refuses those before any network activity.
struct ProxyAddress {
  std::string host;
  std::int32_t port = 0;
  bool bracketed = false;  // written as "[literal]"
  bool portValid = false;
};
ProxyAddress ParseProxyDetails(const std::string& proxyDetails);

// ":P" for the port P = port & 0xFFFF, or nothing when P is 80.
std::string PortSuffix(std::int32_t port);

// The absolute-form target "http://" + server + ":P" + encoded path that a proxy needs.
std::string AbsoluteTarget(std::string_view serverName, std::int32_t port, std::string_view path);

// The request target of path on serverName: percent-encoded on a direct connection (no
// proxyDetails), the absolute form through a proxy.
std::string RequestTarget(std::string_view proxyDetails, std::string_view serverName,
                          std::int32_t port, std::string_view path);

}  // namespace tarnwick

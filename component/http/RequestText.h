// Building blocks of request texts shared by every operation: argument normalisation, the
// request target and version, stored header lines, and the proxy setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/http/AddressRules.h"

#include "component/operations/FailureTexts.h"  // FormatText, for the callers that fill texts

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

// One request as its operation makes it: the method, the target, the version and the
// operation's header lines in its order. The Host line (and, for a request that goes to a
// proxy itself, the call's proxy credentials right after it) goes before lines[hostAt].
struct Request {
  enum class Form {
    Resource,   // the target's request target (origin form, or absolute to a proxy)
    Authority,  // CONNECT: "name:port" as the target and the Host line; credentials always
  };
  std::string method;
  Target target;
  Form form = Form::Resource;
  std::string version = "HTTP/1.1";
  // "Proxy-Authorization: ..." CR LF, or empty (HttpComp::ProxyAuthorization).
  std::string proxyCredentials;
  std::vector<std::string> lines;
  std::size_t hostAt = 0;

  // A header line the operation writes itself (complete, with its CR LF).
  void Add(std::string line) { lines.push_back(std::move(line)); }
  // A stored header line, only while it is one complete header line (AppendHeaderLine).
  void AddStored(std::string_view stored) {
    if (IsCompleteHeaderLine(stored)) lines.emplace_back(stored);
  }
};

// The request head of request up to and including its empty line: the one writer of request
// heads.
std::string RequestHead(const Request& request);

}  // namespace tarnwick

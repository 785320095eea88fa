/*
 * Checks how the pieces of an HTTP request are turned into text, from encoding the path and
 * vetting stored values up to the complete request head. Rows pair an input with its exact
 * expected text, and a failure inside a loop prints that row's input or name. The early tests
 * cover the string helpers one at a time; the last two build Target and Request objects and
 * compare what they render. Each test builds its own values, so none depends on another having
 * run.
 */
#include "component/http/RequestText.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct TextRow {
  std::string in;
  std::string out;
};

// Bytes that could end the request line or start a new one, such as space, CR, LF and NUL, must
// come out as %XX, as must bytes outside ASCII. A percent sign is kept only before two hex digits:
// "%41" stays as it is, while "%zz" becomes "%25zz" and the final "%4" becomes "%254", so a path
// that is already encoded is not encoded twice.
TEST(PercentEncodeTarget, EncodesEverythingThatCouldChangeTheRequest) {
  const TextRow rows[] = {
      {"/a/b.htm?x=1&y=2", "/a/b.htm?x=1&y=2"},
      {"/a b", "/a%20b"},
      {"/a\r\nX-Injected: 1", "/a%0D%0AX-Injected:%201"},
      {std::string("/n\0l", 4), "/n%00l"},
      {"/%41%zz%4", "/%41%25zz%254"},
      {"/\"#<>\\^`{|}", "/%22%23%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/\xc3\xa9", "/%C3%A9"},
      {"/-._~!$&'()*+,;=:@", "/-._~!$&'()*+,;=:@"},
  };
  for (const TextRow& row : rows) EXPECT_EQ(PercentEncodeTarget(row.in), row.out) << row.in;
}

// White space around the version is trimmed before the comparison, which is case-sensitive.
// Everything else falls back to HTTP/1.1, including "HTTP/1.0\r\nX: y", so a stored version cannot
// bring a header line of its own into the request.
TEST(RequestVersion, UsesTheStoredVersionOnlyWhenWellFormed) {
  const TextRow rows[] = {
      {"", "HTTP/1.1"},          {"HTTP/1.0\r\n", "HTTP/1.0"}, {" HTTP/1.0 ", "HTTP/1.0"},
      {"HTTP/1.1", "HTTP/1.1"},  {"HTTP/2", "HTTP/1.1"},       {"http/1.0", "HTTP/1.1"},
      {"HTTP/1.0\r\nX: y", "HTTP/1.1"}, {"Not Found", "HTTP/1.1"}, {"HTTP/1.1 2", "HTTP/1.1"},
  };
  for (const TextRow& row : rows) EXPECT_EQ(RequestVersion(row.in), row.out) << row.in;
}

// A stored value has to end in CR LF and hold no other CR, LF or NUL before that. A value that
// fails is dropped whole, not repaired, and the request stays as it was.
TEST(AppendHeaderLine, PastesOnlyOneCompleteHeaderLine) {
  struct Row {
    std::string stored;
    bool pasted;
  };
  const Row rows[] = {
      {"User-Agent: x\r\n", true},     {"", false},
      {"Not Found", false},            {"text/html", false},
      {"A: 1\r\nB: 2\r\n", false},     {"A: 1\n\r\n", false},
      {std::string("A: \0\r\n", 6), false}, {"A: 1\r", false},
      // A bare CR LF holds no field: it would end the request's header block early.
      {"\r\n", false},
  };
  for (const Row& row : rows) {
    std::string request = "GET / HTTP/1.1\r\n";
    AppendHeaderLine(request, row.stored);
    EXPECT_EQ(request, "GET / HTTP/1.1\r\n" + (row.pasted ? row.stored : std::string()))
        << "stored '" << row.stored << "'";
  }
}

// The port number and its validity are judged separately. " 3128x" still yields 3128 but is not
// valid, and a number too large for int stops at 2147483647. Without a colon the whole text is
// read as the port and the host stays empty. Leading zeros do not mean octal: "075237" is 75237
// and out of range, whereas read as octal it would be 31391 and pass.
TEST(ParseProxyDetails, SplitsAtTheFirstColonAndReadsTheLeadingNumber) {
  struct Row {
    std::string details;
    std::string host;
    int port;
    bool portValid;  // the port text is a decimal number from 1 to 65535, nothing else
  };
  const Row rows[] = {
      {"proxy:8080", "proxy", 8080, true},
      {"10.0.0.1: 3128x", "10.0.0.1", 3128, false},
      {"p:", "p", 0, false},
      {"p:abc", "p", 0, false},
      {"3128", "", 3128, true},
      {"p:-5", "p", -5, false},
      {"p:1:2", "p", 1, false},
      {"p:99999999999", "p", 2147483647, false},
      {"p:1", "p", 1, true},
      {"p:65535", "p", 65535, true},
      {"p:65536", "p", 65536, false},
      {"p:0", "p", 0, false},
      {"p:075237", "p", 75237, false},
      {"p:08080", "p", 8080, true},
      {"p:+8080", "p", 8080, false},
      {"p:8080 ", "p", 8080, false},
  };
  for (const Row& row : rows) {
    ProxyAddress proxy = ParseProxyDetails(row.details);
    EXPECT_EQ(proxy.host, row.host) << row.details;
    EXPECT_EQ(proxy.port, row.port) << row.details;
    EXPECT_EQ(proxy.portValid, row.portValid) << row.details;
  }
}

TEST(IsBlank, HoldsExactlyWhenStrippingLeavesNothing) {
  const std::string rows[] = {"", " ", " \t\r\n\v\f", " x", "x ", std::string("\0", 1), "\xa0"};
  for (const std::string& row : rows) {
    // StripLeadingWhite edits its argument in place, so it works on a copy and the row stays
    // intact for IsBlank and the message.
    std::string stripped = row;
    StripLeadingWhite(stripped);
    EXPECT_EQ(IsBlank(row), stripped.empty()) << "'" << row << "'";
  }
  // The loop only proves that the two functions agree; these fixed answers catch both being wrong
  // in the same way.
  EXPECT_TRUE(IsBlank(" \t"));
  EXPECT_FALSE(IsBlank(" \tx"));
}

TEST(RequestText, NormalisationHelpers) {
  std::string s = " \t\r\n\v\fx y ";
  StripLeadingWhite(s);
  EXPECT_EQ(s, "x y ");
  const TextRow schemes[] = {
      {"http://host/p", "host/p"}, {"HTTP://host", "host"},     {"Http://host", "Http://host"},
      {"ab http://x", "://x"},     {"hostHTTP://", "P://"}, {"host", "host"},
  };
  for (const TextRow& row : schemes) {
    std::string text = row.in;
    DropScheme(text);
    EXPECT_EQ(text, row.out) << row.in;
  }
  EXPECT_EQ(FormatText("Failed to open file(%s), Error code %d occured.", "x.htm", 40),
            "Failed to open file(x.htm), Error code 40 occured.");
}

// The Host line and the URL leave out the port only when it is the scheme's default, 80 for plain
// and 443 for TLS, so TLS on port 80 gives "h:80". The authority names the port in every row. Only
// a plain request through a proxy uses the full URL as its target; TLS through a proxy keeps the
// bare path.
TEST(Target, RendersTheHostLineTheRequestTargetAndTheUrl) {
  struct Row {
    const char* name;
    bool secure;
    std::string host;
    std::uint16_t port;
    bool viaProxy;
    std::string hostLine, requestTarget, url, authority;
  };
  const Row rows[] = {
      {"plain, default port", false, "h", 80, false, "h", "/a%20b", "http://h/a%20b", "h:80"},
      {"plain, own port", false, "h", 81, false, "h:81", "/a%20b", "http://h:81/a%20b", "h:81"},
      {"plain through a proxy", false, "h", 81, true, "h:81", "http://h:81/a%20b",
       "http://h:81/a%20b", "h:81"},
      {"plain through a proxy, port 80", false, "h", 80, true, "h", "http://h/a%20b",
       "http://h/a%20b", "h:80"},
      {"TLS, default port", true, "h", 443, false, "h", "/a%20b", "https://h/a%20b", "h:443"},
      {"TLS, port 80", true, "h", 80, false, "h:80", "/a%20b", "https://h:80/a%20b", "h:80"},
      {"TLS through a tunnel", true, "h", 443, true, "h", "/a%20b", "https://h/a%20b", "h:443"},
      {"IPv6 literal", false, "[::1]", 8080, true, "[::1]:8080", "http://[::1]:8080/a%20b",
       "http://[::1]:8080/a%20b", "[::1]:8080"},
  };
  for (const Row& row : rows) {
    Target target;
    target.secure = row.secure;
    target.host = row.host;
    target.port = row.port;
    // The path is stored unencoded; its space has to become %20 in both the request target and the
    // URL.
    target.path = "/a b";
    target.viaProxy = row.viaProxy;
    EXPECT_EQ(target.HostLine(), row.hostLine) << row.name;
    EXPECT_EQ(target.RequestTarget(), row.requestTarget) << row.name;
    EXPECT_EQ(target.Url(), row.url) << row.name;
    EXPECT_EQ(target.Authority(), row.authority) << row.name;
  }
}

TEST(RequestHead, MethodTargetHostLineCredentialsAndLinesInOrder) {
  Target target;
  target.host = "h";
  // Port 81 is the default of neither scheme, so the Host line reads "h:81" in secure and plain
  // rows alike.
  target.port = 81;
  target.path = "/p";
  struct Row {
    const char* name;
    bool secure;
    bool viaProxy;
    Request::Form form;
    std::size_t hostAt;
    std::string expected;
  };
  const std::string credentials = "Proxy-Authorization: Basic dTpw\r\n";
  const Row rows[] = {
      {"direct", false, false, Request::Form::Resource, 0,
       "M /p HTTP/1.1\r\nHost: h:81\r\nA: 1\r\nB: 2\r\n\r\n"},
      {"plain through the proxy: credentials after Host", false, true, Request::Form::Resource,
       0, "M http://h:81/p HTTP/1.1\r\nHost: h:81\r\n" + credentials + "A: 1\r\nB: 2\r\n\r\n"},
      {"inside a tunnel: none", true, true, Request::Form::Resource, 0,
       "M /p HTTP/1.1\r\nHost: h:81\r\nA: 1\r\nB: 2\r\n\r\n"},
      {"TLS direct: none", true, false, Request::Form::Resource, 0,
       "M /p HTTP/1.1\r\nHost: h:81\r\nA: 1\r\nB: 2\r\n\r\n"},
      {"Host after the first lines", false, false, Request::Form::Resource, 2,
       "M /p HTTP/1.1\r\nA: 1\r\nB: 2\r\nHost: h:81\r\n\r\n"},
      {"CONNECT: authority form, credentials always", true, true, Request::Form::Authority, 0,
       "M h:81 HTTP/1.1\r\nHost: h:81\r\n" + credentials + "A: 1\r\nB: 2\r\n\r\n"},
  };
  for (const Row& row : rows) {
    Request request;
    request.method = "M";
    request.target = target;
    request.target.secure = row.secure;
    request.target.viaProxy = row.viaProxy;
    request.form = row.form;
    // Counts the header lines that go before Host. The rejected value below takes no place in that
    // count: with 2, Host still follows "B: 2".
    request.hostAt = row.hostAt;
    // Set in every row, so the rows that expect no credentials prove that RequestHead withholds
    // them from the origin server.
    request.proxyCredentials = credentials;
    request.Add("A: 1\r\n");
    request.AddStored("bare value");  // not a complete line: not sent
    request.AddStored("B: 2\r\n");
    EXPECT_EQ(RequestHead(request), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

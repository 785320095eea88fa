// Where a redirect goes: Location values resolved against the address just requested, the
// replies that carry none a download can follow, and the origin check for credentials.
#include "component/http/Redirects.h"

#include "component/http/AddressRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace tarnwick {
namespace {

// An address as FinalUrl writes it.
std::string AddressText(const WebAddress& a) {
  return AbsoluteAddress(a.secure, HostForText(a.host), a.port, a.path);
}

WebAddress Http(std::string host, std::string path, std::uint16_t port = 80) {
  return WebAddress{false, std::move(host), port, std::move(path)};
}
WebAddress Https(std::string host, std::string path, std::uint16_t port = 443) {
  return WebAddress{true, std::move(host), port, std::move(path)};
}

struct ResolveRow {
  WebAddress base;
  std::optional<std::string> location;
  RedirectFailure failure;
  WebAddress next;  // when failure is None
};

void CheckRows(const ResolveRow* begin, const ResolveRow* end) {
  for (const ResolveRow* row = begin; row != end; ++row) {
    const std::string name =
        AddressText(row->base) + " + " +
        (row->location ? "\"" + row->location->substr(0, 60) + "\"" : std::string("none"));
    const RedirectTarget target = ResolveRedirect(row->base, row->location);
    EXPECT_EQ(static_cast<int>(target.failure), static_cast<int>(row->failure)) << name;
    if (row->failure == RedirectFailure::None && target.ok()) {
      EXPECT_EQ(AddressText(target.next), AddressText(row->next)) << name;
      EXPECT_EQ(target.next, row->next) << name;
    }
  }
}

constexpr RedirectFailure kOk = RedirectFailure::None;

// The examples of RFC 3986, section 5.4, against its base "http://a/b/c/d;p?q" (the
// empty reference aside: an empty Location is no address to follow).
TEST(Redirects, ResolvesTheReferenceExamplesOfTheStandard) {
  const WebAddress base = Http("a", "/b/c/d;p?q");
  const ResolveRow rows[] = {
      {base, "g", kOk, Http("a", "/b/c/g")},
      {base, "./g", kOk, Http("a", "/b/c/g")},
      {base, "g/", kOk, Http("a", "/b/c/g/")},
      {base, "/g", kOk, Http("a", "/g")},
      {base, "//g", kOk, Http("g", "/")},
      {base, "?y", kOk, Http("a", "/b/c/d;p?y")},
      {base, "g?y", kOk, Http("a", "/b/c/g?y")},
      {base, "#s", kOk, Http("a", "/b/c/d;p?q")},
      {base, "g#s", kOk, Http("a", "/b/c/g")},
      {base, "g?y#s", kOk, Http("a", "/b/c/g?y")},
      {base, ";x", kOk, Http("a", "/b/c/;x")},
      {base, "g;x", kOk, Http("a", "/b/c/g;x")},
      {base, "g;x?y#s", kOk, Http("a", "/b/c/g;x?y")},
      {base, ".", kOk, Http("a", "/b/c/")},
      {base, "./", kOk, Http("a", "/b/c/")},
      {base, "..", kOk, Http("a", "/b/")},
      {base, "../", kOk, Http("a", "/b/")},
      {base, "../g", kOk, Http("a", "/b/g")},
      {base, "../..", kOk, Http("a", "/")},
      {base, "../../", kOk, Http("a", "/")},
      {base, "../../g", kOk, Http("a", "/g")},
      {base, "../../../g", kOk, Http("a", "/g")},
      {base, "../../../../g", kOk, Http("a", "/g")},
      {base, "/./g", kOk, Http("a", "/g")},
      {base, "/../g", kOk, Http("a", "/g")},
      {base, "g.", kOk, Http("a", "/b/c/g.")},
      {base, ".g", kOk, Http("a", "/b/c/.g")},
      {base, "g..", kOk, Http("a", "/b/c/g..")},
      {base, "..g", kOk, Http("a", "/b/c/..g")},
      {base, "./../g", kOk, Http("a", "/b/g")},
      {base, "./g/.", kOk, Http("a", "/b/c/g/")},
      {base, "g/./h", kOk, Http("a", "/b/c/g/h")},
      {base, "g/../h", kOk, Http("a", "/b/c/h")},
      {base, "g;x=1/./y", kOk, Http("a", "/b/c/g;x=1/y")},
      {base, "g;x=1/../y", kOk, Http("a", "/b/c/y")},
      {base, "g?y/./x", kOk, Http("a", "/b/c/g?y/./x")},
      {base, "g?y/../x", kOk, Http("a", "/b/c/g?y/../x")},
      {base, "g#s/./x", kOk, Http("a", "/b/c/g")},
      {base, "g#s/../x", kOk, Http("a", "/b/c/g")},
      {base, "http://a/b/c/g", kOk, Http("a", "/b/c/g")},
      {base, "http://a/b/../g/./h?x#y", kOk, Http("a", "/g/h?x")},
      // Another scheme is not followed; "http:g" (the strict reading) names no server.
      {base, "g:h", RedirectFailure::UnsupportedScheme, {}},
      {base, "http:g", RedirectFailure::Malformed, {}},
  };
  CheckRows(std::begin(rows), std::end(rows));
}

TEST(Redirects, ResolvesEachFormOfLocationAgainstTheCurrentServer) {
  const WebAddress page = Http("127.0.0.1", "/dir/page.htm?x=1", 8080);
  const WebAddress secure = Https("example.org", "/s/t");
  const ResolveRow rows[] = {
      // Absolute addresses: scheme in any case, their own port or the scheme's default.
      {page, "http://other.test/new", kOk, Http("other.test", "/new")},
      {page, "http://127.0.0.1:8081/p?q=2#frag", kOk, Http("127.0.0.1", "/p?q=2", 8081)},
      {page, "HTTPS://Example.ORG", kOk, Https("Example.ORG", "/")},
      {page, "https://example.org:8443/a", kOk, Https("example.org", "/a", 8443)},
      {page, "http://example.org:/a", kOk, Http("example.org", "/a")},
      {page, "http://[::1]:8081/v6", kOk, Http("::1", "/v6", 8081)},
      {page, "http://[2001:db8::7]/", kOk, Http("2001:db8::7", "/")},
      // User information is dropped, never sent anywhere.
      {page, "http://user:secret@example.org/in", kOk, Http("example.org", "/in")},
      // Scheme-relative: the current scheme, the named server and its scheme's port.
      {page, "//cdn.test/lib.js", kOk, Http("cdn.test", "/lib.js")},
      {page, "//cdn.test:9000", kOk, Http("cdn.test", "/", 9000)},
      {secure, "//cdn.test/x", kOk, Https("cdn.test", "/x")},
      // Paths keep the current scheme, server and port.
      {page, "/abs/x.htm", kOk, Http("127.0.0.1", "/abs/x.htm", 8080)},
      {page, "rel.htm", kOk, Http("127.0.0.1", "/dir/rel.htm", 8080)},
      {page, "../up.htm", kOk, Http("127.0.0.1", "/up.htm", 8080)},
      {page, "sub/../../../top?a=b", kOk, Http("127.0.0.1", "/top?a=b", 8080)},
      {page, "?page=2", kOk, Http("127.0.0.1", "/dir/page.htm?page=2", 8080)},
      {secure, "/root", kOk, Https("example.org", "/root")},
      // Blanks and bytes from 0x80 on stay as they are; the request encodes them.
      {page, "/a b/\xC3\xA4.htm", kOk, Http("127.0.0.1", "/a b/\xC3\xA4.htm", 8080)},
      {page, "/%7Euser/", kOk, Http("127.0.0.1", "/%7Euser/", 8080)},
      // Schemes that are not followed.
      {page, "ftp://files.test/x", RedirectFailure::UnsupportedScheme, {}},
      {page, "javascript:alert(1)", RedirectFailure::UnsupportedScheme, {}},
      {page, "data:text/html,<p>hi</p>", RedirectFailure::UnsupportedScheme, {}},
      {page, "JavaScript:void(0)", RedirectFailure::UnsupportedScheme, {}},
      {page, "file:///etc/passwd", RedirectFailure::UnsupportedScheme, {}},
      {page, "mailto:a@b.test", RedirectFailure::UnsupportedScheme, {}},
      // No address, or none a request can go to.
      {page, std::nullopt, RedirectFailure::NoLocation, {}},
      {page, "", RedirectFailure::NoLocation, {}},
      {page, "http://", RedirectFailure::Malformed, {}},
      {page, "http:///x", RedirectFailure::Malformed, {}},
      {page, "https:x", RedirectFailure::Malformed, {}},
      {page, "http://h:0/", RedirectFailure::Malformed, {}},
      {page, "http://h:65536/", RedirectFailure::Malformed, {}},
      {page, "http://h:99999999999999999999/", RedirectFailure::Malformed, {}},
      {page, "http://h:8o/", RedirectFailure::Malformed, {}},
      {page, "http://h:-1/", RedirectFailure::Malformed, {}},
      {page, "http://[zz::1]/", RedirectFailure::Malformed, {}},
      {page, "http://[::1/", RedirectFailure::Malformed, {}},
      {page, "http://[::1]x/", RedirectFailure::Malformed, {}},
      {page, "http://a b/", RedirectFailure::Malformed, {}},
      {page, "http://h%zz/", RedirectFailure::Malformed, {}},
      {page, "//", RedirectFailure::Malformed, {}},
      {page, "1http://h/", RedirectFailure::Malformed, {}},
      {page, std::string("/a\0b", 4), RedirectFailure::Malformed, {}},
      {page, "/a\tb", RedirectFailure::Malformed, {}},
      {page, "/a\x7F", RedirectFailure::Malformed, {}},
  };
  CheckRows(std::begin(rows), std::end(rows));
}

TEST(Redirects, ALocationLongerThanTheBoundIsNotFollowed) {
  const WebAddress page = Http("h", "/p");
  const std::string prefix = "/long/";
  const std::string atBound = prefix + std::string(kMaxLocationSize - prefix.size(), 'x');
  const ResolveRow rows[] = {
      {page, atBound, kOk, Http("h", atBound)},
      {page, atBound + "y", RedirectFailure::LocationTooLong, {}},
      {page, "/" + std::string(10 * 1024, 'a'), RedirectFailure::LocationTooLong, {}},
      {page, "http://" + std::string(10 * 1024, 'h') + "/", RedirectFailure::LocationTooLong, {}},
  };
  CheckRows(std::begin(rows), std::end(rows));
}

TEST(Redirects, FollowsOnlyTheRedirectStatuses) {
  for (int status = 100; status < 600; ++status) {
    const bool followed =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    EXPECT_EQ(IsRedirectStatus(status), followed) << status;
  }
}

TEST(Redirects, FindsTheFirstLocationFieldOfAHead) {
  struct Row {
    const char* name;
    std::string head;
    std::optional<std::string> location;
  };
  const Row rows[] = {
      {"plain", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "/x"},
      {"any letter case, value trimmed", "HTTP/1.1 301 Moved\r\nlOcAtIoN: \t /y \t\r\n\r\n", "/y"},
      {"the first of two wins", "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n",
       "/a"},
      {"a folded value is unfolded",
       "HTTP/1.1 302 Found\r\nLocation: /a\r\n  b\r\nServer: x\r\n\r\n", "/a b"},
      {"an empty value", "HTTP/1.1 302 Found\r\nLocation:\r\n\r\n", ""},
      {"none", "HTTP/1.1 302 Found\r\nContent-Location: /c\r\nX-Location: /d\r\n\r\n",
       std::nullopt},
      {"not in the status line", "HTTP/1.1 302 Location: /s\r\n\r\n", std::nullopt},
      {"nothing after the empty line counts", "HTTP/1.1 302 Found\r\n\r\nLocation: /z\r\n",
       std::nullopt},
      {"a head that stops in its status line", "HTTP/1.1 302 Fo", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LocationField(row.head), row.location) << row.name;
  }
}

TEST(Redirects, TellsTheOriginOfTheFirstRequestFromOthers) {
  struct Row {
    WebAddress a;
    WebAddress b;
    bool same;
  };
  const Row rows[] = {
      {Http("h", "/a"), Http("h", "/b?c"), true},
      {Http("Example.ORG", "/"), Http("example.org", "/x"), true},
      {Http("h", "/"), Http("h", "/", 8080), false},
      {Http("h", "/"), Https("h", "/"), false},
      {Http("h", "/", 443), Https("h", "/"), false},
      {Http("h", "/"), Http("h2", "/"), false},
      {Http("h", "/"), Http("h.", "/"), false},
      {Http("127.0.0.1", "/"), Http("localhost", "/"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameOrigin(row.a, row.b), row.same) << AddressText(row.a) << " " << AddressText(row.b);
    EXPECT_EQ(SameOrigin(row.b, row.a), row.same) << AddressText(row.b) << " " << AddressText(row.a);
  }
}

TEST(Redirects, ReadsAbsoluteLocationsWhateverTheAddressBefore) {
  struct Row {
    std::string text;
    std::optional<WebAddress> address;  // std::nullopt: not followed
    std::string written;                // as FinalUrl then writes it
  };
  const Row rows[] = {
      {"http://h/p?q", Http("h", "/p?q"), "http://h/p?q"},
      {"HTTP://h:80", Http("h", "/"), "http://h/"},
      {"http://h:8080/x#f", Http("h", "/x", 8080), "http://h:8080/x"},
      {"http://h:008080/x", Http("h", "/x", 8080), "http://h:8080/x"},
      {"http://h:/x", Http("h", "/x"), "http://h/x"},
      {"https://h/", Https("h", "/"), "https://h/"},
      {"https://h:443/a", Https("h", "/a"), "https://h/a"},
      {"https://h:80/a", Https("h", "/a", 80), "https://h:80/a"},
      {"hTtPs://example.org:8443/x", Https("example.org", "/x", 8443),
       "https://example.org:8443/x"},
      {"http://[::1]:8081/v", Http("::1", "/v", 8081), "http://[::1]:8081/v"},
      {"https://[::1]", Https("::1", "/"), "https://[::1]/"},
      {"ftp://h/", std::nullopt, ""},
      {"http://h:x/", std::nullopt, ""},
      {"http://h:0/", std::nullopt, ""},
      {"http://h:65536/", std::nullopt, ""},
      {"http://[::1/", std::nullopt, ""},
      {"http://[::1]x/", std::nullopt, ""},
      {"http:///x", std::nullopt, ""},
  };
  const WebAddress bases[] = {Http("base", "/dir/page"), Https("other", "/", 8443)};
  for (const WebAddress& base : bases) {
    for (const Row& row : rows) {
      const RedirectTarget target = ResolveRedirect(base, row.text);
      EXPECT_EQ(target.ok(), row.address.has_value()) << row.text;
      if (!target.ok() || !row.address) continue;
      EXPECT_EQ(target.next, *row.address) << row.text;
      EXPECT_EQ(AddressText(target.next), row.written) << row.text;
    }
  }
}

TEST(Redirects, EachFailureHasItsOwnText) {
  const RedirectFailure failures[] = {RedirectFailure::NoLocation,
                                      RedirectFailure::LocationTooLong, RedirectFailure::Malformed,
                                      RedirectFailure::UnsupportedScheme};
  std::set<std::string> texts;
  for (RedirectFailure failure : failures) {
    const std::string text = RedirectFailureText(failure, 302);
    EXPECT_NE(text.find("302"), std::string::npos) << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(failures));
  EXPECT_EQ(RedirectFailureText(RedirectFailure::None, 302), "");
}

}  // namespace
}  // namespace tarnwick

// Reference resolution of the complete-page mirror: RFC 3986 section 5 and the mirror's
// reading of found references as fetch addresses.
#include "component/mirror/UrlResolution.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::mirror {
namespace {

// Checks URL resolution at two levels, with tables of inputs and expected strings. ResolveUrl and
// RemoveDotSegments work on text alone and are held to the RFC's letter. ResolveForFetch is more
// lenient in what it reads and stricter in what it returns: a usable address, or no value for a
// reference that is not to be fetched. DocumentBase supplies the base for it, so the last test
// runs the two in sequence. This pair of strings serves the two RFC tables, while the later tests
// declare rows with a base and a name.
struct Row {
  const char* reference;
  const char* resolved;
};

// RFC 3986 5.4.1 and 5.4.2, against the base URI of section 5.4.
TEST(ResolveUrl, TheExamplesOfRfc3986) {
  // The last segment "d;p" gives way to a relative path: "../g" is merged to /b/c/../g and reduced
  // to /b/g.
  const char* base = "http://a/b/c/d;p?q";
  // The base's query survives only when the reference has neither path nor query: "" and "#s" keep
  // ?q, "?y" replaces it, and "g" drops it.
  const Row normal[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  // Surplus ".." segments stop at the root, and dots inside a query or fragment are left alone.
  // "http:g" stays as it is because a reference with a scheme is absolute here; ResolveForFetch
  // reads the same text as relative.
  const Row abnormal[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const Row& row : normal) {
    EXPECT_EQ(ResolveUrl(base, row.reference), row.resolved) << "5.4.1 \"" << row.reference << '"';
  }
  for (const Row& row : abnormal) {
    EXPECT_EQ(ResolveUrl(base, row.reference), row.resolved) << "5.4.2 \"" << row.reference << '"';
  }
}

TEST(RemoveDotSegments, TheRfcsWorkedExamplesAndLongPaths) {
  // The "." goes, then the two ".." take away c and b, which leaves /a/g.
  EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
  EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
  EXPECT_EQ(RemoveDotSegments("/.."), "/");
  // Without a leading slash there is no root to keep, so nothing remains, unlike "/.." just above.
  EXPECT_EQ(RemoveDotSegments("../.."), "");
  // 200000 segments and as many ".." to undo them, about a megabyte of path. An implementation
  // that moved the rest of the string at each step would show here as a very long run.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "/a";
  for (int i = 0; i < 200000; ++i) deep += "/..";
  EXPECT_EQ(RemoveDotSegments(deep + "/x"), "/x");
}

TEST(ResolveForFetch, AddressesAsABrowserReadsThem) {
  struct FetchRow {
    const char* name;
    const char* base;
    std::string reference;
    // One empty string stands for every refusal, so a row can't tell why a reference was turned
    // down; its name says that.
    const char* address;  // FetchAddress::Url(); empty: not fetched
  };
  const FetchRow rows[] = {
      {"directory base with a slash", "http://h/dir/", "../img/a.png", "http://h/img/a.png"},
      {"directory base without a slash", "http://h/dir", "../img/a.png", "http://h/img/a.png"},
      {"page in a directory", "http://h/dir/index.html", "../img/a.png", "http://h/img/a.png"},
      {"below a directory base", "http://h/dir/", "img/a.png", "http://h/dir/img/a.png"},
      {"too many ..", "http://h/a.html", "../../../x.png", "http://h/x.png"},
      {"the fragment is dropped", "http://h/dir/", "a.png#part", "http://h/dir/a.png"},
      {"the query stays", "http://h/p.html?old", "?v=3", "http://h/p.html?v=3"},
      {"other host and port", "http://h/", "//other.example:8080/x.png",
       "http://other.example:8080/x.png"},
      {"scheme and host in capitals", "http://h/", "HTTPS://Other.Example/X.png",
       "https://other.example/X.png"},
      {"the default port is not written", "https://h/", "https://h:443/x", "https://h/x"},
      {"empty port", "http://h/", "http://h:/x", "http://h/x"},
      {"IPv6 literal", "http://h/", "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"the base's scheme without //", "http://a/b/c/d", "http:g", "http://a/b/c/g"},
      {"white space around, tabs and line ends inside", "http://h/d/", " \n a\tb\n.png \t ",
       "http://h/d/ab.png"},
      {"blanks and non-ASCII percent-encoded", "http://h/d/", "a b/caf\xC3\xA9.png?q=a b",
       "http://h/d/a%20b/caf%C3%A9.png?q=a%20b"},
      {"backslashes before the query", "http://h/d/e/", "..\\img\\a.png?x=\\",
       "http://h/d/img/a.png?x=\\"},
      {"an existing percent escape stays", "http://h/", "a%20b.png", "http://h/a%20b.png"},
      {"data:", "http://h/", "data:image/png;base64,AAAA", ""},
      {"javascript:", "http://h/", "JavaScript:alert(1)", ""},
      {"mailto:", "http://h/", "mailto:a@b.example", ""},
      {"another scheme", "http://h/", "ftp://h/x.png", ""},
      {"a fragment alone", "http://h/p.html", "#top", ""},
      {"empty", "http://h/p.html", "", ""},
      {"white space alone", "http://h/p.html", " \t\n", ""},
      {"a user name in the authority", "http://h/", "http://user:pw@h/x.png", ""},
      {"a port past 65535", "http://h/", "http://h:65536/x", ""},
      {"port 0", "http://h/", "http://h:0/x", ""},
      {"a port with letters", "http://h/", "http://h:8o/x", ""},
      {"a blank in the host", "http://h/", "http://ho st/x", ""},
      {"no host", "http://h/", "http:///x", ""},
      {"a base that is no http URL", "file:///tmp/p.html", "a.png", ""},
  };
  for (const FetchRow& row : rows) {
    const std::optional<FetchAddress> address = ResolveForFetch(row.base, row.reference);
    EXPECT_EQ(address ? address->Url() : std::string(), row.address) << row.name;
  }
  // Looks at the fields themselves, since Url() alone wouldn't show how the address is divided.
  // The scheme comes from the base, the host is lowered, and the target is path plus query without
  // the fragment.
  const std::optional<FetchAddress> parts = ResolveForFetch("http://h/", "//Other:81/a/b?c#d");
  // The lines below dereference the optional, so an empty one has to end the test here.
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "http");
  EXPECT_EQ(parts->host, "other");
  EXPECT_EQ(parts->port, 81);
  EXPECT_EQ(parts->target, "/a/b?c");
}

TEST(DocumentBase, TheFirstBaseHrefAgainstThePageAddress) {
  struct BaseRow {
    const char* name;
    const char* page;
    // Empty when the page has no base; the page's own address then serves.
    const char* baseHref;
    const char* reference;
    const char* address;
  };
  // A base that names a file counts by its directory: /b/c.html with ../i.png goes from /b/ up to
  // /i.png. A javascript: base leaves the page's address in force instead of making every
  // reference fail.
  const BaseRow rows[] = {
      {"no base", "http://h/a/p.html", "", "i.png", "http://h/a/i.png"},
      {"a relative base", "http://h/a/p.html", "/dir/", "i.png", "http://h/dir/i.png"},
      {"a base on another host", "http://h/a/p.html", "http://cdn.example/x/", "i.png",
       "http://cdn.example/x/i.png"},
      {"a base that names a file", "http://h/a/p.html", "/b/c.html", "../i.png", "http://h/i.png"},
      {"a javascript: base is passed over", "http://h/a/p.html", "javascript:x", "i.png",
       "http://h/a/i.png"},
  };
  for (const BaseRow& row : rows) {
    // The reference is resolved against DocumentBase's result and not against the page, which is
    // the order a caller has to keep.
    const std::optional<FetchAddress> address =
        ResolveForFetch(DocumentBase(row.page, row.baseHref), row.reference);
    EXPECT_EQ(address ? address->Url() : std::string(), row.address) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick::mirror

// The object's initial state and its property accessors.
#include "component/operations/HttpComp.h"

#include <gtest/gtest.h>

#include "component/support/Base64.h"
#include "tests/component/OperationTestSupport.h"

namespace tarnwick {
namespace {

TEST(HttpCompState, NewObjectHasItsInitialValues) {
  HttpComp comp;
  EXPECT_EQ(comp.GetPort(), 80);
  EXPECT_EQ(comp.GetAllowRedirect(), 1);
  EXPECT_EQ(comp.GetImageToFile(), 0);
  EXPECT_EQ(test::Peer(comp).TextMode, 1);
  EXPECT_EQ(comp.GetContentLength(), 0);
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 0);
  EXPECT_EQ(test::Peer(comp).KeepInMemory, 0);
  EXPECT_FALSE(test::Peer(comp).Socket.IsOpen());
  const std::string strings[] = {
      comp.GetShowErrorMessage(), comp.GetAllow(),           comp.GetContentType(),
      comp.GetExpires(),          comp.GetDate(),            comp.GetTransferEncoding(),
      comp.GetKeepAlive(),        comp.GetConnection(),      comp.GetContentHeader(),
      comp.GetServerType(),       comp.GetPragma(),          comp.GetTitle(),
      comp.GetContentLanguage(),  comp.GetCacheControl(),    comp.GetMIMEVersion(),
      comp.GetLastModified(),     comp.GetReplyTo(),         comp.GetProxyDetails(),
      comp.GetAcceptEncoding(),   comp.GetAcceptLanguage(),  comp.GetUserAgent(),
      comp.GetHttpVersion(),      comp.GetAuthorization()};
  for (std::size_t i = 0; i < std::size(strings); ++i) EXPECT_EQ(strings[i], "") << "property #" << i;
}

TEST(HttpCompAccessors, HeaderLineSettersStoreWholeLines) {
  HttpComp comp;
  comp.PutUserAgent("Tester/2");
  EXPECT_EQ(comp.GetUserAgent(), "User-Agent: Tester/2\r\n");
  comp.PutAcceptEncoding("");
  EXPECT_EQ(comp.GetAcceptEncoding(), "Accept-Encoding: \r\n");
  comp.PutAcceptLanguage("de, en");
  EXPECT_EQ(comp.GetAcceptLanguage(), "Accept-Language: de, en\r\n");
  comp.PutHttpVersion("HTTP/1.0");
  EXPECT_EQ(comp.GetHttpVersion(), "HTTP/1.0\r\n");
  // Values are neither trimmed nor checked.
  comp.PutUserAgent("  a\r\nb ");
  EXPECT_EQ(comp.GetUserAgent(), "User-Agent:   a\r\nb \r\n");
}

TEST(HttpCompAccessors, ConnectionPutWritesTheAcceptLanguageLine) {
  HttpComp comp;
  test::Peer(comp).Connection = "keep-alive";  // as a reply left it
  comp.PutConnection("fr");
  EXPECT_EQ(comp.GetAcceptLanguage(), "Accept-Language: fr\r\n");
  EXPECT_EQ(comp.GetConnection(), "keep-alive");
}

TEST(HttpCompAccessors, ImageToFileIsStoredInvertedInTextMode) {
  struct Row {
    int put;
    int textMode;
    int readBack;
  };
  const Row rows[] = {{1, 0, 1}, {0, 1, 0}, {-1, 0, 1}, {7, 0, 1}};
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutImageToFile(row.put);
    EXPECT_EQ(test::Peer(comp).TextMode, row.textMode) << "put " << row.put;
    EXPECT_EQ(comp.GetImageToFile(), row.readBack) << "put " << row.put;
  }
}

TEST(HttpCompAccessors, PlainSettersStoreValuesUnchanged) {
  HttpComp comp;
  for (int port : {0, -1, 65616, 8080}) {
    comp.PutPort(port);
    EXPECT_EQ(comp.GetPort(), port);
  }
  comp.PutAllowRedirect(0);
  EXPECT_EQ(comp.GetAllowRedirect(), 0);
  comp.PutProxyDetails("not a proxy at all");
  EXPECT_EQ(comp.GetProxyDetails(), "not a proxy at all");
  comp.PutMakeOffLine(5);
  EXPECT_EQ(test::Peer(comp).MakeOffLine, 5);
}

TEST(HttpCompAccessors, AuthorizationStoresABasicLineOfTheNewTextOnly) {
  HttpComp comp;
  comp.PutAuthorization("Aladdin:open sesame");
  EXPECT_EQ(comp.GetAuthorization(), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  comp.PutAuthorization("");
  EXPECT_EQ(comp.GetAuthorization(), "Authorization: Basic \r\n");
  comp.PutAuthorization("u:p");
  EXPECT_EQ(comp.GetAuthorization(), "Authorization: Basic dTpw\r\n");
}

TEST(HttpCompProxyCredentials, EachOperationStartsWithItsOwnCredentialsLine) {
  HttpComp comp;
  comp.BeginOperation("Aladdin", "open sesame");
  EXPECT_EQ(test::Peer(comp).ProxyAuthorization,
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  // The next operation's empty user name leaves nothing of the last one's.
  comp.BeginOperation("", "open sesame");
  EXPECT_EQ(test::Peer(comp).ProxyAuthorization, "");
  comp.BeginOperation("u", "");
  EXPECT_EQ(test::Peer(comp).ProxyAuthorization, "Proxy-Authorization: Basic dTo=\r\n");
  comp.BeginOperation();
  EXPECT_EQ(test::Peer(comp).ProxyAuthorization, "");
}

TEST(HttpCompProxyCredentials, OnlyAPlainRequestToTheProxyCarriesThem) {
  struct Row {
    const char* name;
    bool secure;
    bool viaProxy;
    bool carries;
  };
  const Row rows[] = {
      {"plain HTTP through the proxy", false, true, true},
      {"plain HTTP direct", false, false, false},
      // Inside a tunnel the request reaches the origin; the CONNECT carries the credentials.
      {"TLS through the proxy", true, true, false},
      {"TLS direct", true, false, false},
  };
  HttpComp comp;
  comp.BeginOperation("u", "p");
  for (const Row& row : rows) {
    Target target;
    target.secure = row.secure;
    target.host = "example.test";
    target.viaProxy = row.viaProxy;
    const std::string head = RequestHead(comp.NewRequest("GET", target));
    EXPECT_EQ(head.find("Proxy-Authorization: Basic dTpw\r\n") != std::string::npos,
              row.carries)
        << row.name;
  }
}

TEST(Base64, EncodesByTheStandardAlphabetWithPadding) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const Row& row : rows) EXPECT_EQ(EncodeBase64(row.in), row.out) << "input '" << row.in << "'";
}

}  // namespace
}  // namespace tarnwick

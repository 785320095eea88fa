// The connect step of "https://" addresses, CONNECT tunnels and time limits, on in-memory
// connections where they show the decisions (which connections are secure, to which server
// name; the CONNECT bytes; a refused tunnel) and on scripted loopback servers where the socket
// itself is the point (its limits, a server that never answers, a handshake that never ends).
// The TLS stream itself is tested in the platform layer and against nginx.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/http/Connect.h"
#include "component/operations/FailureTexts.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptedServer;
using test::ScriptedStream;
using test::TempDir;

// What GetHttpFileIntoString and GetHttpFileIntoVar report for their null string and failure
// variant.
constexpr int kNoValue = -1;

// One operation, called with host text and "/p"; returns its result (kNoValue for the null
// string or failure variant, 0 for their success).
struct Operation {
  const char* name;
  std::function<int(HttpComp&, const TempDir&, const std::string& host)> call;
  const char* method;  // the first word of its request
  // How it reports a connection to the server that cannot be made (%d: the code).
  const char* connectServerText;
  const char* connectProxyText;
};

std::vector<Operation> EveryOperation() {
  const char* server = "Failed to connect to the remote server, Error code %d occured.";
  const char* proxy = "Failed to connect to the proxy server, Error code %d occured.";
  return {
      {"GetHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         return c.GetHttpFile(h, "/p", d.File("page.htm"), "", "");
       },
       "GET", server, proxy},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.GetHttpFileIntoString(h, "/p", "", "") ? 0 : kNoValue;
       },
       "GET", server, proxy},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const TempDir&, const std::string& h) {
         return c.GetHttpFileIntoVar(h, "/p", "", "") ? 0 : kNoValue;
       },
       "GET", "Failed to connect to the remote webserver.", "Failed to connect to the proxy server."},
      {"PutHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         test::WriteFile(d.File("up.txt"), "abc");
         return c.PutHttpFile(h, d.File("up.txt"), "/p", "", "");
       },
       "PUT", server, proxy},
      {"PostHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h) {
         return c.PostHttpFile(h, "/p", d.File("reply.txt"), "xy", "", "");
       },
       "POST", server, proxy},
      {"GetHeaders",
       [](HttpComp& c, const TempDir&, const std::string& h) { return c.GetHeaders(h, "/p", "", ""); },
       "HEAD", server, proxy},
      {"DeleteFile",
       [](HttpComp& c, const TempDir&, const std::string& h) { return c.DeleteFile(h, "/p", "", ""); },
       "DELETE", server, proxy},
  };
}

// The code an operation's caller sees for code: kNoValue for the downloads into memory.
int AsSeenBy(const Operation& op, int code) {
  return std::string(op.name).starts_with("GetHttpFileInto") ? kNoValue : code;
}

// Serves every connection with one script, whatever host and port it asks for, and records
// each target asked for.
class AnyHost {
 public:
  AnyHost(HttpComp& comp, Script script) : comp_(comp), script_(std::move(script)) {
    comp_.SetConnector([this](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
      targets_.push_back(target);
      streams_.push_back(std::make_unique<ScriptedStream>(script_));
      return streams_.back().get();
    });
  }
  ~AnyHost() { comp_.SetConnector(nullptr); }
  AnyHost(const AnyHost&) = delete;
  AnyHost& operator=(const AnyHost&) = delete;

  const std::vector<ConnectTarget>& Targets() const { return targets_; }

 private:
  HttpComp& comp_;
  Script script_;
  std::vector<ConnectTarget> targets_;
  std::deque<std::unique_ptr<ScriptedStream>> streams_;
};

// ---- Which connections speak TLS, to which name.

// An "https://" address asks for a secure connection to its host name (an IPv6 literal in
// brackets, as requests write it) at its own port, else 443 while Port is 80, else Port; a
// plain one for none. The in-memory stream stands for the TLS connection and carries the
// request as it is.
TEST(SecureConnect, TheConnectorIsToldTheSchemeAndTheServerNameOfEachConnection) {
  struct Row {
    const char* host;
    std::int32_t port;
    ConnectTarget expected;
  };
  const Row rows[] = {
      {"https://origin.test", 80, {"origin.test", 443, false, true, "origin.test"}},
      {"HTTPS://origin.test:8443", 80, {"origin.test", 8443, false, true, "origin.test"}},
      {"https://origin.test", 8443, {"origin.test", 8443, false, true, "origin.test"}},
      {"https://[::1]:9443", 80, {"::1", 9443, false, true, "[::1]"}},
      {"https://127.0.0.1", 80, {"127.0.0.1", 443, false, true, "127.0.0.1"}},
      {"http://origin.test", 80, {"origin.test", 80, false, false, ""}},
      {"origin.test:8080", 80, {"origin.test", 8080, false, false, ""}},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Row& row : rows) {
      const std::string name = std::string(op.name) + "(" + row.host + ")";
      TempDir dir;
      HttpComp comp;
      comp.PutPort(row.port);
      AnyHost server(comp, Script().Send(HttpReply(200, {}, "ok")));
      EXPECT_EQ(op.call(comp, dir, row.host), 0) << name << ": " << comp.GetShowErrorMessage();
      ASSERT_EQ(server.Targets().size(), 1u) << name;
      const ConnectTarget& asked = server.Targets()[0];
      EXPECT_EQ(asked.host, row.expected.host) << name;
      EXPECT_EQ(asked.port, row.expected.port) << name;
      EXPECT_FALSE(asked.viaProxy) << name;
      EXPECT_EQ(asked.secure, row.expected.secure) << name;
      EXPECT_EQ(asked.serverName, row.expected.serverName) << name;
      EXPECT_EQ(comp.GetFinalUrl().rfind(row.expected.secure ? "https://" : "http://", 0), 0u)
          << name << ": " << comp.GetFinalUrl();
    }
  }
}

// ---- CONNECT tunnels through a scripted proxy.

// The proxy gets "CONNECT name:port" with its Host line (and no credentials when the call has
// none); after its 2xx answer the operation's own request follows in origin form on the same
// stream. The answer and the origin's reply arrive in one piece: a reader that took more than
// the answer's head would lose the reply.
TEST(SecureConnect, ThroughAProxyASecureRequestGoesThroughATunnelInOriginForm) {
  struct Row {
    const char* name;
    const char* host;
    std::int32_t port;
    std::string proxyAnswer;
    const char* authority;
    const char* hostLine;
  };
  const Row rows[] = {
      {"own port", "https://origin.test:8443", 80, "HTTP/1.1 200 Connection established\r\n\r\n",
       "origin.test:8443", "origin.test:8443"},
      {"default port", "https://origin.test", 80, "HTTP/1.0 200 OK\r\nProxy-Agent: p\r\n\r\n",
       "origin.test:443", "origin.test"},
      {"Port, after an interim answer", "https://origin.test", 8080,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 Tunnel\r\n\r\n", "origin.test:8080",
       "origin.test:8080"},
      {"an IPv6 literal", "https://[::1]:9443", 80, "HTTP/1.1 200 OK\r\n\r\n", "[::1]:9443",
       "[::1]:9443"},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Row& row : rows) {
      const std::string name = std::string(op.name) + ", " + row.name;
      TempDir dir;
      HttpComp comp;
      comp.PutPort(row.port);
      test::ScriptedConnections proxy(
          comp, Script().Send(row.proxyAnswer + HttpReply(200, {"Server: origin"}, "ok")));
      comp.PutProxyDetails(proxy.Address());
      EXPECT_EQ(op.call(comp, dir, row.host), 0) << name << ": " << comp.GetShowErrorMessage();
      ASSERT_EQ(proxy.Targets().size(), 1u) << name;
      const ConnectTarget& asked = proxy.Targets()[0];
      EXPECT_EQ(asked.host, "127.0.0.1") << name;
      EXPECT_EQ(asked.port, proxy.Port()) << name;
      EXPECT_TRUE(asked.viaProxy) << name;
      EXPECT_TRUE(asked.secure) << name;
      const std::string connect = std::string("CONNECT ") + row.authority +
                                  " HTTP/1.1\r\nHost: " + row.authority + "\r\n\r\n";
      const std::string sent = proxy.Request(0);
      ASSERT_EQ(sent.substr(0, connect.size()), connect) << name;
      const std::string inside = sent.substr(connect.size());
      EXPECT_EQ(inside.rfind(std::string(op.method) + " /", 0), 0u) << name << ": " << inside;
      EXPECT_NE(inside.find(std::string("\r\nHost: ") + row.hostLine + "\r\n"), std::string::npos)
          << name << ": " << inside;
      EXPECT_EQ(comp.GetHttpStatus(), 200) << name << ": the origin's status, not the proxy's";
      EXPECT_TRUE(proxy.AllClosed()) << name;
    }
  }
  // The body of a download through the tunnel is the origin's.
  HttpComp comp;
  test::ScriptedConnections proxy(
      comp, Script().Send("HTTP/1.1 200 OK\r\n\r\n" + HttpReply(200, {}, "origin body")));
  comp.PutProxyDetails(proxy.Address());
  EXPECT_EQ(comp.GetHttpFileIntoString("https://origin.test", "/p", "", ""),
            std::optional<std::string>("origin body"));
  EXPECT_EQ(comp.GetFinalUrl(), "https://origin.test/p");
}

// The call's proxy credentials go with CONNECT, before its empty line.
TEST(SecureConnect, TheProxyCredentialsGoWithConnect) {
  HttpComp comp;
  test::ScriptedConnections proxy(
      comp, Script().Send("HTTP/1.1 200 OK\r\n\r\n" + HttpReply(200, {}, "ok")));
  comp.PutProxyDetails(proxy.Address());
  EXPECT_EQ(comp.GetHttpFileIntoString("https://origin.test", "/p", "user", "p:w"),
            std::optional<std::string>("ok"));
  const std::string connect =
      "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n"
      "Proxy-Authorization: Basic dXNlcjpwOnc=\r\n\r\n";
  EXPECT_EQ(proxy.Request(0).substr(0, connect.size()), connect) << proxy.Request(0);
}

// A proxy that refuses the tunnel is reported as its status, mapped as PUT maps a status, with
// the tunnel's text; HttpStatus tells the status. Nothing goes after CONNECT, and the body of
// the refusal is not waited for (the scripted proxy keeps the connection open after it). A
// proxy that answers without a status line, closes or resets fails the connect to the proxy.
TEST(SecureConnect, AProxyThatRefusesTheTunnelIsReportedAsItsStatus) {
  struct Row {
    const char* name;
    Script answer;
    int code;        // what the operations with a result code return
    int httpStatus;  // HttpStatus afterwards
    std::string text;
    std::string varText;  // GetHttpFileIntoVar's text, when it differs
  };
  const std::string refused = "The proxy refused the tunnel to origin.test:8443: status ";
  const Row rows[] = {
      {"403", Script().Send(HttpReply(403, {}, "<p>forbidden</p>")).ThenKeepOpen(), 19, 403,
       refused + "403.", ""},
      {"407",
       Script()
           .Send(HttpReply(407, {"Proxy-Authenticate: Basic realm=\"proxy\""}, "<p>who?</p>"))
           .ThenKeepOpen(),
       23, 407, refused + "407.", ""},
      {"302, which has no code of its own",
       Script().Send(HttpReply(302, {"Location: /x"}, "")).ThenKeepOpen(), 302, 302,
       refused + "302.", ""},
      {"502 after an interim answer",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(502, {}, "bad")).ThenKeepOpen(),
       34, 502, refused + "502.", ""},
      {"no status line", Script().Send("tunnel ready\r\n\r\n"), 5, 0,
       "Failed to connect to the proxy server, Error code 5 occured.",
       "Failed to connect to the proxy server."},
      {"closed before an answer", Script(), 5, 0,
       "Failed to connect to the proxy server, Error code 5 occured.",
       "Failed to connect to the proxy server."},
      {"reset before an answer", Script().ThenReset(), 10054, 0,
       "Failed to connect to the proxy server, Error code 10054 occured.",
       "Failed to connect to the proxy server."},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Row& row : rows) {
      const std::string name = std::string(op.name) + ", " + row.name;
      TempDir dir;
      HttpComp comp;
      test::ScriptedConnections proxy(comp, row.answer);
      comp.PutProxyDetails(proxy.Address());
      EXPECT_EQ(op.call(comp, dir, "https://origin.test:8443"), AsSeenBy(op, row.code)) << name;
      const bool var = std::string(op.name) == "GetHttpFileIntoVar";
      EXPECT_EQ(comp.GetShowErrorMessage(), var && !row.varText.empty() ? row.varText : row.text)
          << name;
      EXPECT_EQ(comp.GetHttpStatus(), row.httpStatus) << name;
      EXPECT_EQ(proxy.Connections(), 1u) << name;
      EXPECT_EQ(proxy.RequestBody(0), std::optional<std::string>("")) << name;
      EXPECT_TRUE(proxy.AllClosed()) << name;
    }
  }
}

// ---- How each failure of the connect step is reported.

TEST(ReportConnectFailure, EachStepHasItsCodeAndText) {
  auto outcome = [](ConnectFailure failure, int socketError, std::string text = {}, int status = 0) {
    ConnectOutcome o;
    o.failure = failure;
    o.socketError = socketError;
    o.text = std::move(text);
    o.status = status;
    return o;
  };
  const ConnectTexts varTexts{"Failed to create socket.",
                              "Failed to connect to the remote webserver.",
                              "Failed to connect to the proxy server."};
  const std::string certificate = "The certificate of h was not accepted: certificate has expired.";
  const std::string secure = "The secure connection to h could not be set up: wrong version number.";
  const std::string tunnel = "The proxy refused the tunnel to h:443: status 407.";
  struct Row {
    const char* name;
    ConnectOutcome outcome;
    int code;
    std::string text;
    std::string varText;
  };
  const Row rows[] = {
      {"socket", outcome(ConnectFailure::CreateSocket, 10055), 6, "Failed to create socket.",
       "Failed to create socket."},
      {"server, limit passed", outcome(ConnectFailure::ConnectServer, 10060), 13,
       "Failed to connect to the remote server, Error code 13 occured.",
       "Failed to connect to the remote webserver."},
      {"server, unmapped number", outcome(ConnectFailure::ConnectServer, 10054), 10054,
       "Failed to connect to the remote server, Error code 10054 occured.",
       "Failed to connect to the remote webserver."},
      {"proxy", outcome(ConnectFailure::ConnectProxy, 10061), 12,
       "Failed to connect to the proxy server, Error code 12 occured.",
       "Failed to connect to the proxy server."},
      {"handshake", outcome(ConnectFailure::SecureConnection, 0, secure), 45, secure, secure},
      {"certificate", outcome(ConnectFailure::CertificateRejected, 0, certificate), 46,
       certificate, certificate},
      {"tunnel, 407", outcome(ConnectFailure::TunnelRefused, 0, tunnel, 407), 23, tunnel, tunnel},
      {"tunnel, 403", outcome(ConnectFailure::TunnelRefused, 0, tunnel, 403), 19, tunnel, tunnel},
      {"tunnel, 308", outcome(ConnectFailure::TunnelRefused, 0, tunnel, 308), 308, tunnel, tunnel},
  };
  for (const Row& row : rows) {
    std::string text = "earlier";
    EXPECT_EQ(ReportConnectFailure(row.outcome, text), row.code) << row.name;
    EXPECT_EQ(text, row.text) << row.name;
    text = "earlier";
    EXPECT_EQ(ReportConnectFailure(row.outcome, text, varTexts), row.code) << row.name;
    EXPECT_EQ(text, row.varText) << row.name;
  }
}

// ---- Time limits on the socket.

// Every connection the socket path makes carries ConnectTimeout and ReceiveTimeout; a
// negative value counts as 0 (no limit), like 0 itself.
TEST(ConnectionLimits, EveryConnectionCarriesTheObjectsLimits) {
  struct Row {
    const char* name;
    std::optional<std::int32_t> connectMs;  // none: the default
    std::optional<std::int32_t> receiveMs;
    int socketConnectMs;
    int socketIoMs;
  };
  const Row rows[] = {
      {"defaults", std::nullopt, std::nullopt, 60000, 60000},
      {"set", 1500, 4500, 1500, 4500},
      {"none", 0, 0, 0, 0},
      {"negative", -1, -20, 0, 0},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Row& row : rows) {
      const std::string name = std::string(op.name) + ", " + row.name;
      ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
      TempDir dir;
      HttpComp comp;
      comp.PutPort(server.Port());
      // Limits left on the socket by earlier use are replaced.
      test::Peer(comp).Socket.SetTimeouts(7, 7);
      if (row.connectMs) comp.PutConnectTimeout(*row.connectMs);
      if (row.receiveMs) comp.PutReceiveTimeout(*row.receiveMs);
      EXPECT_EQ(op.call(comp, dir, "127.0.0.1"), 0) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(test::Peer(comp).Socket.ConnectTimeout(), row.socketConnectMs) << name;
      EXPECT_EQ(test::Peer(comp).Socket.IoTimeout(), row.socketIoMs) << name;
    }
  }
}

// A server that takes the connection and never answers: the receive limit ends a plain
// operation's wait for its reply with 10060, reported as each operation reports a failed
// receive; the connect limit ends a TLS handshake that never gets an answer, reported as a
// connect that failed with 10060. The server resets after 5 s, so an operation without its
// limit fails differently instead of hanging.
TEST(ConnectionLimits, AServerThatNeverAnswersEndsTheWaitWith10060) {
  struct Expected {
    int code;
    std::string text;
  };
  const std::string receive = "Socket failed to get data from the web server, Error code 10060 occured.";
  const std::vector<std::pair<const char*, Expected>> receiveFailures = {
      {"GetHttpFile", {10060, receive}},
      {"GetHttpFileIntoString", {kNoValue, receive}},
      {"GetHttpFileIntoVar", {kNoValue, receive}},
      {"PutHttpFile", {13, receive}},
      {"PostHttpFile", {10060, receive}},
      {"GetHeaders", {13, "Failed to receive data the remote server, Error code 13 occured."}},
      {"DeleteFile", {13, receive}},
  };
  for (const Operation& op : EveryOperation()) {
    const Expected* plain = nullptr;
    for (const auto& [name, expected] : receiveFailures) {
      if (std::string(name) == op.name) plain = &expected;
    }
    ASSERT_NE(plain, nullptr) << op.name;
    for (bool secure : {false, true}) {
      const std::string name = std::string(op.name) + (secure ? ", TLS handshake" : ", plain");
      ScriptedServer server(Script().ThenKeepOpen(std::chrono::seconds(5)));
      TempDir dir;
      HttpComp comp;
      comp.PutPort(server.Port());
      // The limit that does not apply is left off, so only the one named can end the wait.
      comp.PutConnectTimeout(secure ? 300 : 0);
      comp.PutReceiveTimeout(secure ? 0 : 300);
      const int result = op.call(comp, dir, secure ? "https://127.0.0.1" : "127.0.0.1");
      if (secure) {
        EXPECT_EQ(result, AsSeenBy(op, 13)) << name;
        EXPECT_EQ(comp.GetShowErrorMessage(), FormatText(op.connectServerText, 13)) << name;
      } else {
        EXPECT_EQ(result, plain->code) << name;
        EXPECT_EQ(comp.GetShowErrorMessage(), plain->text) << name;
      }
      EXPECT_EQ(comp.GetHttpStatus(), 0) << name;
      EXPECT_EQ(server.Connections(), 1u) << name;
    }
  }
}

// ---- Redirects to "https://".

// A download follows a redirect to "https://" on a secure connection to the new server, and
// FinalUrl names it; a mirrored page that moved there fetches its images the same way.
TEST(SecureConnect, ADownloadFollowsARedirectToHttps) {
  struct Site {
    std::vector<ConnectTarget> targets;
    std::vector<std::string> requests;
    std::deque<std::unique_ptr<ScriptedStream>> streams;
  };
  auto serve = [](HttpComp& comp, Site& site) {
    comp.SetConnector([&site](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
      site.targets.push_back(target);
      const bool moved = !target.secure;
      site.streams.push_back(std::make_unique<ScriptedStream>([moved](const std::string& request) {
        if (moved) return Script().Send(HttpReply(301, {"Location: https://localhost:18443/final.htm"}, ""));
        if (request.starts_with("GET /final.htm ")) {
          return Script().Send(HttpReply(200, {}, "<p>end</p><img src=\"i.gif\">"));
        }
        return Script().Send(HttpReply(200, {}, "GIF89a"));
      }));
      return site.streams.back().get();
    });
  };
  for (int download = 0; download < 3; ++download) {
    SCOPED_TRACE(download);
    TempDir dir;
    HttpComp comp;
    Site site;
    serve(comp, site);
    bool ok = false;
    if (download == 0) {
      ok = comp.GetHttpFile("127.0.0.1", "/start", dir.File("page.htm"), "", "") == 0;
    } else if (download == 1) {
      ok = comp.GetHttpFileIntoString("127.0.0.1", "/start", "", "") ==
           std::optional<std::string>("<p>end</p><img src=\"i.gif\">");
    } else {
      ok = comp.GetHttpFileIntoVar("127.0.0.1", "/start", "", "").has_value();
    }
    EXPECT_TRUE(ok) << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.GetFinalUrl(), "https://localhost:18443/final.htm");
    EXPECT_EQ(comp.GetHttpStatus(), 200);
    ASSERT_EQ(site.targets.size(), 2u);
    EXPECT_FALSE(site.targets[0].secure);
    EXPECT_EQ(site.targets[1].host, "localhost");
    EXPECT_EQ(site.targets[1].port, 18443);
    EXPECT_TRUE(site.targets[1].secure);
    EXPECT_EQ(site.targets[1].serverName, "localhost");
    comp.SetConnector(nullptr);
  }
  // The mirror of the moved page fetches its image from the new server, securely.
  TempDir dir;
  HttpComp comp;
  Site site;
  serve(comp, site);
  comp.PutMakeOffLine(1);
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/start", dir.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  ASSERT_EQ(site.targets.size(), 3u);
  EXPECT_TRUE(site.targets[2].secure);
  EXPECT_EQ(site.targets[2].port, 18443);
  EXPECT_EQ(site.targets[2].serverName, "localhost");
  EXPECT_TRUE(site.streams[2]->Sent().starts_with("GET /i.gif HTTP/1.1\r\nHost: localhost:18443\r\n"))
      << site.streams[2]->Sent();
  EXPECT_EQ(test::ReadFile(dir.File("page_Figs/i.gif")), "GIF89a");
  comp.SetConnector(nullptr);
}

// The mirror of a secure page fetches each image with its own scheme: a relative one securely
// from the page's server, an absolute "http://" one plainly, an absolute "https://" one
// securely from the server it names (one connection: in naming order).
TEST(SecureConnect, AMirroredSecurePageFetchesEachReferenceWithItsScheme) {
  std::vector<ConnectTarget> targets;
  std::deque<std::unique_ptr<ScriptedStream>> streams;
  HttpComp comp;
  comp.SetConnector([&](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
    targets.push_back(target);
    streams.push_back(std::make_unique<ScriptedStream>([](const std::string& request) {
      if (request.starts_with("GET /page.htm ")) {
        return Script().Send(HttpReply(
            200, {},
            "<img src=\"rel.gif\"><img src=\"http://plain.test/p.gif\">"
            "<img src=\"https://cdn.test:8443/s.gif\">"));
      }
      return Script().Send(HttpReply(200, {}, "GIF89a"));
    }));
    return streams.back().get();
  });
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(1);
  TempDir dir;
  ASSERT_EQ(comp.GetHttpFile("https://site.test", "/page.htm", dir.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  struct Expected {
    const char* host;
    std::uint16_t port;
    bool secure;
  };
  const Expected expected[] = {{"site.test", 443, true},
                               {"site.test", 443, true},
                               {"plain.test", 80, false},
                               {"cdn.test", 8443, true}};
  ASSERT_EQ(targets.size(), std::size(expected));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].host, expected[i].host) << i;
    EXPECT_EQ(targets[i].port, expected[i].port) << i;
    EXPECT_EQ(targets[i].secure, expected[i].secure) << i;
  }
  for (const char* name : {"rel.gif", "p.gif", "s.gif"}) {
    EXPECT_EQ(test::ReadFile(dir.File(std::string("page_Figs/") + name)), "GIF89a") << name;
  }
  comp.SetConnector(nullptr);
}

}  // namespace
}  // namespace tarnwick

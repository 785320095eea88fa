// The peers that tunnels, proxy credentials and redirects are tested against, spoken to with
// the socket and TlsStream directly: squid as a CONNECT proxy to nginx's TLS port, squid as
// an authenticating proxy, and nginx answering redirects from extra locations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/net/StreamSocket.h"
#include "platform/net/TlsStream.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

using net::ByteStream;
using net::StreamSocket;
using net::TlsOptions;
using net::TlsStream;

constexpr int kLimitMs = 20000;

StreamSocket ConnectedTo(std::uint16_t port) {
  StreamSocket socket;
  socket.SetTimeouts(kLimitMs, kLimitMs);
  EXPECT_EQ(socket.Create(), 0);
  EXPECT_EQ(socket.Connect("127.0.0.1", port), 0);
  return socket;
}

// The response head (through the blank line), read a byte at a time so that nothing after it
// (a tunnel's first TLS bytes) is taken from the stream; what arrived when the stream ended or
// failed first.
std::string ReadHead(ByteStream& stream) {
  std::string head;
  char c = 0;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
         stream.Receive(&c, 1) == 1) {
    head += c;
  }
  return head;
}

// Everything until the peer ends the stream (the requests here say Connection: close).
std::string ReadAll(ByteStream& stream) {
  std::string text;
  char buffer[4096];
  long n = 0;
  while ((n = stream.Receive(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << "receive failed with " << stream.LastError();
  return text;
}

std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string Body(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class ProxyAndRedirectPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    ASSERT_TRUE(certificates_.Make(folder_->Path(), error_)) << error_;
    docroot_ = folder_->File("docroot");
    std::filesystem::create_directories(docroot_);
    std::ofstream(docroot_ + "/small.txt", std::ios::binary) << "small body\n";
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // nginx speaking TLS with the test authority's server certificate.
  static std::unique_ptr<NginxPeer> StartedTlsNginx() {
    auto nginx = std::make_unique<NginxPeer>(docroot_);
    nginx->SetTls(certificates_.server.certificate, certificates_.server.key);
    EXPECT_TRUE(nginx->Start()) << nginx->Error();
    return nginx;
  }

  static TlsOptions TrustingTheTestAuthority() {
    TlsOptions options;
    options.certificateAuthorityFile = certificates_.authorityFile;
    options.ioTimeoutMs = kLimitMs;
    return options;
  }

  // Opens a tunnel to target through squid, expects status at the start of squid's answer,
  // and when that is 200 fetches /small.txt with TLS inside the tunnel.
  static void TunnelThroughSquid(const SquidPeer& squid, const std::string& target,
                                 const std::string& status);

  static TempDir* folder_;
  static TestCertificates certificates_;
  static std::string error_;
  static std::string docroot_;
};

TempDir* ProxyAndRedirectPeers::folder_ = nullptr;
TestCertificates ProxyAndRedirectPeers::certificates_;
std::string ProxyAndRedirectPeers::error_;
std::string ProxyAndRedirectPeers::docroot_;

// squid opens a tunnel to an allowed port by address or by name (nginx listens on ::1 too),
// TLS inside it reaches nginx, and CONNECT to a port not allowed is refused.
TEST_F(ProxyAndRedirectPeers, SquidTunnelsConnectToAllowedPortsOnly) {
  std::unique_ptr<NginxPeer> nginx = StartedTlsNginx();
  ASSERT_TRUE(nginx->Running());
  NginxPeer plain(docroot_);  // a port that is not allowed, with a server behind it
  ASSERT_TRUE(plain.Start()) << plain.Error();
  SquidPeer squid;
  squid.AllowConnectTo(nginx->Port());
  ASSERT_TRUE(squid.Start()) << squid.Error();
  struct Row {
    std::string target;
    const char* status;
  };
  const Row rows[] = {
      {"127.0.0.1:" + std::to_string(nginx->Port()), "HTTP/1.1 200 "},
      {"localhost:" + std::to_string(nginx->Port()), "HTTP/1.1 200 "},
      {"localhost:" + std::to_string(plain.Port()), "HTTP/1.1 403 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    TunnelThroughSquid(squid, row.target, row.status);
    // Squid logs a tunnel once it has ended.
    EXPECT_TRUE(squid.WaitForLog("CONNECT " + row.target)) << squid.Logs();
  }
}

void ProxyAndRedirectPeers::TunnelThroughSquid(const SquidPeer& squid, const std::string& target,
                                               const std::string& status) {
  {
    StreamSocket socket = ConnectedTo(squid.Port());
    ASSERT_EQ(socket.SendAll("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                             "\r\n\r\n"),
              0);
    std::string head = ReadHead(socket);
    ASSERT_EQ(head.rfind(status, 0), 0u) << head;
    if (status != "HTTP/1.1 200 ") return;
    TlsStream stream(std::move(socket));
    net::TlsResult result = stream.Handshake("localhost", TrustingTheTestAuthority(), kLimitMs);
    ASSERT_TRUE(result.Ok()) << result.reason;
    ASSERT_EQ(stream.SendAll("GET /small.txt HTTP/1.1\r\nHost: " + target +
                             "\r\nConnection: close\r\n\r\n"),
              0);
    std::string reply = ReadAll(stream);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(reply), "small body\n");
  }
}

// The authenticating squid answers 407 with a Basic challenge to a request without the
// right credentials, and forwards or tunnels one with them.
TEST_F(ProxyAndRedirectPeers, AuthenticatingSquidWantsBasicProxyCredentials) {
  std::unique_ptr<NginxPeer> nginx = StartedTlsNginx();
  ASSERT_TRUE(nginx->Running());
  NginxPeer plain(docroot_);
  ASSERT_TRUE(plain.Start()) << plain.Error();
  SquidPeer squid;
  squid.AllowConnectTo(nginx->Port());
  squid.RequireBasicAuth("tester", "pa:ss word");
  ASSERT_TRUE(squid.Start()) << squid.Error();
  const std::string getTarget = "http://localhost:" + std::to_string(plain.Port()) + "/small.txt";
  const std::string connectTarget = "localhost:" + std::to_string(nginx->Port());
  struct Row {
    const char* name;
    bool connect;
    std::string credentials;  // the Proxy-Authorization value; empty: no such line
    const char* status;
  };
  const Row rows[] = {
      {"GET without credentials", false, "", "HTTP/1.1 407 "},
      {"GET with a wrong password", false, BasicCredentials("tester", "pa:ss"), "HTTP/1.1 407 "},
      {"GET with an unknown user", false, BasicCredentials("other", "pa:ss word"), "HTTP/1.1 407 "},
      {"GET with the credentials", false, BasicCredentials("tester", "pa:ss word"), "HTTP/1.1 200 "},
      {"CONNECT without credentials", true, "", "HTTP/1.1 407 "},
      {"CONNECT with the credentials", true, BasicCredentials("tester", "pa:ss word"),
       "HTTP/1.1 200 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StreamSocket socket = ConnectedTo(squid.Port());
    std::string request =
        row.connect ? "CONNECT " + connectTarget + " HTTP/1.1\r\nHost: " + connectTarget + "\r\n"
                    : "GET " + getTarget + " HTTP/1.1\r\nHost: localhost:" +
                          std::to_string(plain.Port()) + "\r\nConnection: close\r\n";
    if (!row.credentials.empty()) request += "Proxy-Authorization: " + row.credentials + "\r\n";
    ASSERT_EQ(socket.SendAll(request + "\r\n"), 0);
    std::string head = ReadHead(socket);
    ASSERT_EQ(head.rfind(row.status, 0), 0u) << head;
    if (std::string(row.status) == "HTTP/1.1 407 ") {
      EXPECT_NE(head.find("\r\nProxy-Authenticate: Basic realm=\"Tarnwick test proxy\"\r\n"),
                std::string::npos)
          << head;
    } else if (row.connect) {
      TlsStream stream(std::move(socket));
      ASSERT_TRUE(stream.Handshake("localhost", TrustingTheTestAuthority(), kLimitMs).Ok());
      ASSERT_EQ(stream.SendAll("GET /small.txt HTTP/1.1\r\nHost: " + connectTarget +
                               "\r\nConnection: close\r\n\r\n"),
                0);
      EXPECT_EQ(Body(ReadAll(stream)), "small body\n");
    } else {
      EXPECT_EQ(ReadAll(socket), "small body\n") << "the body after the head";
    }
  }
  EXPECT_TRUE(squid.WaitForLog(" tester ")) << "squid logs the user of each accepted request\n"
                                            << squid.Logs();
}

// Extra locations answer with the status and the Location text as configured, relative ones
// unchanged, over plain HTTP and over TLS alike.
TEST_F(ProxyAndRedirectPeers, NginxRedirectLocationsAnswerAsConfigured) {
  struct Row {
    const char* path;
    int status;
    const char* location;
  };
  const Row rows[] = {
      {"/moved", 301, "https://localhost:4443/small.txt"},
      {"/found", 302, "/small.txt"},
      {"/temporary", 307, "small.txt"},
      {"/loop", 302, "/loop"},
      {"/see-other", 303, "http://127.0.0.1:1/x?y=1"},
  };
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    NginxPeer nginx(docroot_);
    if (tls) nginx.SetTls(certificates_.server.certificate, certificates_.server.key);
    for (const Row& row : rows) nginx.AddRedirect(row.path, row.status, row.location);
    nginx.AddLocation("= /gone", "return 410;");
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    auto get = [&](const std::string& path) {
      StreamSocket socket = ConnectedTo(nginx.Port());
      std::string request =
          "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
      if (!tls) {
        EXPECT_EQ(socket.SendAll(request), 0);
        return ReadAll(socket);
      }
      TlsStream stream(std::move(socket));
      EXPECT_TRUE(stream.Handshake("localhost", TrustingTheTestAuthority(), kLimitMs).Ok());
      EXPECT_EQ(stream.SendAll(request), 0);
      return ReadAll(stream);
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.path);
      std::string reply = get(row.path);
      EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(row.status) + " ", 0), 0u) << reply;
      EXPECT_NE(reply.find(std::string("\r\nLocation: ") + row.location + "\r\n"),
                std::string::npos)
          << reply;
    }
    EXPECT_EQ(StatusLine(get("/gone")), "HTTP/1.1 410 Gone");
    // The server's own locations still serve the rest.
    EXPECT_EQ(Body(get("/small.txt")), "small body\n");
  }
}

}  // namespace
}  // namespace tarnwick::test

// TlsStream against TLS servers that turn a client without a certificate away, and the detail
// texts of the failures that gives. OpenSSL's own server (openssl s_server -Verify 1) sends
// its alert the way the servers that require a client certificate do: on TLS 1.3 after a
// handshake the client saw succeed ("certificate required", met at the first Receive), on
// TLS 1.2 inside the handshake. nginx's ssl_verify_client on lets the handshake through and
// answers 400, a plain reply. A self-signed certificate fails the handshake itself.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
#include "platform/net/OpenSslPtr.h"
#include "platform/net/TlsStream.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

using net::StreamSocket;
using net::TlsOptions;
using net::TlsOutcome;
using net::TlsResult;
using net::TlsStream;

const char kGet[] = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// openssl s_server on 127.0.0.1 with the server certificate, offering one TLS version
// ("-tls1_3", "-tls1_2") and failing every client that sends no certificate its authority
// signed (-Verify 1: the handshake is refused without one).
class ClientCertificateServer : public PeerProcess {
 public:
  ClientCertificateServer(const TestCertificates& certificates, std::string version)
      : PeerProcess("openssl s_server", {"openssl"}),
        certificates_(certificates),
        version_(std::move(version)) {}

 protected:
  std::vector<std::string> Prepare(std::uint16_t port, std::string& /*error*/) override {
    return {"s_server", "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert", certificates_.server.certificate, "-key", certificates_.server.key,
            "-CAfile", certificates_.authorityFile, "-Verify", "1", version_, "-www"};
  }

 private:
  const TestCertificates& certificates_;
  std::string version_;
};

// An in-process TLS 1.3 server on 127.0.0.1 for one connection that closes it without reading
// what the client sent (the kernel then resets it): Refuse requires a client certificate and
// sends its "certificate required" alert; Reply completes the handshake and sends its text.
class ClosingTlsServer {
 public:
  enum class Mode { Refuse, Reply };

  ClosingTlsServer(const TestCertificates& certificates, Mode mode, std::string text = {})
      : mode_(mode), text_(std::move(text)) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_.get(), certificates.server.certificate.c_str(),
                                           SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(
        SSL_CTX_use_PrivateKey_file(ctx_.get(), certificates.server.key.c_str(), SSL_FILETYPE_PEM),
        1);
    if (mode == Mode::Refuse) {
      SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    EXPECT_NE(listener_.port, 0) << "no listening socket on 127.0.0.1";
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingTlsServer() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return listener_.port; }

 private:
  void Serve() {
    pollfd waitAccept{listener_.sock.fd, POLLIN, 0};
    if (::poll(&waitAccept, 1, 20000) != 1) return;
    const int fd = ::accept(listener_.sock.fd, nullptr, nullptr);
    if (fd < 0) return;
    net::OpenSslPtr<SSL> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    // Refuse: the accept fails on the client's empty certificate and sends the alert.
    if (SSL_accept(ssl.get()) == 1 && mode_ == Mode::Reply) {
      SSL_write(ssl.get(), text_.data(), static_cast<int>(text_.size()));
    }
    // Gives the client time to fill the connection before it is closed unread.
    ::usleep(200 * 1000);
    ::close(fd);
  }

  Mode mode_;
  std::string text_;
  net::OpenSslPtr<SSL_CTX> ctx_;
  LoopbackSocket listener_{1};
  std::thread thread_;
};

class TlsAlertPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.Make(folder_.Path(), error_)) << error_;
    docroot_ = folder_.File("docroot");
    std::filesystem::create_directories(docroot_);
    std::ofstream(docroot_ + "/index.html") << "hello\n";
  }

  // A stream connected to localhost:port, the handshake made (or not) with the test
  // authority trusted.
  std::unique_ptr<TlsStream> Open(std::uint16_t port, TlsResult& result) {
    StreamSocket socket;
    EXPECT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect("localhost", port), 0) << socket.LastErrorDetail();
    auto stream = std::make_unique<TlsStream>(std::move(socket));
    TlsOptions options;
    options.certificateAuthorityFile = certificates_.authorityFile;
    options.ioTimeoutMs = 20000;
    result = stream->Handshake("localhost", options, 20000);
    return stream;
  }

  static std::string Peer(std::uint16_t port) { return "localhost:" + std::to_string(port); }

  TempDir folder_;
  TestCertificates certificates_;
  std::string error_;
  std::string docroot_;
};

// TLS 1.3: the handshake succeeds, the request goes out, and the first Receive meets the
// alert: a failure in TLS with OpenSSL's reason, not a plain receive failure. Every later
// Receive reports the same.
TEST_F(TlsAlertPeers, Tls13CertificateRequiredAlertArrivesAtTheFirstReceiveAsAFailureInTls) {
  ClientCertificateServer server(certificates_, "-tls1_3");
  ASSERT_TRUE(server.Start()) << server.Error();
  TlsResult result;
  std::unique_ptr<TlsStream> stream = Open(server.Port(), result);
  ASSERT_TRUE(result.Ok()) << result.reason << " / " << stream->LastErrorDetail();
  EXPECT_EQ(stream->LastErrorDetail(), "");
  EXPECT_FALSE(stream->FailedInTls());
  ASSERT_EQ(stream->SendAll(kGet), 0) << stream->LastErrorDetail();
  const std::string expected =
      "receiving from " + Peer(server.Port()) + " over TLS: tlsv13 alert certificate required";
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "first receive" : "the receive after it");
    char buffer[4096];
    EXPECT_EQ(stream->Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(stream->LastError(), net::kWsaEconnaborted);
    EXPECT_TRUE(stream->FailedInTls());
    EXPECT_EQ(stream->LastReason(), "tlsv13 alert certificate required");
    EXPECT_EQ(stream->LastErrorDetail(), expected);
  }
}

// A large request to a server that closes without reading it: the send fails. When the
// server sent an alert before it closed, the send reports the alert, in TLS; when it sent a
// reply, the send fails with the reset and the reply stays for Receive.
TEST_F(TlsAlertPeers, ASendThatFailsAtTheServersCloseReportsTheAlertBeforeItOrKeepsTheReply) {
  const std::string request = "PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108864"
                              "\r\n\r\n" + std::string(64 * 1024 * 1024, 'x');
  {
    SCOPED_TRACE("an alert, then the close");
    ClosingTlsServer server(certificates_, ClosingTlsServer::Mode::Refuse);
    TlsResult result;
    std::unique_ptr<TlsStream> stream = Open(server.Port(), result);
    ASSERT_TRUE(result.Ok()) << result.reason;
    EXPECT_EQ(stream->SendAll(request), net::kWsaEconnaborted);
    EXPECT_TRUE(stream->FailedInTls()) << stream->LastErrorDetail();
    EXPECT_EQ(stream->LastReason(), "tlsv13 alert certificate required");
    EXPECT_EQ(stream->LastErrorDetail(), "sending to " + Peer(server.Port()) +
                                             " over TLS: tlsv13 alert certificate required");
    char buffer[64];
    EXPECT_EQ(stream->Receive(buffer, sizeof buffer), -1);
    EXPECT_TRUE(stream->FailedInTls());
    EXPECT_EQ(stream->LastReason(), "tlsv13 alert certificate required");
  }
  {
    SCOPED_TRACE("a reply, then the close");
    const std::string reply = "HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n";
    ClosingTlsServer server(certificates_, ClosingTlsServer::Mode::Reply, reply);
    TlsResult result;
    std::unique_ptr<TlsStream> stream = Open(server.Port(), result);
    ASSERT_TRUE(result.Ok()) << result.reason;
    const int sent = stream->SendAll(request);
    EXPECT_TRUE(sent == net::kWsaEconnreset || sent == net::kWsaEconnaborted) << sent;
    EXPECT_FALSE(stream->FailedInTls()) << stream->LastErrorDetail();
    EXPECT_EQ(stream->LastErrorDetail().rfind("sending to " + Peer(server.Port()) + " over TLS: ",
                                              0),
              0u)
        << stream->LastErrorDetail();
    std::string received;
    char buffer[256];
    long n = 0;
    while ((n = stream->Receive(buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, reply);
    EXPECT_FALSE(stream->FailedInTls());
  }
}

// TLS 1.2: the server refuses inside the handshake, as it always did.
TEST_F(TlsAlertPeers, Tls12ServerRequiringACertificateFailsTheHandshake) {
  ClientCertificateServer server(certificates_, "-tls1_2");
  ASSERT_TRUE(server.Start()) << server.Error();
  TlsResult result;
  std::unique_ptr<TlsStream> stream = Open(server.Port(), result);
  EXPECT_EQ(result.outcome, TlsOutcome::HandshakeFailed) << result.reason;
  EXPECT_EQ(result.reason, "sslv3 alert handshake failure");
  EXPECT_TRUE(stream->FailedInTls());
  EXPECT_EQ(stream->LastErrorDetail(), "the TLS handshake with " + Peer(server.Port()) +
                                           ": sslv3 alert handshake failure");
  EXPECT_EQ(TlsFailureText("localhost", result),
            "The secure connection to localhost could not be set up: "
            "sslv3 alert handshake failure.");
}

// nginx with ssl_verify_client on asks for a certificate but lets a client without one
// through and answers 400: the reply is read as any other, nothing fails.
TEST_F(TlsAlertPeers, NginxRequiringACertificateAnswersAPlainReplyOverTls) {
  for (const char* protocols : {"TLSv1.3", "TLSv1.2"}) {
    SCOPED_TRACE(protocols);
    NginxPeer nginx(docroot_);
    nginx.SetTls(certificates_.server.certificate, certificates_.server.key);
    nginx.AddServerDirectives(std::string("ssl_protocols ") + protocols + ";");
    nginx.AddServerDirectives("ssl_verify_client on;");
    nginx.AddServerDirectives("ssl_client_certificate " + certificates_.authorityFile + ";");
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    TlsResult result;
    std::unique_ptr<TlsStream> stream = Open(nginx.Port(), result);
    ASSERT_TRUE(result.Ok()) << result.reason;
    ASSERT_EQ(stream->SendAll(kGet), 0);
    std::string reply;
    char buffer[4096];
    long n = 0;
    while ((n = stream->Receive(buffer, sizeof buffer)) > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0) << stream->LastErrorDetail();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << reply.substr(0, 200);
    EXPECT_NE(reply.find("No required SSL certificate was sent"), std::string::npos);
    EXPECT_FALSE(stream->FailedInTls());
    EXPECT_EQ(stream->LastErrorDetail(), "");
  }
}

// A self-signed certificate: the handshake fails with the verify reason; told apart from a
// plain connection failure.
TEST_F(TlsAlertPeers, SelfSignedCertificateFailsTheHandshakeWithTheVerifyReason) {
  NginxPeer nginx(docroot_);
  nginx.SetTls(certificates_.selfSigned.certificate, certificates_.selfSigned.key);
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  TlsResult result;
  std::unique_ptr<TlsStream> stream = Open(nginx.Port(), result);
  EXPECT_EQ(result.outcome, TlsOutcome::CertificateRejected) << result.reason;
  EXPECT_TRUE(stream->FailedInTls());
  EXPECT_EQ(stream->LastErrorDetail(),
            "the TLS handshake with " + Peer(nginx.Port()) +
                ": the certificate was not accepted: self-signed certificate");
}

// Every operation against a server that turns a client without a certificate away: 45 with
// OpenSSL's reason, whether the alert comes inside the handshake (TLS 1.2) or after it, at the
// first receive or during a large upload's send (TLS 1.3); no file is kept.
TEST_F(TlsAlertPeers, EveryOperationReportsTheServersAlertAs45WithItsReason) {
  const std::string small = folder_.File("small.txt");
  const std::string large = folder_.File("large.bin");
  std::ofstream(small) << "a few bytes\n";
  std::ofstream(large) << std::string(32u << 20, 'L');
  struct Operation {
    const char* name;
    // The result code (45 expected); the string downloads give 45 for the null string.
    std::function<int(HttpComp&, const std::string& host)> run;
  };
  const std::string saved = folder_.File("saved.htm");
  const std::string replyFile = folder_.File("reply.txt");
  const Operation operations[] = {
      {"GetHttpFile",
       [&](HttpComp& c, const std::string& host) {
         return c.GetHttpFile(host, "/index.html", saved, "", "");
       }},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const std::string& host) {
         return c.GetHttpFileIntoString(host, "/index.html", "", "") ? 0 : 45;
       }},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const std::string& host) {
         return c.GetHttpFileIntoVar(host, "/index.html", "", "") ? 0 : 45;
       }},
      {"PutHttpFile, a small file",
       [&](HttpComp& c, const std::string& host) {
         return c.PutHttpFile(host, small, "/up.txt", "", "");
       }},
      {"PutHttpFile, a large file",
       [&](HttpComp& c, const std::string& host) {
         return c.PutHttpFile(host, large, "/up.bin", "", "");
       }},
      {"PostHttpFile",
       [&](HttpComp& c, const std::string& host) {
         return c.PostHttpFile(host, "/post", replyFile, "a=1", "", "");
       }},
      {"GetHeaders",
       [](HttpComp& c, const std::string& host) { return c.GetHeaders(host, "/index.html", "", ""); }},
      {"DeleteFile",
       [](HttpComp& c, const std::string& host) { return c.DeleteFile(host, "/gone.txt", "", ""); }},
  };
  struct Version {
    const char* option;
    const char* reason;
  };
  const Version versions[] = {{"-tls1_3", "tlsv13 alert certificate required"},
                              {"-tls1_2", "sslv3 alert handshake failure"}};
  for (const Version& version : versions) {
    ClientCertificateServer server(certificates_, version.option);
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string host = "https://localhost:" + std::to_string(server.Port());
    for (const Operation& operation : operations) {
      const std::string name = std::string(version.option) + ", " + operation.name;
      HttpComp comp;
      comp.PutCertificateAuthorityFile(certificates_.authorityFile);
      EXPECT_EQ(operation.run(comp, host), 45) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetShowErrorMessage(),
                std::string("The secure connection to localhost could not be set up: ") +
                    version.reason + ".")
          << name;
      // ErrorDetail says what was attempted, in OpenSSL's words.
      EXPECT_NE(comp.GetErrorDetail().find(version.reason), std::string::npos)
          << name << ": " << comp.GetErrorDetail();
      EXPECT_FALSE(std::filesystem::exists(saved)) << name;
      EXPECT_FALSE(std::filesystem::exists(replyFile)) << name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::test

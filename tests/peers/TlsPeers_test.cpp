// TlsStream against nginx speaking TLS with certificates made for the test (a test authority,
// a server certificate for localhost, 127.0.0.1 and ::1, one for another name, an expired one,
// a self-signed one), and against an in-process TLS server that ends the stream without
// close_notify.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/OpenSslPtr.h"
#include "platform/net/TlsStream.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

using net::StreamSocket;
using net::TlsOptions;
using net::TlsOutcome;
using net::TlsResult;
using net::TlsStream;

enum class Cert { Server, WrongName, Expired, SelfSigned };

const char* CertName(Cert cert) {
  switch (cert) {
    case Cert::Server: return "server";
    case Cert::WrongName: return "wrong name";
    case Cert::Expired: return "expired";
    case Cert::SelfSigned: return "self-signed";
  }
  return "?";
}

constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 7;

class TlsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    ASSERT_TRUE(certificates_.Make(folder_->Path(), makeError_)) << makeError_;
    docroot_ = folder_->File("docroot");
    std::filesystem::create_directories(docroot_);
    std::ofstream(docroot_ + "/small.txt", std::ios::binary) << "small body\n";
    std::ofstream(docroot_ + "/big.bin", std::ios::binary) << PeerBody(kBigSize, true, 0x7175);
    std::ofstream(folder_->File("not-pem.txt")) << "no certificate here\n";
  }
  static void TearDownTestSuite() {
    nginx_.clear();
    delete folder_;
    folder_ = nullptr;
  }

  // nginx serving docroot with cert; null (and a test failure) when it does not start.
  static NginxPeer* Nginx(Cert cert) {
    std::unique_ptr<NginxPeer>& slot = nginx_[cert];
    if (!slot) {
      slot = std::make_unique<NginxPeer>(docroot_);
      const TestCertificates::Pair& pair = Pair(cert);
      slot->SetTls(pair.certificate, pair.key);
    }
    if (!slot->Start()) {
      ADD_FAILURE() << slot->Error();
      return nullptr;
    }
    return slot.get();
  }

  static const TestCertificates::Pair& Pair(Cert cert) {
    switch (cert) {
      case Cert::WrongName: return certificates_.wrongName;
      case Cert::Expired: return certificates_.expired;
      case Cert::SelfSigned: return certificates_.selfSigned;
      case Cert::Server: break;
    }
    return certificates_.server;
  }

  static StreamSocket ConnectedTo(std::uint16_t port, const char* address = "127.0.0.1") {
    StreamSocket socket;
    EXPECT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect(address, port), 0);
    return socket;
  }

  static TlsOptions TrustingTheTestAuthority() {
    TlsOptions options;
    options.certificateAuthorityFile = certificates_.authorityFile;
    options.ioTimeoutMs = 20000;
    return options;
  }

  // Sends a GET for path with Connection: close and reads until the end of the stream; fails
  // the test on a receive error. The whole reply.
  static std::string Get(TlsStream& stream, const std::string& path) {
    EXPECT_EQ(stream.SendAll("GET " + path +
                             " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
              0);
    std::string reply;
    std::string buffer(96 * 1024, '\0');
    for (;;) {
      long n = stream.Receive(buffer.data(), buffer.size());
      if (n < 0) {
        ADD_FAILURE() << "receive failed: " << stream.LastError() << " " << stream.LastReason();
        break;
      }
      if (n == 0) break;
      reply.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return reply;
  }

  static std::string Body(const std::string& reply) {
    std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
  }

  static TempDir* folder_;
  static TestCertificates certificates_;
  static std::string makeError_;
  static std::string docroot_;
  static std::map<Cert, std::unique_ptr<NginxPeer>> nginx_;
};

TempDir* TlsPeers::folder_ = nullptr;
TestCertificates TlsPeers::certificates_;
std::string TlsPeers::makeError_;
std::string TlsPeers::docroot_;
std::map<Cert, std::unique_ptr<NginxPeer>> TlsPeers::nginx_;

TEST_F(TlsPeers, GetOverTlsIsByteExact) {
  NginxPeer* nginx = Nginx(Cert::Server);
  ASSERT_NE(nginx, nullptr);
  struct Row {
    const char* path;
    std::string body;
  };
  const Row rows[] = {
      {"/small.txt", "small body\n"},
      {"/big.bin", PeerBody(kBigSize, true, 0x7175)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    TlsStream stream(ConnectedTo(nginx->Port()));
    TlsResult result = stream.Handshake("localhost", TrustingTheTestAuthority(), 20000);
    ASSERT_TRUE(result.Ok()) << result.reason;
    std::string reply = Get(stream, row.path);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(row.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(Difference(Body(reply), row.body), "equal");
    stream.Close();
  }
}

enum class Trust { TestAuthority, System, MissingFile, NotPemFile };

TEST_F(TlsPeers, CertificateChecksAcceptOnlyAValidChainForTheNameAndIgnoringErrorsAcceptsAll) {
  struct Row {
    Cert cert;
    const char* serverName;
    Trust trust;
    TlsOutcome outcome;
    long verifyError;    // a rejected certificate's reason is OpenSSL's text for it
    const char* reason;  // a part of the reason for an unusable authority file
  };
  const Row rows[] = {
      {Cert::Server, "localhost", Trust::TestAuthority, TlsOutcome::Ok, 0, ""},
      {Cert::Server, "LocalHost", Trust::TestAuthority, TlsOutcome::Ok, 0, ""},
      {Cert::Server, "127.0.0.1", Trust::TestAuthority, TlsOutcome::Ok, 0, ""},
      {Cert::Server, "[::1]", Trust::TestAuthority, TlsOutcome::Ok, 0, ""},
      {Cert::Server, "localhost", Trust::System, TlsOutcome::CertificateRejected,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, ""},
      {Cert::Server, "127.0.0.2", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
      {Cert::Server, "otherhost", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_HOSTNAME_MISMATCH, ""},
      {Cert::Server, "localhost", Trust::MissingFile,
       TlsOutcome::CertificateAuthorityFileUnusable, 0, "does not exist"},
      {Cert::Server, "localhost", Trust::NotPemFile, TlsOutcome::CertificateAuthorityFileUnusable,
       0, "holds no PEM certificate"},
      {Cert::WrongName, "localhost", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_HOSTNAME_MISMATCH, ""},
      {Cert::WrongName, "127.0.0.1", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
      {Cert::WrongName, "wrong.example", Trust::TestAuthority, TlsOutcome::Ok, 0, ""},
      {Cert::Expired, "localhost", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_CERT_HAS_EXPIRED, ""},
      {Cert::SelfSigned, "localhost", Trust::TestAuthority, TlsOutcome::CertificateRejected,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, ""},
      {Cert::SelfSigned, "localhost", Trust::System, TlsOutcome::CertificateRejected,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, ""},
  };
  for (const Row& row : rows) {
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(std::string(CertName(row.cert)) + " certificate, name " + row.serverName +
                   ", trust " + std::to_string(static_cast<int>(row.trust)) +
                   (ignore ? ", ignoring certificate errors" : ""));
      NginxPeer* nginx = Nginx(row.cert);
      ASSERT_NE(nginx, nullptr);
      TlsOptions options = TrustingTheTestAuthority();
      switch (row.trust) {
        case Trust::TestAuthority: break;
        case Trust::System: options.certificateAuthorityFile.clear(); break;
        case Trust::MissingFile: options.certificateAuthorityFile = folder_->File("none.pem"); break;
        case Trust::NotPemFile: options.certificateAuthorityFile = folder_->File("not-pem.txt"); break;
      }
      options.ignoreCertificateErrors = ignore;
      TlsStream stream(ConnectedTo(nginx->Port()));
      TlsResult result = stream.Handshake(row.serverName, options, 20000);
      // Ignoring certificate errors skips the checks and never reads the authority file.
      TlsOutcome expected = ignore ? TlsOutcome::Ok : row.outcome;
      EXPECT_EQ(result.outcome, expected) << result.reason;
      if (expected == TlsOutcome::CertificateRejected) {
        const std::string reason = X509_verify_cert_error_string(row.verifyError);
        EXPECT_EQ(result.reason, reason);
        EXPECT_EQ(net::TlsFailureText(row.serverName, result),
                  std::string("The certificate of ") + row.serverName +
                      " was not accepted: " + reason + ".");
      } else if (expected == TlsOutcome::CertificateAuthorityFileUnusable) {
        EXPECT_NE(result.reason.find(options.certificateAuthorityFile), std::string::npos)
            << result.reason;
        EXPECT_NE(result.reason.find(row.reason), std::string::npos) << result.reason;
      } else if (result.Ok()) {
        EXPECT_EQ(Body(Get(stream, "/small.txt")), "small body\n");
      }
    }
  }
}

// nginx logs the SNI name of each request: the host name, and none for an address literal.
TEST_F(TlsPeers, SniCarriesTheHostNameAndNothingForAnAddress) {
  NginxPeer* nginx = Nginx(Cert::Server);
  ASSERT_NE(nginx, nullptr);
  struct Row {
    const char* serverName;
    const char* logged;
  };
  std::vector<Row> rows = {{"localhost", "sni=localhost\n"}, {"127.0.0.1", "sni=-\n"}};
  if (LoopbackV6Available()) rows.push_back({"[::1]", "sni=-\n"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serverName);
    std::string before = nginx->Logs();
    TlsStream stream(
        ConnectedTo(nginx->Port(), std::string(row.serverName) == "[::1]" ? "::1" : "127.0.0.1"));
    ASSERT_TRUE(stream.Handshake(row.serverName, TrustingTheTestAuthority(), 20000).Ok());
    EXPECT_EQ(Body(Get(stream, "/small.txt")), "small body\n");
    stream.Close();
    // Count lines: earlier cases logged the same text already.
    auto count = [](const std::string& text, const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
      return n;
    };
    std::size_t had = count(before, row.logged);
    bool logged = false;
    for (int i = 0; i < 250 && !logged; ++i) {
      logged = count(nginx->Logs(), row.logged) > had;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged) << nginx->Logs();
  }
}

// A listening socket on 127.0.0.1 whose connections the kernel completes and nobody ever
// answers: the client's ClientHello waits in the queue.
class SilentListener {
 public:
  SilentListener() { EXPECT_NE(listener_.port, 0) << "no listening socket on 127.0.0.1"; }
  std::uint16_t Port() const { return listener_.port; }

 private:
  LoopbackSocket listener_{4};
};

// A relay on 127.0.0.1 to a TLS server that passes on everything the client sends but only
// the first cutAfter bytes of the server's answer, then closes both connections: the client
// sees the server's first flight break off in the middle of the handshake.
class CuttingRelay {
 public:
  CuttingRelay(std::uint16_t serverPort, std::size_t cutAfter)
      : serverPort_(serverPort), cutAfter_(cutAfter) {
    EXPECT_NE(listener_.port, 0) << "no listening socket on 127.0.0.1";
    thread_ = std::thread([this] { Relay(); });
  }
  ~CuttingRelay() {
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.port; }
  // The bytes of the server's answer that went to the client.
  std::size_t Passed() const { return passed_; }

 private:
  void Relay() {
    pollfd waitAccept{listener_.sock.fd, POLLIN, 0};
    if (::poll(&waitAccept, 1, 20000) != 1) return;
    int client = ::accept(listener_.sock.fd, nullptr, nullptr);
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(serverPort_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      char buffer[16384];
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      while (passed_ < cutAfter_ && ::poll(fds, 2, 20000) > 0) {
        if (fds[0].revents) {
          ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n <= 0 || ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        if (fds[1].revents) {
          std::size_t room = std::min(sizeof buffer, cutAfter_ - passed_);
          ssize_t n = ::recv(server, buffer, room, 0);
          if (n <= 0 || ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
          passed_ += static_cast<std::size_t>(n);
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  std::uint16_t serverPort_;
  std::size_t cutAfter_;
  LoopbackSocket listener_{1};
  std::atomic<std::size_t> passed_{0};
  std::thread thread_;
};

// Servers that do not complete a handshake end it with a failure, never a hang: a plain-HTTP
// nginx, a server that breaks off in its first flight, one that never answers (the handshake
// limit passes: 10060).
TEST_F(TlsPeers, ServersThatDoNotCompleteTheHandshakeFailWithinTheLimit) {
  NginxPeer* tlsNginx = Nginx(Cert::Server);
  ASSERT_NE(tlsNginx, nullptr);
  NginxPeer plainNginx(docroot_);
  ASSERT_TRUE(plainNginx.Start()) << plainNginx.Error();
  enum class Server { PlainHttp, CutAfterServerHello, CutInTheFirstRecordHeader, Silent };
  struct Row {
    const char* name;
    Server server;
    TlsOutcome outcome;
    int socketError;
  };
  const Row rows[] = {
      {"plain HTTP nginx", Server::PlainHttp, TlsOutcome::HandshakeFailed, 0},
      {"closed after 100 bytes of the first flight", Server::CutAfterServerHello,
       TlsOutcome::HandshakeFailed, 0},
      {"closed after 3 bytes of the first record", Server::CutInTheFirstRecordHeader,
       TlsOutcome::HandshakeFailed, 0},
      {"accepts and never answers", Server::Silent, TlsOutcome::SocketError, net::kWsaEtimedout},
  };
  constexpr int kLimitMs = 700;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<SilentListener> silent;
    std::unique_ptr<CuttingRelay> relay;
    std::uint16_t port = 0;
    switch (row.server) {
      case Server::PlainHttp: port = plainNginx.Port(); break;
      case Server::CutAfterServerHello:
        relay = std::make_unique<CuttingRelay>(tlsNginx->Port(), 100);
        port = relay->Port();
        break;
      case Server::CutInTheFirstRecordHeader:
        relay = std::make_unique<CuttingRelay>(tlsNginx->Port(), 3);
        port = relay->Port();
        break;
      case Server::Silent:
        silent = std::make_unique<SilentListener>();
        port = silent->Port();
        break;
    }
    TlsStream stream(ConnectedTo(port));
    auto started = std::chrono::steady_clock::now();
    TlsResult result = stream.Handshake("localhost", TrustingTheTestAuthority(), kLimitMs);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.outcome, row.outcome) << result.reason;
    EXPECT_EQ(result.socketError, row.socketError) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    if (row.outcome == TlsOutcome::HandshakeFailed) {
      EXPECT_EQ(net::TlsFailureText("localhost", result),
                "The secure connection to localhost could not be set up: " + result.reason + ".");
    }
    // Only a hang guard, with generous slack: the limit bounds every case.
    EXPECT_LT(took, std::chrono::milliseconds(kLimitMs) + std::chrono::seconds(5));
    char byte;
    EXPECT_EQ(stream.Receive(&byte, 1), -1) << "unusable after a failed handshake";
    stream.Close();
    if (relay) {
      relay.reset();  // joins: the cut happened
    }
  }
}

// After the handshake each wait for the peer is bounded by the I/O limit: nginx waits for a
// request that never comes, and Receive gives up with 10060 while the connection stays usable.
TEST_F(TlsPeers, ReceiveWaitIsBoundedByTheIoLimitAndTheStreamStaysUsable) {
  NginxPeer* nginx = Nginx(Cert::Server);
  ASSERT_NE(nginx, nullptr);
  TlsOptions options = TrustingTheTestAuthority();
  options.ioTimeoutMs = 300;
  TlsStream stream(ConnectedTo(nginx->Port()));
  ASSERT_TRUE(stream.Handshake("localhost", options, 20000).Ok());
  char buffer[64];
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stream.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.LastError(), net::kWsaEtimedout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "hang guard";
  // A limit that passed leaves the TLS session intact: a request after it is served.
  stream.SetIoTimeout(20000);
  EXPECT_EQ(stream.SendAll("GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
            0);
  std::string reply;
  long n = 0;
  while ((n = stream.Receive(buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << stream.LastError();
  EXPECT_EQ(Body(reply), "small body\n");
}

// An in-process TLS server on 127.0.0.1 that accepts one connection, completes the handshake,
// sends its text and then ends the connection without close_notify: it closes, resets, or
// sends bytes that are no TLS record and closes.
class AbruptTlsServer {
 public:
  enum class Ending { Close, Reset, Garbage };

  AbruptTlsServer(const TestCertificates::Pair& pair, std::string text, Ending ending)
      : text_(std::move(text)), ending_(ending) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_.get(), pair.certificate.c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_.get(), pair.key.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_NE(listener_.port, 0) << "no listening socket on 127.0.0.1";
    thread_ = std::thread([this] { Serve(); });
  }
  ~AbruptTlsServer() {
    Finish();
  }
  // Waits until the server has sent its text and ended the connection.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return listener_.port; }

 private:
  void Serve() {
    pollfd waitAccept{listener_.sock.fd, POLLIN, 0};
    if (::poll(&waitAccept, 1, 20000) != 1) return;
    int fd = ::accept(listener_.sock.fd, nullptr, nullptr);
    if (fd < 0) return;
    net::OpenSslPtr<SSL> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
      SSL_write(ssl.get(), text_.data(), static_cast<int>(text_.size()));
      if (ending_ == Ending::Reset) {
        // SO_LINGER 0 turns the close into a reset.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      } else if (ending_ == Ending::Garbage) {
        // A record header of an unknown content type.
        const char garbage[] = "\x42\x03\x03\x00\x04" "abcd";
        ::send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
      }
    }
    // Closed with no SSL_shutdown: no close_notify.
    ::close(fd);
  }

  std::string text_;
  Ending ending_;
  net::OpenSslPtr<SSL_CTX> ctx_;
  LoopbackSocket listener_{1};
  std::thread thread_;
};

// A close without close_notify is the end of the stream (the reply's framing decides whether
// anything is missing); a reset and bytes that are no TLS record are failures, also when the
// text before them was handed out already.
TEST_F(TlsPeers, StreamEndedWithoutCloseNotifyReadsAsEndAndAResetOrGarbageAsAnError) {
  using Ending = AbruptTlsServer::Ending;
  struct Row {
    const char* name;
    Ending ending;
    bool textArrives;  // Linux drops the unread bytes of a connection that is reset
    long end;          // what Receive returns after the text
    int error;
    bool inTls;          // a failure of the TLS layer, not of the connection
    const char* detail;  // after "receiving from localhost over TLS: "; null: OpenSSL's reason
  };
  const Row rows[] = {
      {"closed", Ending::Close, true, 0, 0, false, ""},
      {"reset", Ending::Reset, false, -1, net::kWsaEconnreset, false, "Connection reset by peer"},
      {"garbage after the text", Ending::Garbage, true, -1, net::kWsaEconnaborted, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AbruptTlsServer server(certificates_.server, "hello over tls", row.ending);
    TlsStream stream(ConnectedTo(server.Port()));
    ASSERT_TRUE(stream.Handshake("localhost", TrustingTheTestAuthority(), 20000).Ok());
    // The text and the end are both waiting before the first Receive.
    server.Finish();
    std::string received;
    char buffer[256];
    long n = 0;
    while ((n = stream.Receive(buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    if (row.textArrives) {
      EXPECT_EQ(received, "hello over tls");
    }
    EXPECT_EQ(n, row.end);
    EXPECT_EQ(stream.LastError(), row.error) << stream.LastReason();
    EXPECT_EQ(stream.FailedInTls(), row.inTls);
    const std::string detail =
        row.error == 0 ? std::string()
                       : "receiving from localhost over TLS: " +
                             (row.detail ? std::string(row.detail) : stream.LastReason());
    EXPECT_EQ(stream.LastErrorDetail(), detail);
    if (row.error != 0) {
      EXPECT_FALSE(stream.LastReason().empty());
      // The failure stays: a later call does not turn it into an end of stream.
      EXPECT_EQ(stream.Receive(buffer, sizeof buffer), -1);
      EXPECT_EQ(stream.FailedInTls(), row.inTls);
      EXPECT_EQ(stream.LastErrorDetail(), detail);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test

// The operations over TLS against real peers: nginx speaking TLS with certificates made for
// the test (trusted through CertificateAuthorityFile), nginx's WebDAV and echo locations over
// TLS, the certificate checks as each operation reports them, squid as a CONNECT proxy (also
// one that wants credentials, and one that refuses the port), and a plain nginx redirecting
// to its TLS sibling.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
#include "platform/net/OpenSslPtr.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/LoopbackSockets.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

enum class Cert { Server, WrongName, Expired, SelfSigned };

constexpr int kResult404 = 20;

const std::string kSmall = "small body\n";

class SecureOperationsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    ASSERT_TRUE(certificates_.Make(folder_->Path(), error_)) << error_;
    docroot_ = folder_->File("docroot");
    fs::create_directories(docroot_ + "/site/img");
    ::mkdir((docroot_ + "/dav").c_str(), 0755);
    WriteFile(docroot_ + "/small.txt", kSmall);
    WriteFile(docroot_ + "/index.html", "<html><title>Secure</title></html>\n");
    WriteFile(docroot_ + "/big.bin", Big());
    // A frameset whose frame holds images: the mirror fetches all of it over TLS.
    WriteFile(docroot_ + "/site/page.htm",
              "<html><frameset><frame src=\"frame.htm\"></frameset></html>\n");
    WriteFile(docroot_ + "/site/frame.htm",
              "<html><body><img src=\"img/a.png\"><img src='b.gif'></body></html>\n");
    WriteFile(docroot_ + "/site/img/a.png", ImageA());
    WriteFile(docroot_ + "/site/b.gif", ImageB());
    WriteFile(folder_->File("not-pem.txt"), "no certificate here\n");
  }
  static void TearDownTestSuite() {
    for (auto& [cert, peer] : nginx_) peer.reset();
    plain_.reset();
    squid_.reset();
    authSquid_.reset();
    delete folder_;
    folder_ = nullptr;
  }

  static std::string Big() { return PeerBody((1 << 20) + 4099, true, 0x5DEECE66Dull); }
  static std::string ImageA() { return PeerBody(5000, true, 0x1234567ull); }
  static std::string ImageB() { return PeerBody(700, true, 0x7654321ull); }

  // nginx speaking TLS with cert, started on first use; null (and a failure) when it does not
  // start.
  static NginxPeer* Tls(Cert cert = Cert::Server) {
    std::unique_ptr<NginxPeer>& slot = nginx_[cert];
    if (!slot) {
      slot = std::make_unique<NginxPeer>(docroot_);
      const TestCertificates::Pair& pair = cert == Cert::WrongName ? certificates_.wrongName
                                           : cert == Cert::Expired ? certificates_.expired
                                           : cert == Cert::SelfSigned ? certificates_.selfSigned
                                                                      : certificates_.server;
      slot->SetTls(pair.certificate, pair.key);
    }
    return Started(*slot);
  }
  // Plain nginx on the same docroot, redirecting /moved to the TLS server's /small.txt.
  static NginxPeer* Plain() {
    NginxPeer* tls = Tls();
    if (!tls) return nullptr;
    if (!plain_) {
      plain_ = std::make_unique<NginxPeer>(docroot_);
      plain_->AddRedirect("/moved", 301,
                          "https://localhost:" + std::to_string(tls->Port()) + "/small.txt");
    }
    return Started(*plain_);
  }
  // squid that tunnels to the TLS server's port (and no other but 443).
  static SquidPeer* Squid() {
    NginxPeer* tls = Tls();
    if (!tls) return nullptr;
    if (!squid_) {
      squid_ = std::make_unique<SquidPeer>();
      squid_->AllowConnectTo(tls->Port());
    }
    return Started(*squid_);
  }
  // The same, wanting the credentials of kUser.
  static SquidPeer* AuthSquid() {
    NginxPeer* tls = Tls();
    if (!tls) return nullptr;
    if (!authSquid_) {
      authSquid_ = std::make_unique<SquidPeer>();
      authSquid_->AllowConnectTo(tls->Port());
      authSquid_->RequireBasicAuth(kUser, kPassword);
    }
    return Started(*authSquid_);
  }
  template <typename Peer>
  static Peer* Started(Peer& peer) {
    if (!peer.Start()) {
      ADD_FAILURE() << peer.Error();
      return nullptr;
    }
    return &peer;
  }
  static void StopAll() {
    for (auto& [cert, peer] : nginx_) {
      if (peer) peer->Stop();
    }
    for (PeerProcess* peer : {static_cast<PeerProcess*>(plain_.get()),
                              static_cast<PeerProcess*>(squid_.get()),
                              static_cast<PeerProcess*>(authSquid_.get())}) {
      if (peer) peer->Stop();
    }
  }

  // A component that trusts the test authority.
  static void Trusting(HttpComp& comp) { comp.PutCertificateAuthorityFile(certificates_.authorityFile); }

  static std::string Origin(const NginxPeer& nginx, const std::string& name = "localhost") {
    return "https://" + name + ":" + std::to_string(nginx.Port());
  }

  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "pa:ss word";

  static TempDir* folder_;
  static TestCertificates certificates_;
  static std::string error_;
  static std::string docroot_;
  static std::map<Cert, std::unique_ptr<NginxPeer>> nginx_;
  static std::unique_ptr<NginxPeer> plain_;
  static std::unique_ptr<SquidPeer> squid_;
  static std::unique_ptr<SquidPeer> authSquid_;
};

TempDir* SecureOperationsPeers::folder_ = nullptr;
TestCertificates SecureOperationsPeers::certificates_;
std::string SecureOperationsPeers::error_;
std::string SecureOperationsPeers::docroot_;
std::map<Cert, std::unique_ptr<NginxPeer>> SecureOperationsPeers::nginx_;
std::unique_ptr<NginxPeer> SecureOperationsPeers::plain_;
std::unique_ptr<SquidPeer> SecureOperationsPeers::squid_;
std::unique_ptr<SquidPeer> SecureOperationsPeers::authSquid_;

std::string Bytes(const std::optional<ByteBuffer>& buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->Size())
                : std::string();
}

// Every regular file below folder, by content.
std::multiset<std::string> ContentsBelow(const std::string& folder) {
  std::multiset<std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents.insert(ReadFile(entry.path().string()));
  }
  return contents;
}

// Each operation over TLS, trusting the test authority: what it sends arrives and what it
// gets is byte for byte what nginx served; FinalUrl names the https address.
TEST_F(SecureOperationsPeers, EveryOperationWorksOverTls) {
  NginxPeer* nginx = Tls();
  ASSERT_NE(nginx, nullptr);
  const std::string origin = Origin(*nginx);
  struct Row {
    const char* name;
    std::function<void(HttpComp&, const TempDir&)> run;  // calls and checks
    const char* finalPath;                               // what FinalUrl ends with
  };
  const Row rows[] = {
      {"GetHttpFile, binary",
       [&](HttpComp& c, const TempDir& out) {
         c.PutImageToFile(1);
         ASSERT_EQ(c.GetHttpFile(origin, "/big.bin", out.File("big.bin"), "", ""), 0)
             << c.GetShowErrorMessage();
         EXPECT_EQ(Difference(ReadFile(out.File("big.bin")), Big()), "equal");
         EXPECT_EQ(c.GetHttpStatus(), 200);
       },
       "/big.bin"},
      {"GetHttpFile, mirroring a frameset with images",
       [&](HttpComp& c, const TempDir& out) {
         c.PutMakeOffLine(1);
         ASSERT_EQ(c.GetHttpFile(origin, "/site/page.htm", out.File("page.htm"), "", ""), 0)
             << c.GetShowErrorMessage();
         EXPECT_EQ(c.GetShowErrorMessage(), "") << "some files were not mirrored";
         const std::multiset<std::string> saved = ContentsBelow(out.Path());
         EXPECT_EQ(saved.size(), 4u) << "the page, its frame and two images";
         EXPECT_EQ(saved.count(ImageA()), 1u);
         EXPECT_EQ(saved.count(ImageB()), 1u);
       },
       "/site/page.htm"},
      {"PutHttpFile, then GetHttpFileIntoVar of it, then DeleteFile",
       [&](HttpComp& c, const TempDir& out) {
         const std::string data = PeerBody(200000, true, 0xC0FFEEull);
         WriteFile(out.File("up.bin"), data);
         ASSERT_EQ(c.PutHttpFile(origin, out.File("up.bin"), "/dav/up.bin", "", ""), 0)
             << c.GetShowErrorMessage();
         EXPECT_EQ(c.GetHttpStatus(), 201);
         EXPECT_EQ(Difference(ReadFile(docroot_ + "/dav/up.bin"), data), "equal");
         EXPECT_EQ(Difference(Bytes(c.GetHttpFileIntoVar(origin, "/dav/up.bin", "", "")), data),
                   "equal");
         ASSERT_EQ(c.DeleteFile(origin, "/dav/up.bin", "", ""), 0) << c.GetShowErrorMessage();
         EXPECT_EQ(c.GetHttpStatus(), 204);
         EXPECT_FALSE(fs::exists(docroot_ + "/dav/up.bin"));
         EXPECT_EQ(c.DeleteFile(origin, "/dav/up.bin", "", ""), kResult404);
       },
       "/dav/up.bin"},
      {"PostHttpFile to the echo",
       [&](HttpComp& c, const TempDir& out) {
         const std::string data = PeerBody(70000, true, 0xFEEDull);
         ASSERT_EQ(c.PostHttpFile(origin, "/echo", out.File("reply.txt"), data, "", ""), 0)
             << c.GetShowErrorMessage();
         const std::string reply = ReadFile(out.File("reply.txt"));
         EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
         const std::size_t end = reply.find("\r\n\r\n");
         ASSERT_NE(end, std::string::npos);
         EXPECT_EQ(Difference(reply.substr(end + 4), data), "equal");
       },
       "/echo"},
      {"GetHeaders",
       [&](HttpComp& c, const TempDir&) {
         ASSERT_EQ(c.GetHeaders(origin, "/small.txt", "", ""), 0) << c.GetShowErrorMessage();
         EXPECT_EQ(c.GetContentLength(), static_cast<std::int32_t>(kSmall.size()));
         EXPECT_EQ(c.GetServerType(), "nginx");
         EXPECT_EQ(c.GetHttpStatus(), 200);
       },
       "/small.txt"},
      {"GetHttpFileIntoString",
       [&](HttpComp& c, const TempDir&) {
         EXPECT_EQ(c.GetHttpFileIntoString(origin, "/small.txt", "", ""),
                   std::optional<std::string>(kSmall))
             << c.GetShowErrorMessage();
       },
       "/small.txt"},
      {"GetHttpFileIntoVar",
       [&](HttpComp& c, const TempDir&) {
         EXPECT_EQ(Difference(Bytes(c.GetHttpFileIntoVar(origin, "/big.bin", "", "")), Big()),
                   "equal")
             << c.GetShowErrorMessage();
       },
       "/big.bin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpComp comp;
    Trusting(comp);
    TempDir out;
    Guarded([&] { row.run(comp, out); }, [] { StopAll(); });
    EXPECT_EQ(comp.GetFinalUrl(), origin + row.finalPath);
  }
}

// The name in the address goes to the server as SNI, an address literal as none; the
// certificate names localhost, 127.0.0.1 and ::1, so each of them is accepted.
TEST_F(SecureOperationsPeers, EachNameOfTheServerIsCheckedAndOnlyAHostNameIsSentAsSni) {
  NginxPeer* nginx = Tls();
  ASSERT_NE(nginx, nullptr);
  struct Row {
    const char* name;
    const char* logged;
  };
  std::vector<Row> rows = {{"localhost", "sni=localhost\n"}, {"127.0.0.1", "sni=-\n"}};
  if (LoopbackV6Available()) rows.push_back({"[::1]", "sni=-\n"});
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = count(nginx->Logs(), row.logged);
    HttpComp comp;
    Trusting(comp);
    EXPECT_EQ(Guarded(
                  [&] {
                    return comp.GetHttpFileIntoString(Origin(*nginx, row.name), "/small.txt", "",
                                                      "");
                  },
                  [] { StopAll(); }),
              std::optional<std::string>(kSmall))
        << comp.GetShowErrorMessage();
    bool logged = false;
    for (int i = 0; i < 250 && !logged; ++i) {
      logged = count(nginx->Logs(), row.logged) > before;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged) << nginx->Logs();
  }
}

// The certificate checks as the operations report them: a certificate that is not accepted is
// 46 with the verify reason, and passes while IgnoreCertificateErrors is set; an authority
// file that cannot be used is 45 naming the file; without one the system's store does not
// know the test authority.
TEST_F(SecureOperationsPeers, CertificatesThatAreNotAcceptedFailWith46UnlessIgnored) {
  enum class Trust { TestAuthority, System, MissingFile, NotPemFile };
  struct Row {
    const char* name;
    Cert cert;
    Trust trust;
    int code;
    long verifyError;  // 46: the reason is OpenSSL's text for it
    const char* why;   // 45: what the text says of the file
  };
  const Row rows[] = {
      {"valid", Cert::Server, Trust::TestAuthority, 0, 0, ""},
      {"wrong name", Cert::WrongName, Trust::TestAuthority, 46, X509_V_ERR_HOSTNAME_MISMATCH, ""},
      {"expired", Cert::Expired, Trust::TestAuthority, 46, X509_V_ERR_CERT_HAS_EXPIRED, ""},
      {"self-signed", Cert::SelfSigned, Trust::TestAuthority, 46,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, ""},
      {"the system's store", Cert::Server, Trust::System, 46,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, ""},
      {"a missing authority file", Cert::Server, Trust::MissingFile, 45, 0, "does not exist"},
      {"an authority file that is not PEM", Cert::Server, Trust::NotPemFile, 45, 0,
       "holds no PEM certificate"},
  };
  for (const Row& row : rows) {
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (ignore ? ", ignoring certificate errors" : ""));
      NginxPeer* nginx = Tls(row.cert);
      ASSERT_NE(nginx, nullptr);
      HttpComp comp;
      std::string file;
      switch (row.trust) {
        case Trust::TestAuthority: file = certificates_.authorityFile; break;
        case Trust::System: break;
        case Trust::MissingFile: file = folder_->File("none.pem"); break;
        case Trust::NotPemFile: file = folder_->File("not-pem.txt"); break;
      }
      comp.PutCertificateAuthorityFile(file);
      comp.PutIgnoreCertificateErrors(ignore ? 1 : 0);
      // Ignoring certificate errors skips the checks and never reads the authority file.
      const int code = ignore ? 0 : row.code;
      std::string text;
      if (code == 46) {
        text = std::string("The certificate of localhost was not accepted: ") +
               X509_verify_cert_error_string(row.verifyError) + ".";
      } else if (code == 45) {
        text = "The secure connection to localhost could not be set up: the certificate "
               "authority file " + file + " " + row.why + ".";
      }
      EXPECT_EQ(Guarded([&] { return comp.GetHeaders(Origin(*nginx), "/small.txt", "", ""); },
                        [] { StopAll(); }),
                code)
          << comp.GetShowErrorMessage();
      if (code != 0) {
        EXPECT_EQ(comp.GetShowErrorMessage(), text);
      }
      EXPECT_EQ(comp.GetHttpStatus(), code == 0 ? 200 : 0);
      const std::optional<std::string> body = Guarded(
          [&] { return comp.GetHttpFileIntoString(Origin(*nginx), "/small.txt", "", ""); },
          [] { StopAll(); });
      EXPECT_EQ(body, code == 0 ? std::optional<std::string>(kSmall) : std::nullopt);
      if (code != 0) {
        EXPECT_EQ(comp.GetShowErrorMessage(), text);
      }
    }
  }
}

// A TLS server on 127.0.0.1 that completes the handshake of one connection and then never
// answers: it reads what the client sends until the client closes, or 5 s pass.
class SilentTlsServer {
 public:
  explicit SilentTlsServer(const TestCertificates::Pair& pair) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_.get(), pair.certificate.c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_.get(), pair.key.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_NE(listener_.port, 0) << "no listening socket on 127.0.0.1";
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentTlsServer() {
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.port; }
  bool HandshakeDone() const { return handshakeDone_; }

 private:
  void Serve() {
    pollfd waitAccept{listener_.sock.fd, POLLIN, 0};
    if (::poll(&waitAccept, 1, 20000) != 1) return;
    int fd = ::accept(listener_.sock.fd, nullptr, nullptr);
    if (fd < 0) return;
    net::OpenSslPtr<SSL> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
      handshakeDone_ = true;
      pollfd waitClose{fd, POLLIN, 0};
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      char buffer[4096];
      while (std::chrono::steady_clock::now() < until && ::poll(&waitClose, 1, 50) >= 0) {
        if ((waitClose.revents & POLLIN) != 0 && SSL_read(ssl.get(), buffer, sizeof buffer) <= 0)
          break;
      }
    }
    ::close(fd);
  }

  net::OpenSslPtr<SSL_CTX> ctx_;
  LoopbackSocket listener_{1};
  std::thread thread_;
  std::atomic<bool> handshakeDone_{false};
};

// ReceiveTimeout bounds each wait for the reply over TLS as over a plain socket: a server that
// never answers ends the wait with 10060, reported as each operation reports a failed receive.
TEST_F(SecureOperationsPeers, ATlsServerThatNeverAnswersEndsTheWaitWith10060) {
  const std::string receive =
      "Socket failed to get data from the web server, Error code 10060 occured.";
  struct Row {
    const char* name;
    std::function<int(HttpComp&, const std::string& origin)> call;
    int code;
    std::string text;
  };
  const Row rows[] = {
      {"GetHttpFileIntoString",
       [](HttpComp& c, const std::string& o) {
         return c.GetHttpFileIntoString(o, "/small.txt", "", "") ? 0 : -1;
       },
       -1, receive},
      {"GetHeaders",
       [](HttpComp& c, const std::string& o) { return c.GetHeaders(o, "/small.txt", "", ""); }, 13,
       "Failed to receive data the remote server, Error code 13 occured."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SilentTlsServer server(certificates_.server);
    HttpComp comp;
    Trusting(comp);
    comp.PutReceiveTimeout(300);
    EXPECT_EQ(row.call(comp, "https://127.0.0.1:" + std::to_string(server.Port())), row.code);
    EXPECT_EQ(comp.GetShowErrorMessage(), row.text);
    EXPECT_TRUE(server.HandshakeDone()) << "the wait was not the one for the reply";
  }
}

// A plain-HTTP server addressed with "https://" answers the ClientHello with an HTTP error:
// the handshake fails (45) with OpenSSL's reason.
TEST_F(SecureOperationsPeers, APlainServerAddressedWithHttpsFailsTheHandshake) {
  NginxPeer* plain = Plain();
  ASSERT_NE(plain, nullptr);
  HttpComp comp;
  Trusting(comp);
  EXPECT_EQ(Guarded([&] { return comp.GetHeaders(Origin(*plain, "127.0.0.1"), "/small.txt", "", ""); },
                    [] { StopAll(); }),
            45);
  const std::string prefix = "The secure connection to 127.0.0.1 could not be set up: ";
  EXPECT_EQ(comp.GetShowErrorMessage().rfind(prefix, 0), 0u) << comp.GetShowErrorMessage();
  EXPECT_GT(comp.GetShowErrorMessage().size(), prefix.size() + 1) << "OpenSSL's reason is missing";
}

// Through squid, an https address goes through a CONNECT tunnel with TLS to the origin inside:
// the downloads get nginx's bytes, and squid logs the tunnel.
TEST_F(SecureOperationsPeers, SquidTunnelsTheSecureDownloads) {
  NginxPeer* nginx = Tls();
  SquidPeer* squid = Squid();
  ASSERT_NE(nginx, nullptr);
  ASSERT_NE(squid, nullptr);
  const std::string origin = Origin(*nginx);
  TempDir out;
  HttpComp comp;
  Trusting(comp);
  comp.PutProxyDetails(squid->Address());
  EXPECT_EQ(Guarded([&] { return comp.GetHttpFileIntoString(origin, "/small.txt", "", ""); },
                    [] { StopAll(); }),
            std::optional<std::string>(kSmall))
      << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetFinalUrl(), origin + "/small.txt");
  comp.PutImageToFile(1);
  EXPECT_EQ(
      Guarded([&] { return comp.GetHttpFile(origin, "/big.bin", out.File("big.bin"), "", ""); },
              [] { StopAll(); }),
      0)
      << comp.GetShowErrorMessage();
  EXPECT_EQ(Difference(ReadFile(out.File("big.bin")), Big()), "equal");
  EXPECT_EQ(comp.GetHttpStatus(), 200);
  // squid logs a tunnel when it ends; the object keeps it open for its next call until then.
  comp.ConnectionPool().CloseAll();
  EXPECT_TRUE(squid->WaitForLog("CONNECT localhost:" + std::to_string(nginx->Port())))
      << squid->Logs();
}

// The object keeps its tunnel through squid: five downloads go through one CONNECT.
TEST_F(SecureOperationsPeers, FiveDownloadsThroughSquidShareOneTunnel) {
  NginxPeer* nginx = Tls();
  SquidPeer* squid = Squid();
  ASSERT_NE(nginx, nullptr);
  ASSERT_NE(squid, nullptr);
  const std::string origin = Origin(*nginx);
  const std::string connect = "CONNECT localhost:" + std::to_string(nginx->Port());
  auto tunnels = [&] {
    const std::string logs = squid->Logs();
    std::size_t count = 0;
    for (std::size_t at = logs.find(connect); at != std::string::npos;
         at = logs.find(connect, at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t before = tunnels();
  HttpComp comp;
  Trusting(comp);
  comp.PutProxyDetails(squid->Address());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Guarded([&] { return comp.GetHttpFileIntoString(origin, "/small.txt", "", ""); },
                      [] { StopAll(); }),
              std::optional<std::string>(kSmall))
        << i << ": " << comp.GetShowErrorMessage();
  }
  // squid logs a tunnel when it ends.
  comp.ConnectionPool().CloseAll();
  for (int wait = 0; wait < 100 && tunnels() == before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(tunnels() - before, 1u) << squid->Logs();
}

// squid's refusals of a tunnel: 407 without the credentials it wants (23), 403 for a port it
// does not tunnel to (19), each with the tunnel's text and HttpStatus; with the credentials
// the tunnel opens.
TEST_F(SecureOperationsPeers, ATunnelSquidRefusesIsReportedAsItsStatus) {
  NginxPeer* nginx = Tls();
  NginxPeer* plain = Plain();
  SquidPeer* squid = Squid();
  SquidPeer* authSquid = AuthSquid();
  ASSERT_TRUE(nginx && plain && squid && authSquid);
  const std::string tlsAuthority = "localhost:" + std::to_string(nginx->Port());
  const std::string plainAuthority = "localhost:" + std::to_string(plain->Port());
  struct Row {
    const char* name;
    SquidPeer* proxy;
    std::string origin;
    const char* user;
    const char* password;
    int code;  // GetHttpFile's
    int status;
    std::string text;
  };
  const Row rows[] = {
      {"no credentials", authSquid, "https://" + tlsAuthority, "", "", 23, 407,
       "The proxy refused the tunnel to " + tlsAuthority + ": status 407."},
      {"a wrong password", authSquid, "https://" + tlsAuthority, kUser, "pa:ss", 23, 407,
       "The proxy refused the tunnel to " + tlsAuthority + ": status 407."},
      {"the credentials", authSquid, "https://" + tlsAuthority, kUser, kPassword, 0, 200, ""},
      {"a port squid does not tunnel to", squid, "https://" + plainAuthority, "", "", 19, 403,
       "The proxy refused the tunnel to " + plainAuthority + ": status 403."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpComp comp;
    Trusting(comp);
    comp.PutProxyDetails(row.proxy->Address());
    const std::optional<std::string> body = Guarded(
        [&] { return comp.GetHttpFileIntoString(row.origin, "/small.txt", row.user, row.password); },
        [] { StopAll(); });
    EXPECT_EQ(body, row.code == 0 ? std::optional<std::string>(kSmall) : std::nullopt)
        << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.GetHttpStatus(), row.status);
    if (row.code != 0) {
      EXPECT_EQ(comp.GetShowErrorMessage(), row.text);
      // GetHttpFile reports the code (it has no credentials to send yet).
      TempDir out;
      EXPECT_EQ(Guarded([&] { return comp.GetHttpFile(row.origin, "/small.txt", out.File("s.txt"), "", ""); },
                        [] { StopAll(); }),
                row.code);
      EXPECT_EQ(comp.GetShowErrorMessage(), row.text);
      EXPECT_EQ(comp.GetHttpStatus(), row.status);
      EXPECT_FALSE(fs::exists(out.File("s.txt")));
    }
  }
  EXPECT_TRUE(authSquid->WaitForLog(" tester ")) << authSquid->Logs();
}

// A plain page that moved to "https://" is followed onto TLS, directly and through squid.
TEST_F(SecureOperationsPeers, ARedirectToHttpsIsFollowedOntoTls) {
  NginxPeer* nginx = Tls();
  NginxPeer* plain = Plain();
  SquidPeer* squid = Squid();
  ASSERT_TRUE(nginx && plain && squid);
  const std::string finalUrl = "https://localhost:" + std::to_string(nginx->Port()) + "/small.txt";
  for (bool viaSquid : {false, true}) {
    SCOPED_TRACE(viaSquid ? "through squid" : "direct");
    HttpComp comp;
    Trusting(comp);
    if (viaSquid) comp.PutProxyDetails(squid->Address());
    const std::string start = (viaSquid ? "localhost:" : "127.0.0.1:") + std::to_string(plain->Port());
    EXPECT_EQ(Guarded([&] { return comp.GetHttpFileIntoString(start, "/moved", "", ""); },
                      [] { StopAll(); }),
              std::optional<std::string>(kSmall))
        << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.GetFinalUrl(), finalUrl);
    EXPECT_EQ(comp.GetHttpStatus(), 200);
    TempDir out;
    EXPECT_EQ(Guarded([&] { return comp.GetHttpFile(start, "/moved", out.File("s.txt"), "", ""); },
                      [] { StopAll(); }),
              0)
        << comp.GetShowErrorMessage();
    EXPECT_EQ(ReadFile(out.File("s.txt")), kSmall);
    EXPECT_EQ(comp.GetFinalUrl(), finalUrl);
  }
}

}  // namespace
}  // namespace tarnwick::test

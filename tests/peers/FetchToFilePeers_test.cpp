// Downloads from real servers and through real proxies: nginx with keep-alive left on,
// squid and tinyproxy as proxies, and Node.js sending chunked replies. Each case must save
// the body byte for byte and return as soon as the reply's framing says it is complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <memory>
#include <string>

#include "component/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

constexpr std::size_t kFileSize = 1 << 20;
// Only a guard against a call that waits for nginx's 75 s idle timeout; not a speed check.
constexpr auto kHangGuard = std::chrono::seconds(20);

// nginx's own 404 page with server_tokens off.
const std::string kNginx404 =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
    "<center><h1>404 Not Found</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

enum class Origin { Nginx, Node };
enum class Via { Direct, Squid, Tinyproxy };
enum class Call { GetHttpFileText, FetchToFileBinary };
enum class Body { Text, Binary, Nginx404 };

struct Row {
  const char* name;
  Origin origin;
  Via via;
  Call call;
  const char* path;
  Body expected;
};

const Row kRows[] = {
    {"NginxKeepAliveText", Origin::Nginx, Via::Direct, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"NginxKeepAliveBinary", Origin::Nginx, Via::Direct, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"SquidText", Origin::Nginx, Via::Squid, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"SquidBinary", Origin::Nginx, Via::Squid, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"TinyproxyText", Origin::Nginx, Via::Tinyproxy, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"TinyproxyBinary", Origin::Nginx, Via::Tinyproxy, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"NodeChunkedText", Origin::Node, Via::Direct, Call::GetHttpFileText, "/chunked/text.bin", Body::Text},
    {"NodeChunkedBinary", Origin::Node, Via::Direct, Call::FetchToFileBinary, "/chunked/binary.bin", Body::Binary},
    {"Nginx404Text", Origin::Nginx, Via::Direct, Call::GetHttpFileText, "/missing.html", Body::Nginx404},
    {"Nginx404BinaryThroughSquid", Origin::Nginx, Via::Squid, Call::FetchToFileBinary, "/missing.html", Body::Nginx404},
};

// Names the row in test names and messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Pseudo-random bytes; withNul false keeps every byte non-zero.
std::string MakeBody(std::size_t size, bool withNul, std::uint64_t state) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    char c = static_cast<char>(state >> 56);
    body[i] = (!withNul && c == '\0') ? '\x01' : c;
  }
  if (withNul) {
    // A NUL at the start and on both sides of a 512-byte boundary, wherever the rest fall.
    body[0] = body[511] = body[512] = body[size - 1] = '\0';
  }
  return body;
}

// Where two byte strings first differ, for a message that does not print a mebibyte.
std::string Difference(const std::string& actual, const std::string& expected) {
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  if (i == actual.size() && i == expected.size()) return "equal";
  return "size " + std::to_string(actual.size()) + " (expected " + std::to_string(expected.size()) +
         "), first difference at offset " + std::to_string(i) + ", actual starts with \"" +
         actual.substr(0, 64) + "\"";
}

class FetchToFilePeers : public ::testing::TestWithParam<Row> {
 public:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    text_ = MakeBody(kFileSize, false, 0x9E3779B97F4A7C15ull);
    binary_ = MakeBody(kFileSize, true, 0xD1B54A32D192ED03ull);
    WriteFile(docroot_->File("text.bin"), text_);
    WriteFile(docroot_->File("binary.bin"), binary_);
  }

  static void TearDownTestSuite() {
    StopAll();
    nginx_.reset();
    node_.reset();
    squid_.reset();
    tinyproxy_.reset();
    docroot_.reset();
  }

 protected:
  static void StopAll() {
    for (PeerProcess* peer : {static_cast<PeerProcess*>(nginx_.get()),
                              static_cast<PeerProcess*>(node_.get()),
                              static_cast<PeerProcess*>(squid_.get()),
                              static_cast<PeerProcess*>(tinyproxy_.get())}) {
      if (peer) peer->Stop();
    }
  }

  // The peer, started on first use and kept for the following cases.
  template <typename Peer, typename... Args>
  static PeerProcess* Running(std::unique_ptr<Peer>& slot, Args&&... args) {
    if (!slot) slot = std::make_unique<Peer>(std::forward<Args>(args)...);
    if (!slot->Start()) return nullptr;
    return slot.get();
  }

  static PeerProcess* OriginPeer(Origin origin) {
    return origin == Origin::Nginx ? Running(nginx_, docroot_->Path())
                                   : Running(node_, docroot_->Path());
  }

  static const std::string& Expected(Body body) {
    switch (body) {
      case Body::Text: return text_;
      case Body::Binary: return binary_;
      default: return kNginx404;
    }
  }

  static std::unique_ptr<TempDir> docroot_;
  static std::string text_;
  static std::string binary_;
  static std::unique_ptr<NginxPeer> nginx_;
  static std::unique_ptr<NodePeer> node_;
  static std::unique_ptr<SquidPeer> squid_;
  static std::unique_ptr<TinyproxyPeer> tinyproxy_;
};

std::unique_ptr<TempDir> FetchToFilePeers::docroot_;
std::string FetchToFilePeers::text_;
std::string FetchToFilePeers::binary_;
std::unique_ptr<NginxPeer> FetchToFilePeers::nginx_;
std::unique_ptr<NodePeer> FetchToFilePeers::node_;
std::unique_ptr<SquidPeer> FetchToFilePeers::squid_;
std::unique_ptr<TinyproxyPeer> FetchToFilePeers::tinyproxy_;

TEST(FetchToFilePeersData, TextFileHasNoNulAndBinaryFileHasSome) {
  // The text-mode rows prove byte-exactness only while their file holds no NUL.
  EXPECT_EQ(MakeBody(kFileSize, false, 1).find('\0'), std::string::npos);
  EXPECT_NE(MakeBody(kFileSize, true, 1).find('\0', 513), std::string::npos);
}

TEST_P(FetchToFilePeers, SavesTheBodyByteExact) {
  const Row& row = GetParam();
  PeerProcess* origin = OriginPeer(row.origin);
  ASSERT_NE(origin, nullptr) << (row.origin == Origin::Nginx ? nginx_->Error() : node_->Error());

  HttpComp comp;
  comp.PutPort(origin->Port());
  std::string host = "127.0.0.1";
  PeerProcess* proxy = nullptr;
  if (row.via != Via::Direct) {
    proxy = row.via == Via::Squid ? Running(squid_) : Running(tinyproxy_);
    ASSERT_NE(proxy, nullptr) << (row.via == Via::Squid ? squid_->Error() : tinyproxy_->Error());
    comp.PutProxyDetails(proxy->Address());
    // Both proxies reach the origin by name; tinyproxy refuses its own address given by IP.
    host = "localhost";
  }

  TempDir out;
  const std::string destination = out.File("saved.bin");
  auto call = std::async(std::launch::async, [&] {
    if (row.call == Call::GetHttpFileText) {
      return comp.GetHttpFile(host, row.path, destination, "", "");
    }
    comp.TextMode = 0;
    comp.KeepInMemory = 0;
    return comp.FetchToFile(host, row.path, destination, "", "");
  });
  if (call.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the download did not end within " << kHangGuard.count()
                  << " s: it waits for the server to close the connection";
    // Closing the servers ends the blocked receive so that the call can be joined.
    StopAll();
  }
  int result = call.get();

  EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
  bool exists = false;
  std::string saved = ReadFile(destination, &exists);
  ASSERT_TRUE(exists) << "no file was created";
  const std::string& expected = Expected(row.expected);
  EXPECT_TRUE(saved == expected) << Difference(saved, expected);
  if (proxy) {
    // The origin would serve a client that ignored the proxy just as well.
    std::string absolute = "GET http://localhost:" + std::to_string(origin->Port()) + row.path;
    EXPECT_TRUE(proxy->WaitForLog(absolute)) << "the proxy did not see \"" << absolute << "\":\n"
                                             << proxy->Logs();
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, FetchToFilePeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::test

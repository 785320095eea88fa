// Downloads from real servers and through real proxies: nginx with keep-alive left on,
// squid and tinyproxy as proxies, and Node.js sending chunked replies. Each case must save
// the body byte for byte and return as soon as the reply's framing says it is complete.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "component/HttpComp.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

constexpr std::size_t kFileSize = 1 << 20;

// nginx's own 404 page with server_tokens off.
const std::string kNginx404 =
    "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
    "<center><h1>404 Not Found</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

enum class Origin { Nginx, Node };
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

class FetchToFilePeers : public ::testing::TestWithParam<Row> {
 public:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    text_ = PeerBody(kFileSize, false, 0x9E3779B97F4A7C15ull);
    binary_ = PeerBody(kFileSize, true, 0xD1B54A32D192ED03ull);
    WriteFile(docroot_->File("text.bin"), text_);
    WriteFile(docroot_->File("binary.bin"), binary_);
  }

  static void TearDownTestSuite() {
    peers_.Reset();
    docroot_.reset();
  }

 protected:
  static PeerProcess* OriginPeer(Origin origin, std::string& error) {
    return origin == Origin::Nginx ? StartedPeer(peers_.nginx, error, docroot_->Path())
                                   : StartedPeer(peers_.node, error, docroot_->Path());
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
  static SharedPeers peers_;
};

std::unique_ptr<TempDir> FetchToFilePeers::docroot_;
std::string FetchToFilePeers::text_;
std::string FetchToFilePeers::binary_;
SharedPeers FetchToFilePeers::peers_;

TEST(FetchToFilePeersData, TextFileHasNoNulAndBinaryFileHasSome) {
  // The text-mode rows prove byte-exactness only while their file holds no NUL.
  EXPECT_EQ(PeerBody(kFileSize, false, 1).find('\0'), std::string::npos);
  EXPECT_NE(PeerBody(kFileSize, true, 1).find('\0', 513), std::string::npos);
}

TEST_P(FetchToFilePeers, SavesTheBodyByteExact) {
  const Row& row = GetParam();
  std::string error;
  PeerProcess* origin = OriginPeer(row.origin, error);
  ASSERT_NE(origin, nullptr) << error;

  HttpComp comp;
  std::string host;
  PeerProcess* proxy = Route(comp, *origin, row.via, peers_, host, error);
  ASSERT_TRUE(row.via == Via::Direct || proxy != nullptr) << error;

  TempDir out;
  const std::string destination = out.File("saved.bin");
  int result = Guarded(
      [&] {
        if (row.call == Call::GetHttpFileText) {
          return comp.GetHttpFile(host, row.path, destination, "", "");
        }
        comp.TextMode = 0;
        comp.KeepInMemory = 0;
        return comp.FetchToFile(host, row.path, destination, "", "");
      },
      [] { peers_.StopAll(); });

  EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
  bool exists = false;
  std::string saved = ReadFile(destination, &exists);
  ASSERT_TRUE(exists) << "no file was created";
  const std::string& expected = Expected(row.expected);
  EXPECT_TRUE(saved == expected) << Difference(saved, expected);
  ExpectProxySaw(proxy, "GET", origin->Port(), row.path);
}

INSTANTIATE_TEST_SUITE_P(Peers, FetchToFilePeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::test

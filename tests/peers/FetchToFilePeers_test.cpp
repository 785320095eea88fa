// Downloads from real servers and through real proxies: nginx with keep-alive left on,
// squid and tinyproxy as proxies, and Node.js sending chunked replies. Each case must save
// the body byte for byte and return as soon as the reply's framing says it is complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

constexpr std::size_t kFileSize = 1 << 20;

enum class Origin { Nginx, Node };
enum class Call { GetHttpFileText, FetchToFileBinary };
enum class Body { Text, Binary, Missing };

struct Row {
  const char* name;
  Origin origin;
  Via via;
  Call call;
  const char* path;
  Body expected;  // Missing: nginx answers 404, which is result 20 and keeps no file
};

const Row kRows[] = {
    {"NginxKeepAliveText", Origin::Nginx, Via::Direct, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"NginxKeepAliveBinary", Origin::Nginx, Via::Direct, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"NginxBinaryInTextMode", Origin::Nginx, Via::Direct, Call::GetHttpFileText, "/binary.bin", Body::Binary},
    {"SquidText", Origin::Nginx, Via::Squid, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"SquidBinary", Origin::Nginx, Via::Squid, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"SquidBinaryInTextMode", Origin::Nginx, Via::Squid, Call::GetHttpFileText, "/binary.bin", Body::Binary},
    {"TinyproxyText", Origin::Nginx, Via::Tinyproxy, Call::GetHttpFileText, "/text.bin", Body::Text},
    {"TinyproxyBinary", Origin::Nginx, Via::Tinyproxy, Call::FetchToFileBinary, "/binary.bin", Body::Binary},
    {"NodeChunkedText", Origin::Node, Via::Direct, Call::GetHttpFileText, "/chunked/text.bin", Body::Text},
    {"NodeChunkedBinary", Origin::Node, Via::Direct, Call::FetchToFileBinary, "/chunked/binary.bin", Body::Binary},
    {"NodeChunkedBinaryInTextMode", Origin::Node, Via::Direct, Call::GetHttpFileText, "/chunked/binary.bin", Body::Binary},
    {"Nginx404Text", Origin::Nginx, Via::Direct, Call::GetHttpFileText, "/missing.html", Body::Missing},
    {"Nginx404BinaryThroughSquid", Origin::Nginx, Via::Squid, Call::FetchToFileBinary, "/missing.html", Body::Missing},
    {"Nginx404TextThroughTinyproxy", Origin::Nginx, Via::Tinyproxy, Call::GetHttpFileText, "/missing.html", Body::Missing},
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

  static const std::string& Expected(Body body) { return body == Body::Text ? text_ : binary_; }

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
  // The binary rows in text mode prove that no NUL cuts anything only while that file holds
  // NUL bytes, also past the first 512-byte chunk.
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
  // What a failed download must leave as it was.
  const std::string previous = "an earlier download";
  if (row.expected == Body::Missing) WriteFile(destination, previous);
  int result = Guarded(
      [&] {
        if (row.call == Call::GetHttpFileText) {
          return comp.GetHttpFile(host, row.path, destination, "", "");
        }
        test::Peer(comp).TextMode = 0;
        return test::DownloadInto(comp, host, row.path, destination).code;
      },
      [] { peers_.StopAll(); });

  bool exists = false;
  std::string saved = ReadFile(destination, &exists);
  ASSERT_TRUE(exists) << "no file was created";
  if (row.expected == Body::Missing) {
    // The error page is a failure: 404 maps to 20, and the file stays as it was.
    EXPECT_EQ(result, 20) << comp.GetShowErrorMessage();
    EXPECT_EQ(saved, previous);
  } else {
    EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
    const std::string& expected = Expected(row.expected);
    EXPECT_TRUE(saved == expected) << Difference(saved, expected);
  }
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
    EXPECT_EQ(entry.path().filename(), "saved.bin") << "a temporary was left behind";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  ExpectProxySaw(proxy, "GET", origin->Port(), row.path);
}

TEST_F(FetchToFilePeers, AFailedDownloadFromNginxKeepsTheFileThatWasThere) {
  // A good download, then one that nginx answers with 404: the second must not touch the
  // file the first one saved.
  std::string error;
  PeerProcess* origin = OriginPeer(Origin::Nginx, error);
  ASSERT_NE(origin, nullptr) << error;
  TempDir out;
  const std::string destination = out.File("kept.bin");
  HttpComp comp;
  comp.PutPort(origin->Port());
  int first = Guarded([&] { return comp.GetHttpFile("127.0.0.1", "/binary.bin", destination, "", ""); },
                      [] { peers_.StopAll(); });
  ASSERT_EQ(first, 0) << comp.GetShowErrorMessage();
  int missing = Guarded(
      [&] { return comp.GetHttpFile("127.0.0.1", "/missing.bin", destination, "", ""); },
      [] { peers_.StopAll(); });
  EXPECT_EQ(missing, 20);
  EXPECT_TRUE(ReadFile(destination) == binary_) << Difference(ReadFile(destination), binary_);
}

TEST_F(FetchToFilePeers, GetHttpFileIntoStringOfAMissingPageIsTheNullString) {
  std::string error;
  PeerProcess* origin = OriginPeer(Origin::Nginx, error);
  ASSERT_NE(origin, nullptr) << error;
  HttpComp comp;
  comp.PutPort(origin->Port());
  std::optional<std::string> text = Guarded(
      [&] { return comp.GetHttpFileIntoString("127.0.0.1", "/missing.html", "", ""); },
      [] { peers_.StopAll(); });
  EXPECT_FALSE(text.has_value());
  EXPECT_EQ(comp.GetShowErrorMessage(), "The web server answered with status 404.");
  text = Guarded([&] { return comp.GetHttpFileIntoString("127.0.0.1", "/text.bin", "", ""); },
                 [] { peers_.StopAll(); });
  ASSERT_TRUE(text.has_value()) << comp.GetShowErrorMessage();
  // Bytes that are no UTF-8, with no charset declared: their Windows-1252 text.
  const std::string expected = text::ReplyText(text_, "");
  EXPECT_TRUE(*text == expected) << Difference(*text, expected);
  // The string ends at the body's first NUL: the binary file begins with one.
  text = Guarded([&] { return comp.GetHttpFileIntoString("127.0.0.1", "/binary.bin", "", ""); },
                 [] { peers_.StopAll(); });
  EXPECT_EQ(text, std::optional<std::string>(""));
}

INSTANTIATE_TEST_SUITE_P(Peers, FetchToFilePeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwick::test

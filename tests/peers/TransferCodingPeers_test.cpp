// Transfer codings from real servers: Node.js sending "Transfer-Encoding: gzip, chunked" (the
// downloads get the resource's own bytes), and nginx's gzip-compressed replies, which come
// with Content-Encoding and chunked framing.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

constexpr std::size_t kFileSize = 1 << 20;

// The bytes of a gzip stream inflated, or nullopt when they are none.
std::optional<std::string> Gunzip(const std::string& coded) {
  z_stream z{};
  if (inflateInit2(&z, MAX_WBITS + 16) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

class TransferCodingPeers : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    docroot_ = std::make_unique<TempDir>();
    page_ = PeerBody(kFileSize, false, 0x243F6A8885A308D3ull);
    // Text that compresses, as a served page does.
    for (std::size_t i = 0; page_.size() < 2 * kFileSize; ++i) {
      page_ += "<p>paragraph " + std::to_string(i) + " of a page that compresses</p>\n";
    }
    WriteFile(docroot_->File("page.html"), page_);
    std::filesystem::create_directory(docroot_->File("gz"));
    WriteFile(docroot_->File("gz/page.html"), page_);
  }
  static void TearDownTestSuite() {
    peers_.Reset();
    docroot_.reset();
  }

 protected:
  static std::unique_ptr<TempDir> docroot_;
  static std::string page_;
  static SharedPeers peers_;
};

std::unique_ptr<TempDir> TransferCodingPeers::docroot_;
std::string TransferCodingPeers::page_;
SharedPeers TransferCodingPeers::peers_;

TEST_F(TransferCodingPeers, NodesGzipChunkedReplyIsDecodedByEveryDownload) {
  std::string error;
  PeerProcess* node = StartedPeer(peers_.node, error, docroot_->Path());
  ASSERT_NE(node, nullptr) << error;
  const auto stop = [] { peers_.StopAll(); };
  HttpComp comp;
  comp.PutPort(node->Port());
  TempDir out;
  for (std::int32_t image : {0, 1}) {
    comp.PutImageToFile(image);
    const std::string file = out.File("page" + std::to_string(image) + ".html");
    const int result = Guarded(
        [&] { return comp.GetHttpFile("127.0.0.1", "/gzip-chunked/page.html", file, "", ""); },
        stop);
    EXPECT_EQ(result, 0) << comp.GetShowErrorMessage();
    const std::string saved = ReadFile(file);
    EXPECT_TRUE(saved == page_) << "ImageToFile " << image << ": " << Difference(saved, page_);
  }
  std::optional<std::string> text = Guarded(
      [&] { return comp.GetHttpFileIntoString("127.0.0.1", "/gzip-chunked/page.html", "", ""); },
      stop);
  ASSERT_TRUE(text.has_value()) << comp.GetShowErrorMessage();
  // The page's bytes are no UTF-8 and declare no charset: their Windows-1252 text.
  const std::string pageText = text::ReplyText(page_, "");
  EXPECT_TRUE(*text == pageText) << Difference(*text, pageText);
  std::optional<ByteBuffer> bytes = Guarded(
      [&] { return comp.GetHttpFileIntoVar("127.0.0.1", "/gzip-chunked/page.html", "", ""); },
      stop);
  ASSERT_TRUE(bytes.has_value()) << comp.GetShowErrorMessage();
  const std::string got(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
  EXPECT_TRUE(got == page_) << Difference(got, page_);
}

TEST_F(TransferCodingPeers, NginxsGzipReplyInChunksStillDownloads) {
  std::string error;
  auto nginx = std::make_unique<NginxPeer>(docroot_->Path());
  // Compressed on the fly: no length is known, so nginx frames the reply in chunks.
  nginx->AddLocation("/gz/", "gzip on; gzip_types *; gzip_min_length 0; gzip_http_version 1.0;");
  ASSERT_TRUE(nginx->Start()) << nginx->Error();
  HttpComp comp;
  comp.PutPort(nginx->Port());
  comp.PutAcceptEncoding("gzip");
  TempDir out;
  const std::string file = out.File("page.html");
  const int result = Guarded([&] { return comp.GetHttpFile("127.0.0.1", "/gz/page.html", file, "", ""); },
                             [&] { nginx->Stop(); });
  ASSERT_EQ(result, 0) << comp.GetShowErrorMessage();
  // The chunk framing is gone; the Content-Encoding is the resource's (kept as sent, or
  // undone where the request asked for it).
  const std::string saved = ReadFile(file);
  const std::optional<std::string> inflated = Gunzip(saved);
  const std::string& resource = inflated ? *inflated : saved;
  EXPECT_TRUE(resource == page_) << Difference(resource, page_);
}

}  // namespace
}  // namespace tarnwick::test

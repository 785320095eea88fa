// nginx with gzip on compresses what a request asks to have compressed: every download hands
// out the resource's own bytes whether the Accept-Encoding line asked or not, and a mirror of
// a compressed page finds and fetches its images.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "platform/net/StreamSocket.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"
#include "tests/peers/PeerTestSupport.h"

namespace tarnwick::test {
namespace {

// Text of many lines (compresses well) and image bytes with NUL, CR LF and bytes above 0x7F.
std::string LongText() {
  std::string text;
  // The running number makes every line different, so a lost or repeated piece changes the text.
  // The whole comes to 153,890 bytes, many times the 8192-byte buffer in RawHead.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + ": the quick brown fox\n";
  return text;
}

// Since 37 is odd, any 256 consecutive steps of i give every byte value once. The salt shifts the
// start (11 for salt 1, 22 for salt 2), so two images of equal length still differ and a mix-up
// shows.
std::string ImageBytes(int salt) {
  std::string bytes = "GIF89a";
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 37 + salt * 11) % 256);
  return bytes + "\r\n\x3b";
}

// Each test gets its own docroot and its own nginx, which starts only once the files are written.
// A failed start ends SetUp with a fatal failure, and the test body does not run.
class ContentCodingPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = LongText();
    WriteFile(docroot_.File("big.txt"), text_);
    page_ = "<html><body><img src=\"img/a.gif\"><img src=\"img/b.gif\"></body></html>\n" +
            std::string(2000, ' ');
    WriteFile(docroot_.File("page.htm"), page_);
    std::filesystem::create_directories(docroot_.File("img"));
    WriteFile(docroot_.File("img/a.gif"), ImageBytes(1));
    WriteFile(docroot_.File("img/b.gif"), ImageBytes(2));
    nginx_.emplace(docroot_.Path());
    // By default nginx compresses only text/html, so gzip_types adds the types of big.txt and the
    // images. The minimum length of 1 keeps size from deciding.
    nginx_->AddServerDirectives(
        "gzip on; gzip_min_length 1; gzip_types text/plain image/gif; gzip_proxied any;");
    ASSERT_TRUE(nginx_->Start()) << nginx_->Error();
  }

  // The head of nginx's reply to a GET of path with acceptEncoding (none when empty), read
  // with a socket of its own: whether nginx compresses for that line.
  std::string RawHead(const std::string& path, const std::string& acceptEncoding) {
    net::StreamSocket socket;
    EXPECT_EQ(socket.Create(), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", nginx_->Port()), 0);
    // Connection: close makes nginx end the connection after its reply, which is what ends the
    // read loop below. On a kept-alive connection the loop would wait for the idle timeout.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!acceptEncoding.empty()) request += "Accept-Encoding: " + acceptEncoding + "\r\n";
    EXPECT_EQ(socket.SendAll(request + "\r\n"), 0);
    std::string reply;
    char buffer[8192];
    long n = 0;
    while ((n = socket.Receive(buffer, sizeof buffer)) > 0)
      reply.append(buffer, static_cast<std::size_t>(n));
    // The cut drops the CR LF of the last header line but keeps the one before each header, so
    // callers can search for "\r\n" plus a name and match only at a line start.
    return reply.substr(0, reply.find("\r\n\r\n"));
  }

  // Members are destroyed in reverse order, so nginx_ goes before the docroot it serves.
  TempDir docroot_;
  TempDir out_;
  std::optional<NginxPeer> nginx_;
  std::string text_;
  std::string page_;
};

TEST_F(ContentCodingPeers, EveryDownloadGetsTheResourcesBytesAskedToCompressOrNot) {
  struct Row {
    const char* acceptEncoding;  // null: never set
    bool compressed;             // nginx compresses for it
  };
  // nginx's gzip module produces gzip only, so deflate alone gets plain bytes, and q=0 refuses
  // gzip although the line names it.
  const Row rows[] = {
      {nullptr, false},   {"gzip", true},      {"gzip, deflate, br", true},
      {"deflate", false}, {"gzip;q=0", false},
  };
  struct Sink {
    const char* name;
    // An empty optional means the call failed, which keeps failure apart from an empty body.
    std::function<std::optional<std::string>(HttpComp&, const std::string& path)> run;
  };
  const std::string file = out_.File("got");
  const Sink sinks[] = {
      {"GetHttpFile, binary",
       [&](HttpComp& c, const std::string& path) -> std::optional<std::string> {
         c.PutImageToFile(1);
         if (c.GetHttpFile("127.0.0.1", path, file, "", "") != 0) return std::nullopt;
         return ReadFile(file);
       }},
      {"GetHttpFile, text mode",
       [&](HttpComp& c, const std::string& path) -> std::optional<std::string> {
         if (c.GetHttpFile("127.0.0.1", path, file, "", "") != 0) return std::nullopt;
         return ReadFile(file);
       }},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const std::string& path) {
         return c.GetHttpFileIntoString("127.0.0.1", path, "", "");
       }},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const std::string& path) -> std::optional<std::string> {
         std::optional<ByteBuffer> bytes = c.GetHttpFileIntoVar("127.0.0.1", path, "", "");
         if (!bytes) return std::nullopt;
         // The explicit length keeps a NUL from ending the string early.
         return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
       }},
  };
  for (const Row& row : rows) {
    const std::string line = row.acceptEncoding ? row.acceptEncoding : "";
    const std::string head = RawHead("/big.txt", line);
    // Checked first, so that a row marked compressed cannot pass on a plain reply.
    ASSERT_EQ(head.find("\r\nContent-Encoding: gzip") != std::string::npos, row.compressed)
        << "nginx for \"" << line << "\": " << head;
    for (const Sink& sink : sinks) {
      const std::string name = std::string(sink.name) + ", Accept-Encoding \"" + line + "\"";
      // A new object for each sink keeps PutImageToFile and the Accept-Encoding line from reaching
      // the next case.
      HttpComp comp;
      comp.PutPort(nginx_->Port());
      if (row.acceptEncoding) comp.PutAcceptEncoding(row.acceptEncoding);
      // No byte count is -1, so a hook that never runs fails the check below. The last count must
      // be the decoded size, not the smaller compressed one.
      double lastReceived = -1;
      comp.SetProgressHook([&](double received, double) { lastReceived = received; });
      const std::optional<std::string> got = sink.run(comp, "/big.txt");
      ASSERT_TRUE(got) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_TRUE(*got == text_) << name << ": " << got->size() << " of " << text_.size();
      EXPECT_EQ(lastReceived, static_cast<double>(text_.size())) << name;
      EXPECT_EQ(comp.GetHttpStatus(), 200) << name;
    }
  }
}

TEST_F(ContentCodingPeers, AMirrorOfACompressedPageFetchesItsImages) {
  ASSERT_NE(RawHead("/page.htm", "gzip").find("\r\nContent-Encoding: gzip"), std::string::npos);
  HttpComp comp;
  comp.PutPort(nginx_->Port());
  comp.PutAcceptEncoding("gzip, deflate");
  comp.PutMakeOffLine(1);
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/page.htm", out_.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  EXPECT_EQ(comp.GetShowErrorMessage(), "");
  // The saved page points at the local copies in page_Figs, and its 2000 trailing spaces must
  // survive the link rewriting.
  EXPECT_EQ(
      ReadFile(out_.File("page.htm")),
      "<html><body><img src=\"page_Figs/a.gif\"><img src=\"page_Figs/b.gif\"></body></html>\n" +
          std::string(2000, ' '));
  EXPECT_TRUE(ReadFile(out_.File("page_Figs/a.gif")) == ImageBytes(1));
  EXPECT_TRUE(ReadFile(out_.File("page_Figs/b.gif")) == ImageBytes(2));
}

}  // namespace
}  // namespace tarnwick::test

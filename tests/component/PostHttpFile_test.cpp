// PostHttpFile: argument checks, the request for a path, the reply file (the header block and
// the decoded body) and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/PeakMemory.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

// One scripted reply, paired with the exact bytes the reply file must hold and the code the call
// must return. The two are kept apart because an error status still writes its file: the 404 row
// expects the whole page and result 20.
struct ReplyFileRow {
  const char* name;
  Script script;
  std::string file;  // what the reply file holds
  int result;
  bool overLoopback = false;  // run over a real socket as well
};

TEST(PostHttpFile, WritesTheHeaderBlockAndTheDecodedBody) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string chunkedHead = "HTTP/1.1 200 Status\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string echo = "echo: the posted data";
  // Every byte value, NUL bytes on both sides of a 512-byte boundary of the reply among them.
  std::string withNul =
      HttpReply(200, {"Content-Type: application/octet-stream"}, test::PatternBytes(1400));
  withNul[100] = '\0';
  withNul[511] = '\0';
  withNul[512] = '\0';
  const std::string binary = test::PatternBytes(3000, 99);
  const std::string page = HttpReply(404, {"Content-Type: text/html"}, "<html>missing</html>");
  const ReplyFileRow rows[] = {
      {"interim response, status line, headers and the chunked body decoded",
       Script().Send(interim + chunkedHead + Chunked(echo, 7)).ThenKeepOpen(10s),
       interim + chunkedHead + echo, 0, true},
      {"chunk extensions and trailer fields are framing, not body",
       Script()
           .Send(chunkedHead +
                 "5;a=\"x;y\"\r\necho:\r\n000010\r\n the posted data\r\n0\r\nT: 1\r\n\r\n")
           .ThenKeepOpen(10s),
       chunkedHead + echo, 0},
      {"a folded Transfer-Encoding line still decodes the body",
       Script()
           .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked(echo, 4))
           .ThenKeepOpen(10s),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + echo, 0},
      {"a chunked binary body keeps every byte, split anywhere",
       Script()
           .Send((chunkedHead + Chunked(binary, 700)).substr(0, 333))
           .Send((chunkedHead + Chunked(binary, 700)).substr(333, 1000), 20ms)
           .Send((chunkedHead + Chunked(binary, 700)).substr(1333), 20ms)
           .ThenKeepOpen(10s),
       chunkedHead + binary, 0},
      {"NUL bytes are kept, however the bytes were split",
       Script()
           .Send(withNul.substr(0, 333))
           .Send(withNul.substr(333, 333), 20ms)
           .Send(withNul.substr(666), 20ms)
           .ThenKeepOpen(10s),
       withNul, 0},
      {"empty lines before the status line are kept as they came",
       Script().Send("\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").ThenKeepOpen(10s),
       "\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0},
      {"bytes past the reply's end are left out",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA").ThenKeepOpen(10s),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0},
      {"an error status: the file still holds the reply", Script().Send(page).ThenKeepOpen(10s),
       page, 20},
      {"a reply without a length is read to the close",
       Script().Send("HTTP/1.1 200 OK\r\n\r\nbare\r\n\r\nreply"),
       "HTTP/1.1 200 OK\r\n\r\nbare\r\n\r\nreply", 0, true},
  };
  // Every row on an in-memory connection, each piece of a script in receives of its own; a
  // kept-open reply and a close-delimited one over loopback as well.
  for (bool overLoopback : {false, true}) {
    const std::string over = overLoopback ? " (loopback)" : "";
    for (const ReplyFileRow& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      std::optional<ScriptedServer> real;
      HttpComp comp;
      std::optional<test::ScriptedConnections> memory;
      if (overLoopback) {
        comp.PutPort(real.emplace(row.script).Port());
      } else {
        comp.PutPort(memory.emplace(comp, row.script).Port());
      }
      TempDir dir;
      EXPECT_EQ(
          comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "the posted data", "", ""),
          row.result)
          << row.name << over;
      bool exists = false;
      EXPECT_EQ(ReadFile(dir.File("reply.txt"), &exists), row.file) << row.name << over;
      EXPECT_TRUE(exists) << row.name << over;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name << over;
      if (memory) {
        // One connection, closed, that carried the POST and its data.
        EXPECT_EQ(memory->Connections(), 1u) << row.name;
        EXPECT_TRUE(memory->AllClosed()) << row.name;
        EXPECT_EQ(memory->RequestLine(), "POST / HTTP/1.1") << row.name;
        EXPECT_EQ(memory->RequestBody(), "the posted data") << row.name;
      }
    }
  }
}

// Compares the whole request byte for byte, so an added, missing or reordered header line fails as
// surely as a wrong target.
TEST(PostHttpFile, SendsPostForTheSourcePath) {
  struct Row {
    const char* name;
    std::string path;
    bool viaProxy;
    std::string target;  // {PORT} stands for the server's port
  };
  // In the white space row the leading CR, LF and blank go, then the inner blank becomes %20, the
  // backslash %5C and the quote %22. The characters ?, = and : pass through unencoded.
  const Row rows[] = {
      {"an empty path names the root", "", false, "/"},
      {"a path that begins with /", "/cgi/echo", false, "/cgi/echo"},
      {"a / before a path without one", "form.php?a=1", false, "/form.php?a=1"},
      {"two leading slashes stay", "//dav/x", false, "//dav/x"},
      {"leading white space is stripped, the rest encoded", "\r\n /a b\\c\"", false,
       "/a%20b%5Cc%22"},
      {"a line break cannot add a header line", "/x\r\nX-Evil: 1", false, "/x%0D%0AX-Evil:%201"},
      {"absolute form through a proxy", "p/q", true, "http://127.0.0.1:{PORT}/p/q"},
      {"the root through a proxy", "", true, "http://127.0.0.1:{PORT}/"},
  };
  for (const Row& row : rows) {
    ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    if (row.viaProxy) comp.PutProxyDetails(server.Address());
    // The path after the host name must show up neither in the Host line nor in the target; the
    // target comes from the second argument alone.
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1/host/path/dropped", row.path, dir.File("reply.txt"),
                                "data", "", ""),
              0)
        << row.name;
    // The proxy rows use the same server as proxy and origin, so one port number fits both marks,
    // in the target and in the Host line. Content-Length is 4 for "data".
    EXPECT_EQ(server.Request(),
              test::WithPort("POST " + row.target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: "
                                 "Keep-Alive\r\nContent-Length: 4\r\n\r\ndata",
                             server.Port()))
        << row.name;
  }
}

// Both rows share one server, so a single count after the loop shows that neither call connected.
TEST(PostHttpFile, RequiresAHostAndAReplyFileBeforeAnyConnection) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "")));
  struct Row {
    const char* name;
    std::string host;
    std::string replyFile;
  };
  const Row rows[] = {{"empty host", "", "reply.txt"}, {"empty reply file", "127.0.0.1", ""}};
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PostHttpFile(row.host, "", row.replyFile, "data", "", ""), 39) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), "The required parameters are not specified.") << row.name;
  }
  EXPECT_EQ(server.Connections(), 0u);
  // Blanks pass the check and leave an empty server name, which names no host.
  HttpComp comp;
  // The result is 14 and not 39 because the argument check sees a string that is not empty; the
  // failure comes later, at the connect step.
  EXPECT_EQ(comp.PostHttpFile("   ", "", "reply.txt", "", "", ""), 14);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 14 occured.");
}

TEST(PostHttpFile, AFailedReceiveReportsTheRawNumberAndWritesNoFile) {
  // Matched by index with the results below, so the two arrays must change together. The bodies
  // stop early: 5 of 500 announced bytes, or 3 of a 5-byte chunk.
  const Script scripts[] = {
      Script().Send(HttpReply(200, {"Content-Length: 500"}, "short", false)),
      Script().Send(HttpReply(200, {"Content-Length: 500"}, "short", false)).ThenReset(),
      // A close before the bytes could be told from a status line leaves no reply.
      Script().Send("HTTP"),
      Script().Send("H"),
      Script().Send("\r\n"),
      Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc"),
  };
  // An orderly close before the reply is complete gives 10053; the second script, which resets the
  // connection, gives 10054.
  const int results[] = {10053, 10054, 10053, 10053, 10053, 10053};
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    ScriptedServer server(scripts[i]);
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "d", "", ""), results[i])
        << "script " << i;
    EXPECT_EQ(comp.GetShowErrorMessage(),
              "Socket failed to get data from the web server, Error code " +
                  std::to_string(results[i]) + " occured.")
        << "script " << i;
    // Holds even for the scripts whose header block arrived whole: a partial reply must not appear
    // under the reply file's name.
    EXPECT_FALSE(test::FileExists(dir.File("reply.txt"))) << "script " << i;
  }
}

TEST(PostHttpFile, AReplyFileThatCannotBeWrittenGives40AfterTheReply) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "reply body")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  // The directory "missing" is never created, so opening a file in it fails.
  const std::string missing = dir.File("missing/reply.txt");
  EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", missing, "d", "", ""), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to open the file (" + missing + ")");
  // Looks for the blank line followed by the posted "d", proof that the bad path was discovered
  // after sending and not by an early check.
  EXPECT_NE(server.Request().find("\r\n\r\nd"), std::string::npos) << "the request went out";
  if (test::FileExists("/dev/full")) {
    // On Linux this device opens normally but fails writes for lack of space, which reaches the
    // write failure and its own text, not the open failure above.
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", "/dev/full", "d", "", ""), 40);
    EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to write data to the file (/dev/full).");
  }
}

// A stream that answers with a head and then bodyBytes bytes of "x" made as they are asked
// for, then closes: a reply far larger than a test would keep in memory.
class GeneratedReply final : public net::ByteStream {
 public:
  GeneratedReply(std::string head, std::uint64_t bodyBytes)
      : head_(std::move(head)), left_(bodyBytes) {}
  int SendAll(std::string_view) override { return 0; }
  // Hands out the head first, possibly over several calls, then the body; one call never mixes the
  // two. Once left_ reaches 0 it returns 0, which the reader takes as the server's close.
  long Receive(char* buffer, std::size_t maxBytes) override {
    if (offset_ < head_.size()) {
      const std::size_t n = std::min(maxBytes, head_.size() - offset_);
      std::memcpy(buffer, head_.data() + offset_, n);
      offset_ += n;
      return static_cast<long>(n);
    }
    // The minimum is taken in 64 bits, and the narrowing follows once the value is no larger than
    // maxBytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, maxBytes));
    std::memset(buffer, 'x', n);
    left_ -= n;
    return static_cast<long>(n);
  }
  // Nothing to release: the test's unique_ptr owns the stream.
  void Close() override {}
  int LastError() const override { return 0; }

 private:
  std::string head_;
  std::size_t offset_ = 0;
  std::uint64_t left_;
};

// The reply goes into its file as it arrives: a reply of 256 MiB that ends with the server's
// close raises the process's peak memory by no more than a binary download of it does (well
// under 64 MiB), and the file holds it all.
TEST(PostHttpFile, AReplyOfAnyLengthGoesToItsFileInBoundedMemory) {
  constexpr std::uint64_t kBody = std::uint64_t{256} << 20;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  struct Row {
    const char* name;
    std::function<int(HttpComp&, const std::string&)> call;
    std::uint64_t fileSize;
  };
  const Row rows[] = {
      {"a binary GetHttpFile, for comparison",
       [](HttpComp& c, const std::string& file) {
         c.PutImageToFile(1);
         return c.GetHttpFile("127.0.0.1", "/big", file, "", "");
       },
       kBody},
      {"PostHttpFile",
       [](HttpComp& c, const std::string& file) {
         return c.PostHttpFile("127.0.0.1", "/big", file, "data", "", "");
       },
       head.size() + kBody},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HttpComp comp;
    std::unique_ptr<GeneratedReply> stream;
    comp.SetConnector([&](const ConnectTarget&, ConnectOutcome&) {
      stream = std::make_unique<GeneratedReply>(head, kBody);
      return static_cast<net::ByteStream*>(stream.get());
    });
    ASSERT_TRUE(test::ResetPeakResident());
    const std::size_t before = test::PeakResident();
    ASSERT_GT(before, 0u);
    EXPECT_EQ(row.call(comp, dir.File("reply.bin")), 0)
        << row.name << ": " << comp.GetShowErrorMessage();
    const std::size_t peak = test::PeakResident();
    EXPECT_EQ(std::filesystem::file_size(dir.File("reply.bin")), row.fileSize) << row.name;
    EXPECT_LT(peak - before, std::size_t{64} << 20)
        << row.name << ": the peak grew by " << ((peak - before) >> 20) << " MiB";
  }
}

// A reply that fails in the middle of its body leaves a reply file that was there as it was.
TEST(PostHttpFile, AFailedReplyKeepsTheReplyFileThatWasThere) {
  ScriptedServer server(Script().Send(HttpReply(200, {"Content-Length: 500"}, "short", false)));
  TempDir dir;
  // Different text from the reply, so both an overwrite and a truncation would show in the
  // comparison below.
  test::WriteFile(dir.File("reply.txt"), "the earlier reply");
  HttpComp comp;
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "d", "", ""), 10053);
  EXPECT_EQ(ReadFile(dir.File("reply.txt")), "the earlier reply");
  // Counts the directory's entries; the reply file itself is the one expected.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1)
      << "a temporary was left beside the reply file";
}

TEST(PostHttpFile, SuccessLeavesAnEarlierFailureTextAlone) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  // The failure has to come first, to leave a text for the next call to preserve. A caller must
  // therefore judge success by the returned 0, not by an empty message.
  EXPECT_EQ(comp.PostHttpFile("", "", "", "", "", ""), 39);
  EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("r"), "x", "", ""), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "The required parameters are not specified.");
}

}  // namespace
}  // namespace tarnwick

// The download engine into a file and into memory: request bytes, reply handling in text and
// binary mode, failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "tests/component/OperationTestSupport.h"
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

// Complete successful reply for the tests that look only at the request or at a failure; its
// two-byte body is never compared with the saved file.
const std::string kOk = HttpReply(200, {}, "ok");

// One request form: what the caller passes and sets, and the exact bytes the server must receive.
// The comparison covers the whole request, so an extra, missing or reordered header line fails the
// row.
struct RequestRow {
  const char* name;
  std::string host;
  std::string path;
  // Runs after the object's port was set to the server's, so a row may replace the port. Setting
  // ProxyDetails to the word PROXY is only a marker, which the loop swaps for a real address.
  std::function<void(HttpComp&)> setUp;
  std::string expected;  // {PORT} stands for the server's port
};

TEST(FetchToFile, SendsTheRequestBytesOfEachForm) {
  auto none = [](HttpComp&) {};
  const RequestRow rows[] = {
      {"empty path", "127.0.0.1", "", none, "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"path without slash", "127.0.0.1", "a/b.htm", none,
       "GET /a/b.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"host with a path run on", "127.0.0.1/pre", "x.htm", none,
       "GET /pre/x.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"version set by its setter", "127.0.0.1", "/v",
       [](HttpComp& c) { c.PutHttpVersion("HTTP/1.0"); },
       "GET /v HTTP/1.0\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"malformed version falls back", "127.0.0.1", "/v",
       [](HttpComp& c) { c.PutHttpVersion("HTTP/1.0\r\nX-Evil: 1"); },
       "GET /v HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"only UserAgent set", "127.0.0.1", "/u", [](HttpComp& c) { c.PutUserAgent("Tester/1.0"); },
       "GET /u HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUser-Agent: Tester/1.0\r\n\r\n"},
      {"every header line in its order, the credentials too with AllowRedirect 0", "127.0.0.1",
       "/h",
       [](HttpComp& c) {
         c.PutAllowRedirect(0);
         c.PutUserAgent("T");
         c.PutAcceptEncoding("identity");
         c.PutAcceptLanguage("en");
         c.PutAuthorization("u:p");
       },
       "GET /h HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Basic dTpw\r\n"
       "Accept-Language: en\r\nAccept-Encoding: identity\r\nUser-Agent: T\r\n\r\n"},
      {"following redirects, the credentials go after the Host line", "127.0.0.1", "/h",
       [](HttpComp& c) {
         c.PutUserAgent("T");
         c.PutAcceptLanguage("en");
         c.PutAuthorization("u:p");
       },
       "GET /h HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Basic dTpw\r\n"
       "Accept-Language: en\r\nUser-Agent: T\r\n\r\n"},
      {"bare values are not sent", "127.0.0.1", "/b",
       [](HttpComp& c) {
         test::Peer(c).UserAgent = "Not Found";
         test::Peer(c).AcceptLanguage = "en\r\nX-Evil: 1\r\n";
       },
       "GET /b HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"blank and CR LF in the path are encoded", "127.0.0.1", "/a b\r\nX-Evil: 1", none,
       "GET /a%20b%0D%0AX-Evil:%201 HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"through a proxy: absolute target", "example.test", "/p q",
       [](HttpComp& c) { test::Peer(c).ProxyDetails = "PROXY"; },
       "GET http://example.test/p%20q HTTP/1.1\r\nHost: example.test\r\n\r\n"},
      {"through a proxy with a port", "example.test", "x",
       [](HttpComp& c) {
         test::Peer(c).ProxyDetails = "PROXY";
         c.PutPort(8080);
       },
       "GET http://example.test:8080/x HTTP/1.1\r\nHost: example.test:8080\r\n\r\n"},
  };
  for (const RequestRow& row : rows) {
    ScriptedServer server(Script().Send(kOk));
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    row.setUp(comp);
    if (comp.GetProxyDetails() == "PROXY") {
      // The scripted server plays the proxy; the origin keeps its own port.
      test::Peer(comp).ProxyDetails = server.Address();
      if (comp.GetPort() == server.Port()) comp.PutPort(80);
    }
    EXPECT_EQ(test::DownloadInto(comp, row.host, row.path, dir.File("out")).code, 0) << row.name;
    EXPECT_EQ(server.Request(), test::WithPort(row.expected, server.Port())) << row.name;
  }
}

TEST(FetchToFile, StoresTheDefaultVersionInAnEmptyHttpVersion) {
  ScriptedServer server(Script().Send(kOk));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  ASSERT_EQ(test::DownloadInto(comp, "127.0.0.1", "/", dir.File("out")).code, 0);
  EXPECT_EQ(comp.GetHttpVersion(), "HTTP/1.1");
}

TEST(FetchToFile, APortPastSixteenBitsIsRefusedNotCut) {
  // Cut to its low 16 bits the value would reach the server; it must reach nothing.
  ScriptedServer server(Script().Send(kOk));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port() + 65536 * 3);
  const DownloadResult download = test::DownloadInto(comp, "127.0.0.1", "/", dir.File("out"));
  EXPECT_EQ(download.code, 39);
  EXPECT_EQ(download.errorText, "Invalid input values.");
  EXPECT_EQ(server.Connections(), 0u);
  EXPECT_FALSE(test::FileExists(dir.File("out")));
}

// The caller says where the body goes and in which mode (its sink and the page routine's
// mode); the object's TextMode, KeepInMemory and MakeOffLine are set against each row and must
// not matter.
TEST(FetchToFile, TakesItsInputsFromTheRequestNotTheObjectFields) {
  const std::string body("ab\0cd", 5);
  struct Row {
    const char* name;
    TransferMode mode;
    bool toFile;
    bool keepForScan;
    std::int32_t textMode, keepInMemory, makeOffLine;  // the object's fields, to be ignored
    std::string bodyText;                               // the result's text afterwards
  };
  const Row rows[] = {
      {"into memory while the object says binary, to a file", TransferMode::Text, false, false,
       0, 0, 0, "ab"},
      {"binary file while the object says text in memory", TransferMode::Binary, true, true, 1, 1,
       1, ""},
      {"text file kept for a scan while the object does not mirror", TransferMode::Text, true,
       true, 0, 0, 0, body},
      {"text file not kept while the object mirrors in memory", TransferMode::Text, true, false,
       1, 1, 1, ""},
  };
  for (const Row& row : rows) {
    ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    test::Peer(comp).TextMode = row.textMode;
    test::Peer(comp).KeepInMemory = row.keepInMemory;
    test::Peer(comp).MakeOffLine = row.makeOffLine;
    DownloadResult result;
    if (row.toFile) {
      MirrorCall call;
      call.mirroring = row.keepForScan;
      result = comp.DownloadPage(call, "127.0.0.1", "/", dir.File("out"), row.mode);
    } else {
      TextSink sink;
      result = comp.RunDownload(
          TargetOf(NormaliseAddress(AddressOperation::Download, "127.0.0.1", "/"), "",
                   comp.GetPort()),
          kPageDownload, sink);
    }
    ASSERT_EQ(result.code, 0) << row.name;
    EXPECT_EQ(result.body, row.bodyText) << row.name;
    EXPECT_EQ(std::filesystem::exists(dir.File("out")), row.toFile) << row.name;
    if (row.toFile) {
      EXPECT_EQ(ReadFile(dir.File("out")), body) << row.name;
    }
    EXPECT_EQ(test::Peer(comp).TextMode, row.textMode) << row.name;
    EXPECT_EQ(test::Peer(comp).KeepInMemory, row.keepInMemory) << row.name;
    EXPECT_EQ(test::Peer(comp).MakeOffLine, row.makeOffLine) << row.name;
  }
}

// Builds size bytes cycling through the 23 letters A to W, then puts a NUL at nulAt, which must be
// below size. Since 23 divides neither 100 nor 512, a lost or repeated block of such a size shifts
// the letters and shows in a comparison. For WithNul(1100, 10), the K at index 10 becomes the NUL.
std::string WithNul(std::size_t size, std::size_t nulAt) {
  std::string s(size, 'x');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 23);
  s[nulAt] = '\0';
  return s;
}

// One scripted reply and its outcome, checked in every mode, with and without an earlier
// destination file. The file field counts only when result is 0, the failure field only otherwise.
struct ReplyRow {
  const char* name;
  Script script;
  int result;           // the same in text and binary mode
  std::string file;     // what the destination holds after a success
  std::string failure;  // ErrorText after a failure; "earlier" where the step sets none
  bool overLoopback = false;  // run over a real socket as well
  // Handed to PutAllowRedirect before the call. The 302 row sets 0, which makes the redirect reply
  // itself the final one, so its body is saved.
  std::int32_t allowRedirect = 1;
};

// The names in folder, sorted: a download leaves no temporary behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no specified order; sorting makes the list comparable
  // with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FetchToFile, SavesEachReplyInTextAndBinaryMode) {
  const std::string nulBody = WithNul(1100, 10);
  const std::string page = "<html><body>Not here</body></html>";
  const std::string received = "Socket failed to get data from the web server, Error code ";
  const ReplyRow rows[] = {
      {"header with an empty body", Script().Send(HttpReply(200, {}, "")), 0, "", ""},
      {"NUL bytes are kept in every mode", Script().Send(HttpReply(200, {}, nulBody)), 0, nulBody,
       ""},
      {"a redirect that is not followed saves its body",
       Script().Send(HttpReply(302, {"Location: /elsewhere"}, page)), 0, page, "", false, 0},
      {"header alone in the first receive",
       Script()
           .Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
           .Send("first\r\n\r\nsecond", 40ms)
           .Send(" third", 40ms),
       0, "first\r\n\r\nsecond third", ""},
      {"terminator split across receives",
       Script()
           .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r")
           .Send("\nbody", 40ms)
           .ThenKeepOpen(5s),
       0, "body", ""},
      {"content-length reply on a kept-open connection",
       Script().Send(HttpReply(200, {}, "kept")).ThenKeepOpen(5s), 0, "kept", "", true},
      {"chunked reply on a kept-open connection",
       Script()
           .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(nulBody, 100), false))
           .ThenKeepOpen(5s),
       0, nulBody, ""},
      // Error replies are failures reported as PUT reports a status: the mapped code, else the
      // number itself, either with a text that names the status (never the earlier one).
      {"404 page is a failure", Script().Send(HttpReply(404, {"Content-Type: text/html"}, page)),
       20, "", "The web server answered with status 404."},
      {"401 is a failure", Script().Send(HttpReply(401, {}, page)), 17, "",
       "The web server answered with status 401."},
      {"a proxy's 407 is a failure", Script().Send(HttpReply(407, {}, page)), 23, "",
       "The web server answered with status 407."},
      {"502 from a proxy is a failure", Script().Send(HttpReply(502, {}, page)).ThenKeepOpen(5s),
       34, "", "The web server answered with status 502."},
      {"an unlisted 4xx is reported as its number", Script().Send(HttpReply(451, {}, page)), 451,
       "", "The web server answered with status 451."},
      {"an unlisted 5xx is reported as its number", Script().Send(HttpReply(507, {}, page)), 507,
       "", "The web server answered with status 507."},
      {"closes before the header block ends", Script().Send("HTTP/1.1 200 OK\r\nServer: x\r\n"),
       10053, "", received + "10053 occured."},
      {"closes before any byte", Script(), 10053, "", received + "10053 occured."},
      {"body cut short", Script().Send(HttpReply(200, {"Content-Length: 2000"}, page, false)),
       10053, "", received + "10053 occured."},
      {"reset inside the body",
       Script().Send(HttpReply(200, {"Content-Length: 2000"}, page, false)).ThenReset(), 10054, "",
       received + "10054 occured.", true},
  };
  // Text mode streams the chunks to the file, or keeps the text first when the mirror will
  // scan it (while the call mirrors); both must save the same bytes as binary mode. A destination
  // that was there before a failure keeps its content; one that was not stays absent.
  enum class Mode { TextStreamed, TextKept, Binary };
  // Every row on in-memory connections, each piece of a script in receives of its own; a
  // kept-open reply and a reset over loopback as well.
  const std::string previous("previous\0content", 16);
  for (bool overLoopback : {false, true}) {
    for (const ReplyRow& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      for (Mode mode : {Mode::TextStreamed, Mode::TextKept, Mode::Binary}) {
        for (bool existing : {false, true}) {
          std::optional<ScriptedServer> real;
          TempDir dir;
          if (existing) test::WriteFile(dir.File("out"), previous);
          HttpComp comp;
          std::optional<test::ScriptedConnections> memory;
          if (overLoopback) {
            comp.PutPort(real.emplace(row.script).Port());
          } else {
            comp.PutPort(memory.emplace(comp, row.script).Port());
          }
          test::Peer(comp).ErrorText = "earlier";
          const bool text = mode != Mode::Binary;
          test::Peer(comp).TextMode = text ? 1 : 0;
          comp.PutAllowRedirect(row.allowRedirect);
          const DownloadResult download =
              test::DownloadInto(comp, "127.0.0.1", "/r", dir.File("out"), mode == Mode::TextKept);
          const int result = download.code;
          bool exists = false;
          std::string saved = ReadFile(dir.File("out"), &exists);
          std::string name = std::string(row.name) +
                             (mode == Mode::TextStreamed ? " (text)"
                              : mode == Mode::TextKept   ? " (text, kept)"
                                                         : " (binary)") +
                             (existing ? " over a file" : "") + (overLoopback ? " (loopback)" : "");
          EXPECT_EQ(result, row.result) << name;
          if (result == 0) {
            EXPECT_TRUE(exists) << name;
            EXPECT_EQ(saved, row.file) << name;
            EXPECT_EQ(comp.GetShowErrorMessage(), "earlier") << name;
            EXPECT_EQ(download.body, mode == Mode::TextKept ? row.file : "") << name;
          } else {
            EXPECT_EQ(exists, existing) << name;
            if (existing) {
              EXPECT_EQ(saved, previous) << name;
            }
            EXPECT_EQ(download.errorText, row.failure) << name;
          }
          EXPECT_EQ(Names(dir.Path()),
                    std::vector<std::string>(result == 0 || existing ? 1 : 0, "out"))
              << name << ": nothing but the destination";
          EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
          if (memory) {
            // One connection, closed, that carried one GET and nothing after its header block.
            EXPECT_EQ(memory->Connections(), 1u) << name;
            EXPECT_TRUE(memory->AllClosed()) << name;
            EXPECT_EQ(memory->RequestLine(), "GET /r HTTP/1.1") << name;
            EXPECT_EQ(memory->RequestBody(), "") << name;
          }
        }
      }
    }
  }
}

TEST(FetchToFile, ABinaryFileWithNulBytesArrivesWholeInTextMode) {
  // Large enough that every 512-byte chunk holds NUL bytes, and then some.
  const std::string body = test::PatternBytes(3u << 20);
  ASSERT_GT(std::count(body.begin(), body.end(), '\0'), 10000);
  ScriptedServer server(Script().Send(HttpReply(200, {}, body, false)));  // ends with the close
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  test::Peer(comp).TextMode = 1;
  ASSERT_EQ(test::DownloadInto(comp, "127.0.0.1", "/big.bin", dir.File("big.bin")).code, 0);
  const std::string saved = ReadFile(dir.File("big.bin"));
  EXPECT_EQ(saved.size(), body.size());
  EXPECT_TRUE(saved == body);
}

TEST(FetchToFile, AnAnnouncedBodyTooLargeForMemoryIsRefusedBeforeItIsRead) {
  // A terabyte announced, a few bytes sent: nothing of that size is reserved, and a text that
  // would be kept in memory is refused at once as too large: out of memory at the interface.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nsome bytes";
  struct Row {
    const char* name;
    bool intoString;  // else the page of GetHttpFile that its mirror scans
  };
  const Row rows[] = {{"in memory", true}, {"the page a mirror scans", false}};
  for (const Row& row : rows) {
    ScriptedServer server(Script().Send(head).ThenKeepOpen(5s));
    TempDir dir;
    test::WriteFile(dir.File("page.htm"), "old page");
    HttpComp comp;
    comp.PutPort(server.Port());
    test::Peer(comp).MakeOffLine = row.intoString ? 0 : 1;
    if (row.intoString) {
      EXPECT_THROW(comp.GetHttpFileIntoString("127.0.0.1", "/", "", ""), std::bad_alloc)
          << row.name;
    } else {
      EXPECT_THROW(comp.GetHttpFile("127.0.0.1", "/", dir.File("page.htm"), "", ""),
                   std::bad_alloc)
          << row.name;
    }
    EXPECT_EQ(comp.GetShowErrorMessage(), kBodyTooLarge) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), "The reply body was too large to hold in memory.");
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
    EXPECT_EQ(ReadFile(dir.File("page.htm")), "old page") << row.name;
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>(1, "page.htm")) << row.name;
  }
  // Streamed to a file, the same reply is read as far as it goes: here it is cut short.
  ScriptedServer server(Script().Send(head));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  for (int textMode : {1, 0}) {
    test::Peer(comp).TextMode = textMode;
    EXPECT_EQ(test::DownloadInto(comp, "127.0.0.1", "/", dir.File("f")).code, 10053) << textMode;
  }
}

TEST(FetchToFile, KeepsTheTextInMemoryWithoutAFile) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "in memory")));
  HttpComp comp;
  comp.PutPort(server.Port());
  TextSink sink;
  const DownloadResult result = comp.RunDownload(
      TargetOf(NormaliseAddress(AddressOperation::Download, "127.0.0.1", "/"), "", comp.GetPort()),
      kPageDownload, sink);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.body, "in memory");
}

TEST(FetchToFile, AFailedReplyDoesNotRunIntoTheNextDownload) {
  HttpComp comp;
  {
    ScriptedServer server(Script().Send(HttpReply(200, {"Content-Length: 100"}, "partial", false)));
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.GetHttpFileIntoString("127.0.0.1", "/", "", ""), std::nullopt);
    EXPECT_EQ(comp.GetShowErrorMessage(),
              "Socket failed to get data from the web server, Error code 10053 occured.");
  }
  ScriptedServer server(Script().Send(HttpReply(200, {}, "second")));
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.GetHttpFileIntoString("127.0.0.1", "/", "", ""),
            std::optional<std::string>("second"));
}

TEST(FetchToFile, ReportsEachFailureWithItsCodeAndText) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string host;
    std::function<void(HttpComp&)> setUp;
    std::string destination;
    int result;
    std::string text;
  };
  const std::uint16_t refusing = test::RefusingPort();
  ScriptedServer server(Script().Send(kOk));
  const std::string missingFolder = dir.File("missing/out.htm");
  const Row rows[] = {
      {"refused", "127.0.0.1", [&](HttpComp& c) { c.PutPort(refusing); }, dir.File("a"), 12,
       "Failed to connect to the remote server, Error code 12 occured."},
      {"proxy refused", "example.test",
       [&](HttpComp& c) { test::Peer(c).ProxyDetails = "127.0.0.1:" + std::to_string(refusing); },
       dir.File("b"), 12, "Failed to connect to the proxy server, Error code 12 occured."},
      {"unresolvable name", "no-such-host.invalid", [](HttpComp&) {}, dir.File("c"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"empty server name", "", [](HttpComp&) {}, dir.File("d"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"server name unfit for a proxied request", "a b",
       [&](HttpComp& c) { test::Peer(c).ProxyDetails = server.Address(); }, dir.File("e"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"destination cannot be opened", "127.0.0.1", [&](HttpComp& c) { c.PutPort(server.Port()); },
       missingFolder, 40, "Failed to open file(" + missingFolder + "), Error code 40 occured."},
  };
  for (const Row& row : rows) {
    for (int textMode : {1, 0}) {
      HttpComp comp;
      row.setUp(comp);
      test::Peer(comp).TextMode = textMode;
      const DownloadResult download = test::DownloadInto(comp, row.host, "/", row.destination);
      EXPECT_EQ(download.code, row.result) << row.name;
      EXPECT_EQ(download.errorText, row.text) << row.name;
      EXPECT_FALSE(test::FileExists(row.destination)) << row.name << ": no file is created";
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
    }
  }
}

TEST(FetchToFile, WriteFailuresAreReportedNotSwallowed) {
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string body(300000, 'w');
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  HttpComp comp;
  comp.PutPort(server.Port());
  test::Peer(comp).TextMode = 1;
  for (bool keepText : {false, true}) {
    const DownloadResult download =
        test::DownloadInto(comp, "127.0.0.1", "/", "/dev/full", keepText);
    EXPECT_EQ(download.code, 43) << keepText;
    EXPECT_EQ(download.errorText, "Failed to write data to the file (/dev/full).");
  }
  test::Peer(comp).TextMode = 0;
  const DownloadResult binary = test::DownloadInto(comp, "127.0.0.1", "/", "/dev/full");
  EXPECT_EQ(binary.code, 40);
  EXPECT_EQ(binary.errorText, "Failed to write to the file(/dev/full), Error code 40 occured.");
  // A small body sits in the write buffer until the close: its failure still counts.
  ScriptedServer small(Script().Send(HttpReply(200, {}, "tiny")));
  comp.PutPort(small.Port());
  EXPECT_EQ(test::DownloadInto(comp, "127.0.0.1", "/", "/dev/full").code, 40);
}

TEST(FetchToFile, AnUnlistedSocketErrorIsReportedAsItsNumberNeverAsZero) {
  // With no descriptor left the socket cannot be created (EMFILE, 10024), a number the result
  // table does not list. Run it in a child so the descriptor limit stays there.
  auto childRun = [] {
    HttpComp comp;
    // The undefined-behaviour sanitizer checks an object's dynamic type with the help of a
    // pipe and caches what it checked: check the socket's and the sink's while descriptors
    // are still free.
    test::Peer(comp).Socket.Close();
    FileSink("/tmp/never", false, false).Drop();
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    const DownloadResult download = test::DownloadInto(comp, "127.0.0.1", "/", "/tmp/never");
    bool ok = download.code == 10024 && download.errorText == "Failed to create socket.";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick

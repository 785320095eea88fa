// The download routine: request bytes, reply handling in text and binary mode, failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "component/HttpComp.h"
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

const std::string kOk = HttpReply(200, {}, "ok");

struct RequestRow {
  const char* name;
  std::string host;
  std::string path;
  std::function<void(HttpComp&)> setUp;
  std::string expected;  // with PROXYPORT standing for the server's port where needed
};

TEST(FetchToFile, SendsTheRequestBytesOfEachForm) {
  auto none = [](HttpComp&) {};
  const RequestRow rows[] = {
      {"empty path", "127.0.0.1", "", none, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"path without slash", "127.0.0.1", "a/b.htm", none,
       "GET /a/b.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"host with a path run on", "127.0.0.1/pre", "x.htm", none,
       "GET /pre/x.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"version set by its setter", "127.0.0.1", "/v",
       [](HttpComp& c) { c.PutHttpVersion("HTTP/1.0"); },
       "GET /v HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"malformed version falls back", "127.0.0.1", "/v",
       [](HttpComp& c) { c.PutHttpVersion("HTTP/1.0\r\nX-Evil: 1"); },
       "GET /v HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"only UserAgent set", "127.0.0.1", "/u", [](HttpComp& c) { c.PutUserAgent("Tester/1.0"); },
       "GET /u HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Tester/1.0\r\n\r\n"},
      {"every header line in its order", "127.0.0.1", "/h",
       [](HttpComp& c) {
         c.PutUserAgent("T");
         c.PutAcceptEncoding("identity");
         c.PutAcceptLanguage("en");
         c.PutAuthorization("not:sent");
       },
       "GET /h HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: en\r\nAccept-Encoding: "
       "identity\r\nUser-Agent: T\r\n\r\n"},
      {"bare values are not sent", "127.0.0.1", "/b",
       [](HttpComp& c) {
         c.UserAgent = "Not Found";
         c.AcceptLanguage = "en\r\nX-Evil: 1\r\n";
       },
       "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"blank and CR LF in the path are encoded", "127.0.0.1", "/a b\r\nX-Evil: 1", none,
       "GET /a%20b%0D%0AX-Evil:%201 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"through a proxy: absolute target", "example.test", "/p q",
       [](HttpComp& c) { c.ProxyDetails = "PROXY"; },
       "GET http://example.test/p%20q HTTP/1.1\r\nHost: example.test\r\n\r\n"},
      {"through a proxy with a port", "example.test", "x",
       [](HttpComp& c) {
         c.ProxyDetails = "PROXY";
         c.PutPort(8080);
       },
       "GET http://example.test:8080/x HTTP/1.1\r\nHost: example.test\r\n\r\n"},
  };
  for (const RequestRow& row : rows) {
    ScriptedServer server(Script().Send(kOk));
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    row.setUp(comp);
    if (comp.ProxyDetails == "PROXY") {
      // The scripted server plays the proxy; the origin keeps its own port.
      comp.ProxyDetails = server.Address();
      if (comp.GetPort() == server.Port()) comp.PutPort(80);
    }
    EXPECT_EQ(comp.FetchToFile(row.host, row.path, dir.File("out"), "", ""), 0) << row.name;
    EXPECT_EQ(server.Request(), row.expected) << row.name;
  }
}

TEST(FetchToFile, StoresTheDefaultVersionInAnEmptyHttpVersion) {
  ScriptedServer server(Script().Send(kOk));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  ASSERT_EQ(comp.FetchToFile("127.0.0.1", "/", dir.File("out"), "", ""), 0);
  EXPECT_EQ(comp.GetHttpVersion(), "HTTP/1.1");
}

TEST(FetchToFile, PortUsesItsLowSixteenBits) {
  ScriptedServer server(Script().Send(kOk));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port() + 65536 * 3);
  EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", dir.File("out"), "", ""), 0);
  EXPECT_EQ(server.Request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string WithNul(std::size_t size, std::size_t nulAt) {
  std::string s(size, 'x');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 23);
  s[nulAt] = '\0';
  return s;
}

struct ReplyRow {
  const char* name;
  Script script;
  int textResult;
  std::string textFile;
  int binaryResult;
  std::string binaryFile;
};

TEST(FetchToFile, SavesEachReplyInTextAndBinaryMode) {
  const std::string nulBody = WithNul(1100, 10);
  // Text mode keeps each 512-byte chunk up to its first NUL.
  const std::string nulText = nulBody.substr(0, 10) + nulBody.substr(512);
  const std::string page = "<html><body>Not here</body></html>";
  const ReplyRow rows[] = {
      {"404 page is saved", Script().Send(HttpReply(404, {"Content-Type: text/html"}, page)), 0,
       page, 0, page},
      {"no HTTP: an HTTP/0.9 body saved whole", Script().Send("just a body\r\n\r\nand more"), 0,
       "just a body\r\n\r\nand more", 0, "just a body\r\n\r\nand more"},
      {"header with an empty body", Script().Send(HttpReply(200, {}, "")), 0, "", 0, ""},
      {"NUL cuts its text-mode chunk", Script().Send(HttpReply(200, {}, nulBody)), 0, nulText, 0,
       nulBody},
      {"header alone in the first receive",
       Script()
           .Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
           .Send("first\r\n\r\nsecond", 40ms)
           .Send(" third", 40ms),
       0, "first\r\n\r\nsecond third", 0, "first\r\n\r\nsecond third"},
      {"terminator split across receives",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r").Send("\nbody", 40ms).ThenKeepOpen(5s),
       0, "body", 0, "body"},
      {"content-length reply on a kept-open connection",
       Script().Send(HttpReply(200, {}, "kept")).ThenKeepOpen(5s), 0, "kept", 0, "kept"},
      {"chunked reply on a kept-open connection",
       Script()
           .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(nulBody, 100), false))
           .ThenKeepOpen(5s),
       0, nulText, 0, nulBody},
      {"closes before the header block ends", Script().Send("HTTP/1.1 200 OK\r\nServer: x\r\n"),
       10053, "", 10053, ""},
      {"closes before any byte", Script(), 10053, "", 10053, ""},
      {"body cut short", Script().Send(HttpReply(200, {"Content-Length: 2000"}, page, false)),
       10053, "", 10053, page},
      {"reset inside the body",
       Script().Send(HttpReply(200, {"Content-Length: 2000"}, page, false)).ThenReset(), 10054,
       "", 10054, page},
  };
  // Text mode streams the cut chunks to the file, or keeps the text first when the mirror
  // will scan it (MakeOffLine set); both must save the same bytes.
  enum class Mode { TextStreamed, TextKept, Binary };
  for (const ReplyRow& row : rows) {
    for (Mode mode : {Mode::TextStreamed, Mode::TextKept, Mode::Binary}) {
      ScriptedServer server(row.script);
      TempDir dir;
      HttpComp comp;
      comp.PutPort(server.Port());
      const bool text = mode != Mode::Binary;
      comp.TextMode = text ? 1 : 0;
      comp.MakeOffLine = mode == Mode::TextKept ? 1 : 0;
      int result = comp.FetchToFile("127.0.0.1", "/r", dir.File("out"), "", "");
      bool exists = false;
      std::string saved = ReadFile(dir.File("out"), &exists);
      std::string name = std::string(row.name) +
                         (mode == Mode::TextStreamed ? " (text)"
                          : mode == Mode::TextKept   ? " (text, kept)"
                                                     : " (binary)");
      EXPECT_EQ(result, text ? row.textResult : row.binaryResult) << name;
      EXPECT_TRUE(exists) << name;
      EXPECT_EQ(saved, text ? row.textFile : row.binaryFile) << name;
      if (result == 0) {
        EXPECT_EQ(comp.GetShowErrorMessage(), "") << name;
        if (mode == Mode::TextKept) {
          EXPECT_EQ(comp.BodyText, row.textFile) << name;
        }
      } else {
        EXPECT_EQ(comp.GetShowErrorMessage(),
                  "Socket failed to get data from the web server, Error code " +
                      std::to_string(result) + " occured.")
            << name;
      }
      EXPECT_FALSE(comp.Socket.IsOpen()) << name;
    }
  }
}

TEST(FetchToFile, KeepsTheTextInMemoryWithoutAFile) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "in memory")));
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.KeepInMemory = 1;
  EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", "/nonexistent-folder/never-opened", "", ""), 0);
  EXPECT_EQ(comp.BodyText, "in memory");
  EXPECT_EQ(comp.ReceiveText, "");
}

TEST(FetchToFile, AFailedReplyDoesNotRunIntoTheNextDownload) {
  HttpComp comp;
  comp.KeepInMemory = 1;
  {
    ScriptedServer server(Script().Send(HttpReply(200, {"Content-Length: 100"}, "partial", false)));
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", " ", "", ""), 10053);
  }
  ScriptedServer server(Script().Send(HttpReply(200, {}, "second")));
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", " ", "", ""), 0);
  EXPECT_EQ(comp.BodyText, "second");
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
       [&](HttpComp& c) { c.ProxyDetails = "127.0.0.1:" + std::to_string(refusing); },
       dir.File("b"), 12, "Failed to connect to the proxy server, Error code 12 occured."},
      {"unresolvable name", "no-such-host.invalid", [](HttpComp&) {}, dir.File("c"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"empty server name", "", [](HttpComp&) {}, dir.File("d"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"server name unfit for a proxied request", "a b",
       [&](HttpComp& c) { c.ProxyDetails = server.Address(); }, dir.File("e"), 14,
       "Failed to connect to the remote server, Error code 14 occured."},
      {"destination cannot be opened", "127.0.0.1",
       [&](HttpComp& c) { c.PutPort(server.Port()); }, missingFolder, 40,
       "Failed to open file(" + missingFolder + "), Error code 40 occured."},
  };
  for (const Row& row : rows) {
    for (int textMode : {1, 0}) {
      HttpComp comp;
      row.setUp(comp);
      comp.TextMode = textMode;
      EXPECT_EQ(comp.FetchToFile(row.host, "/", row.destination, "", ""), row.result) << row.name;
      EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name;
      EXPECT_FALSE(test::FileExists(row.destination)) << row.name << ": no file is created";
      EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;
    }
  }
}

TEST(FetchToFile, WriteFailuresAreReportedNotSwallowed) {
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string body(300000, 'w');
  ScriptedServer server(Script().Send(HttpReply(200, {}, body)));
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.TextMode = 1;
  for (int makeOffLine : {0, 1}) {
    comp.MakeOffLine = makeOffLine;
    EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", "/dev/full", "", ""), 43) << makeOffLine;
    EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to write data to the file (/dev/full).");
  }
  comp.TextMode = 0;
  EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", "/dev/full", "", ""), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to write to the file(/dev/full), Error code 40 occured.");
  // A small body sits in the write buffer until the close: its failure still counts.
  ScriptedServer small(Script().Send(HttpReply(200, {}, "tiny")));
  comp.PutPort(small.Port());
  EXPECT_EQ(comp.FetchToFile("127.0.0.1", "/", "/dev/full", "", ""), 40);
}

TEST(FetchToFile, AnUnlistedSocketErrorIsReportedAsItsNumberNeverAsZero) {
  // With no descriptor left the socket cannot be created (EMFILE, 10024), a number the result
  // table does not list. Run it in a child so the descriptor limit stays there.
  auto childRun = [] {
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    HttpComp comp;
    int result = comp.FetchToFile("127.0.0.1", "/", "/tmp/never", "", "");
    bool ok = result == 10024 && comp.GetShowErrorMessage() == "Failed to create socket.";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(),
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick

// GetHttpFileIntoString and GetHttpFileIntoVar: what each returns, their target rules and
// their failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/PeakMemory.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::PeakResident;
using test::ResetPeakResident;
using test::HttpReply;
using test::Script;
using test::ScriptedServer;

// The bytes GetHttpFileIntoVar handed out, as text for comparisons.
std::string Text(const ByteBuffer& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// A body of 1300 bytes with NUL bytes at 5, 600 and 1100.
std::string NulBody() {
  std::string body = test::PatternBytes(1300);
  for (char& c : body) {
    if (c == '\0') c = 'z';
  }
  body[5] = body[600] = body[1100] = '\0';
  return body;
}

struct MemoryRow {
  const char* name;
  Script script;
  std::optional<std::string> intoVar;     // std::nullopt: the failure variant
  std::optional<std::string> intoString;  // std::nullopt: the null string
  std::string errorText;                  // after IntoVar
  bool overLoopback = false;              // run over a real socket as well
};

TEST(GetHttpFileIntoMemory, ReturnsTheBodyOfEachReply) {
  const std::string body = NulBody();
  // The string ends at the body's first NUL; its bytes are no UTF-8 and no charset is
  // declared, so they read as Windows-1252 (A7 "§", AC "¬", 84 "„").
  ASSERT_EQ(body.substr(0, 5), "\xA7N\xAC\x1B\x84");
  const std::string cut = "\xC2\xA7N\xC2\xAC\x1B\xE2\x80\x9E";
  const std::string received = "Socket failed to get data from the web server, Error code ";
  const MemoryRow rows[] = {
      {"NUL bytes with a Content-Length", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(10s),
       body, cut, "", true},
      {"NUL bytes in chunked coding, in pieces",
       Script()
           .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 300), false)
                     .substr(0, 700))
           .Send(HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 300), false)
                     .substr(700),
                 30ms)
           .ThenKeepOpen(10s),
       body, cut, ""},
      {"a header with an empty body", Script().Send(HttpReply(200, {}, "")).ThenKeepOpen(10s), "",
       "", ""},
      {"an error page is no download for IntoVar", Script().Send(HttpReply(404, {}, "<p>gone</p>")),
       std::nullopt, std::nullopt, "The web server answered with status 404."},
      {"no status line: no download, HTTP in it or not",
       Script().Send("<meta HTTP-EQUIV=x>\r\n\r\nrest"), std::nullopt, std::nullopt,
       "The reply from 127.0.0.1:18080 is not a valid HTTP response."},
      {"a reply of zero bytes", Script(), std::nullopt, std::nullopt, received + "10053 occured."},
      {"a body cut short", Script().Send(HttpReply(200, {"Content-Length: 900"}, "short", false)),
       std::nullopt, std::nullopt, received + "10053 occured."},
      {"a reset",
       Script().Send(HttpReply(200, {"Content-Length: 900"}, "short", false)).ThenReset(),
       std::nullopt, std::nullopt, received + "10054 occured.", true},
  };
  // Every row on in-memory connections, each piece of a script in receives of its own; a
  // kept-open reply and a reset over loopback as well.
  for (bool overLoopback : {false, true}) {
    for (const MemoryRow& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      const std::string name = row.name + std::string(overLoopback ? " (loopback)" : "");
      std::optional<ScriptedServer> real;
      HttpComp comp;
      std::optional<test::ScriptedConnections> memory;
      if (overLoopback) {
        comp.PutPort(real.emplace(row.script).Port());
      } else {
        comp.PutPort(memory.emplace(comp, row.script).Port());
      }
      test::Peer(comp).ErrorText = "earlier";
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/m", "", "");
      ASSERT_EQ(bytes.has_value(), row.intoVar.has_value()) << name;
      if (bytes) {
        EXPECT_TRUE(Text(*bytes) == *row.intoVar) << name << ": " << bytes->Size() << " bytes";
        EXPECT_EQ(test::Peer(comp).ByteCount, static_cast<std::int32_t>(bytes->Size())) << name;
      }
      EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << name;
      EXPECT_TRUE(test::Peer(comp).ByteData.Empty()) << name;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;

      test::Peer(comp).ErrorText = "earlier";
      std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/m", "", "");
      EXPECT_EQ(text, row.intoString) << name;
      // A success leaves an earlier failure text; a failure leaves the download's text.
      EXPECT_EQ(comp.GetShowErrorMessage(), row.intoString ? "earlier" : row.errorText) << name;
      EXPECT_EQ(test::Peer(comp).KeepInMemory, 1) << name;
      EXPECT_EQ(test::Peer(comp).TextMode, 1) << name;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
      if (memory) {
        // One connection for each call, both closed, each carrying one GET and nothing after
        // its header block.
        EXPECT_EQ(memory->Connections(), 2u) << name;
        EXPECT_TRUE(memory->AllClosed()) << name;
        for (std::size_t i = 0; i < memory->Connections(); ++i) {
          EXPECT_EQ(memory->RequestLine(i), "GET /m HTTP/1.1") << name << ", connection " << i;
          EXPECT_EQ(memory->RequestBody(i), "") << name << ", connection " << i;
        }
      }
    }
  }
}

TEST(GetHttpFileIntoMemory, IntoVarLeavesHttpVersionAsItWas) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "v")));
  HttpComp comp;
  comp.PutPort(server.Port());
  ASSERT_TRUE(comp.GetHttpFileIntoVar("127.0.0.1", "", "", ""));
  EXPECT_EQ(comp.GetHttpVersion(), "");
  EXPECT_EQ(server.Request(),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n");
}

TEST(GetHttpFileIntoMemory, ALargeBodyArrivesWhole) {
  const std::string body = test::PatternBytes(24u << 20);
  ScriptedServer server(Script().Send(HttpReply(200, {}, body, false)));  // ends with the close
  HttpComp comp;
  comp.PutPort(server.Port());
  std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/big", "", "");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->Size(), body.size());
  EXPECT_TRUE(Text(*bytes) == body);
}

// An announced length that a byte array can hold is reserved before the body: a large body
// arrives whole in it, and one that ends short of a huge announced length is a failed
// receive, not a failed allocation. A length no byte array can hold is refused unread.
TEST(GetHttpFileIntoMemory, IntoVarTrustsAnAnnouncedLengthOnlySoFar) {
  const std::string beyondReserve = test::PatternBytes((std::size_t{64} << 20) + (3u << 20) + 5);
  const std::string tooLarge = std::to_string(kMaxBodyInMemory + 1);
  const std::string received = "Socket failed to get data from the web server, Error code ";
  struct Row {
    const char* name;
    Script script;
    std::optional<std::string> body;  // std::nullopt: the failure variant
    std::string errorText;
    bool overLoopback = false;  // run over a real socket as well
  };
  const Row rows[] = {
      {"a body of more than 64 MiB arrives whole",
       Script().Send(HttpReply(200, {}, beyondReserve)).ThenKeepOpen(10s), beyondReserve, ""},
      {"the largest length a byte array holds, then a short body",
       Script().Send(HttpReply(200, {"Content-Length: 2147483647"}, "short", false)),
       std::nullopt, received + "10053 occured."},
      {"a length of one terabyte",
       Script()
           .Send(HttpReply(200, {"Content-Length: 1099511627776"}, "short", false))
           .ThenKeepOpen(10s),
       std::nullopt, kBodyTooLarge, true},
      {"one byte more than a byte array holds",
       Script().Send(HttpReply(200, {"Content-Length: " + tooLarge}, "short", false))
           .ThenKeepOpen(10s),
       std::nullopt, kBodyTooLarge},
  };
  // Every row on an in-memory connection; a length refused unread over loopback as well.
  for (bool overLoopback : {false, true}) {
    for (const Row& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      const std::string name = row.name + std::string(overLoopback ? " (loopback)" : "");
      std::optional<ScriptedServer> real;
      HttpComp comp;
      std::optional<test::ScriptedConnections> memory;
      if (overLoopback) {
        comp.PutPort(real.emplace(row.script).Port());
      } else {
        comp.PutPort(memory.emplace(comp, row.script).Port());
      }
      test::Peer(comp).ErrorText = "earlier";
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/len", "", "");
      ASSERT_EQ(bytes.has_value(), row.body.has_value()) << name;
      if (bytes) {
        EXPECT_TRUE(Text(*bytes) == *row.body) << name << ": " << bytes->Size() << " bytes";
        EXPECT_EQ(bytes->Capacity(), bytes->Size()) << name << ": storage beyond the body";
      }
      EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << name;
      EXPECT_TRUE(test::Peer(comp).ByteData.Empty()) << name;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
      if (memory) {
        EXPECT_EQ(memory->Connections(), 1u) << name;
        EXPECT_TRUE(memory->AllClosed()) << name;
        EXPECT_EQ(memory->RequestLine(), "GET /len HTTP/1.1") << name;
      }
    }
  }
}

// The reservation of an announced length commits no memory of its own: a server that
// announces the largest length a byte array or a string holds and sends a few MiB before it
// closes costs the memory of those MiB, not of the 2 GiB it announced.
TEST(GetHttpFileIntoMemory, HoldsTheMemoryOfWhatArrivedNotOfWhatWasAnnounced) {
  const std::string sent = test::PatternBytes(8u << 20);
  const Script script = Script().Send(
      HttpReply(200, {"Content-Length: " + std::to_string(kMaxBodyInMemory)}, sent, false));
  struct Row {
    const char* name;
    bool (*call)(HttpComp&);  // true when the download gave its value
  };
  const Row rows[] = {
      {"GetHttpFileIntoVar",
       [](HttpComp& c) { return c.GetHttpFileIntoVar("127.0.0.1", "/lying", "", "").has_value(); }},
      {"GetHttpFileIntoString",
       [](HttpComp& c) {
         return c.GetHttpFileIntoString("127.0.0.1", "/lying", "", "").has_value();
       }},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    test::ScriptedConnections memory(comp, script);
    comp.PutPort(memory.Port());
    ASSERT_TRUE(ResetPeakResident());
    const std::size_t before = PeakResident();
    ASSERT_GT(before, 0u);
    EXPECT_FALSE(row.call(comp)) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(),
              "Socket failed to get data from the web server, Error code 10053 occured.")
        << row.name;
    EXPECT_TRUE(test::Peer(comp).ByteData.Empty()) << row.name;
    // The bytes that arrived, the pages around them and the reader's buffers, far below what
    // was announced. The address sanitizer's runtime writes a shadow byte for every eight of
    // a block it hands out, reserved or not: its build allows for that as well.
    std::size_t bound = std::size_t{64} << 20;
#if defined(__SANITIZE_ADDRESS__)
    bound += static_cast<std::size_t>(kMaxBodyInMemory / 8);
#endif
    const std::size_t peak = PeakResident();
    EXPECT_LT(peak - before, bound)
        << row.name << ": peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB before";
  }
}

// A final status of 400 or more is a failure with the status in its text; 1xx interim
// replies are skipped, and 2xx and 3xx finals stay downloads.
TEST(GetHttpFileIntoMemory, IntoVarFailsOnAnErrorStatus) {
  struct Row {
    const char* name;
    Script script;
    bool ok;
    std::string errorText;
    bool overLoopback = false;  // run over a real socket as well
    std::int32_t allowRedirect = 1;
  };
  auto reply = [](int status) {
    return Script().Send(HttpReply(status, {}, "page")).ThenKeepOpen(10s);
  };
  const std::string answered = "The web server answered with status ";
  const Row rows[] = {
      {"200", reply(200), true, ""},
      {"203", reply(203), true, ""},
      {"302 without following", reply(302), true, "", false, 0},
      {"399", reply(399), true, ""},
      {"400", reply(400), false, answered + "400."},
      {"404", reply(404), false, answered + "404."},
      {"416, which no result code lists", reply(416), false, answered + "416."},
      {"429", reply(429), false, answered + "429."},
      {"500", reply(500), false, answered + "500."},
      {"507", reply(507), false, answered + "507."},
      {"interim 100, then 200",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(200, {}, "page")), true, ""},
      {"interim 100, then 403",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(403, {}, "page")), false,
       answered + "403."},
      {"a 404 whose body never ends",
       Script().Send("HTTP/1.1 404 Not Found\r\n\r\nendless").ThenKeepOpen(10s), false,
       answered + "404.", true},
  };
  // Every row on an in-memory connection, where a receive past the end of a reply on a
  // connection kept open fails at once; the endless 404 over loopback as well.
  for (bool overLoopback : {false, true}) {
    for (const Row& row : rows) {
      if (overLoopback && !row.overLoopback) continue;
      const std::string name = row.name + std::string(overLoopback ? " (loopback)" : "");
      std::optional<ScriptedServer> real;
      HttpComp comp;
      std::optional<test::ScriptedConnections> memory;
      if (overLoopback) {
        comp.PutPort(real.emplace(row.script).Port());
      } else {
        comp.PutPort(memory.emplace(comp, row.script).Port());
      }
      comp.PutAllowRedirect(row.allowRedirect);
      test::Peer(comp).ErrorText = "earlier";
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/s", "", "");
      ASSERT_EQ(bytes.has_value(), row.ok) << name;
      if (bytes) {
        EXPECT_EQ(Text(*bytes), "page") << name;
      }
      EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << name;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << name;
      if (memory) {
        EXPECT_EQ(memory->Connections(), 1u) << name;
        EXPECT_TRUE(memory->AllClosed()) << name;
        EXPECT_EQ(memory->RequestLine(), "GET /s HTTP/1.1") << name;
        EXPECT_EQ(memory->RequestBody(), "") << name;
      }
    }
  }
}

// Memory that runs out while the body arrives: the failure variant with the too-large text,
// the storage given back and the connection closed (the server's endless body ends only with
// that close). Address space is limited in a child process of its own; the address
// sanitizer's runtime cannot run under such a limit, so its build skips this case.
TEST(GetHttpFileIntoMemory, IntoVarThatRunsOutOfMemoryGivesUpTheBodyAndTheConnection) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer does not run under a limit on address space";
#else
  auto childRun = [] {
    test::OneConnectionServer server([](int fd) {
      std::string head;
      if (!test::OneConnectionServer::ReadHeader(fd, head)) return;
      test::OneConnectionServer::SendText(fd, "HTTP/1.1 200 OK\r\n\r\n");
      const std::string block(64 << 10, 'm');
      while (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    // Room for a few tens of MiB more than the process holds now: the body outgrows it.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0) _exit(2);
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                        (rlim_t{48} << 20);
    rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    HttpComp comp;
    comp.PutPort(server.Port());
    const bool failed = !comp.GetHttpFileIntoVar("127.0.0.1", "/endless", "", "");
    const bool ok = failed && comp.GetShowErrorMessage() == kBodyTooLarge &&
                    test::Peer(comp).ByteData.Empty() && !test::Peer(comp).Socket.IsOpen();
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(), testing::ExitedWithCode(0), "");
#endif
}

TEST(GetHttpFileIntoMemory, ReportsEachFailureOfItsTable) {
  const std::uint16_t refusing = test::RefusingPort();
  HttpComp comp;
  EXPECT_FALSE(comp.GetHttpFileIntoVar("", "/x", "", ""));
  EXPECT_EQ(comp.GetShowErrorMessage(), "Host Address Cannot not be empty.");
  EXPECT_FALSE(comp.GetHttpFileIntoString("", "/x", "", ""));
  EXPECT_EQ(comp.GetShowErrorMessage(), "Invalid input values.");

  comp.PutPort(refusing);
  EXPECT_FALSE(comp.GetHttpFileIntoVar("127.0.0.1", "/x", "", ""));
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to connect to the remote webserver.");
  EXPECT_FALSE(comp.GetHttpFileIntoString("127.0.0.1", "/x", "", ""));
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 12 occured.");

  comp.PutProxyDetails("127.0.0.1:" + std::to_string(refusing));
  EXPECT_FALSE(comp.GetHttpFileIntoVar("example.test", "/x", "", ""));
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to connect to the proxy server.");
}

TEST(GetHttpFileIntoMemory, ASocketThatCannotBeCreatedGivesTheFailureVariant) {
  auto childRun = [] {
    HttpComp comp;
    // The undefined-behaviour sanitizer checks an object's dynamic type with the help of a
    // pipe and caches what it checked: check the socket's and the sink's while descriptors
    // are still free.
    test::Peer(comp).Socket.Close();
    ByteBuffer warm;
    ByteArraySink(warm).Drop();
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    bool ok = !comp.GetHttpFileIntoVar("127.0.0.1", "/", "", "") &&
              comp.GetShowErrorMessage() == "Failed to create socket.";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick

// GetHttpFileIntoString and GetHttpFileIntoVar: what each returns, their target rules and
// their failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "component/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::HttpReply;
using test::Script;
using test::ScriptedServer;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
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
};

TEST(GetHttpFileIntoMemory, ReturnsTheBodyOfEachReply) {
  const std::string body = NulBody();
  // Text mode keeps each 512-byte chunk of the body up to its first NUL.
  const std::string cut = body.substr(0, 5) + body.substr(512, 88) + body.substr(1024, 76);
  const std::string received = "Socket failed to get data from the web server, Error code ";
  const MemoryRow rows[] = {
      {"NUL bytes with a Content-Length", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(10s),
       body, cut, ""},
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
      {"an error page is a body like any other", Script().Send(HttpReply(404, {}, "<p>gone</p>")),
       "<p>gone</p>", "<p>gone</p>", ""},
      {"no status line: the whole reply, HTTP in it or not",
       Script().Send("<meta HTTP-EQUIV=x>\r\n\r\nrest"), "<meta HTTP-EQUIV=x>\r\n\r\nrest",
       "<meta HTTP-EQUIV=x>\r\n\r\nrest", ""},
      {"a reply of zero bytes", Script(), std::nullopt, std::nullopt, received + "10053 occured."},
      {"a body cut short", Script().Send(HttpReply(200, {"Content-Length: 900"}, "short", false)),
       std::nullopt, std::nullopt, received + "10053 occured."},
      {"a reset",
       Script().Send(HttpReply(200, {"Content-Length: 900"}, "short", false)).ThenReset(),
       std::nullopt, std::nullopt, received + "10054 occured."},
  };
  for (const MemoryRow& row : rows) {
    ScriptedServer server(row.script);
    HttpComp comp;
    comp.PutPort(server.Port());
    comp.ErrorText = "earlier";
    std::optional<std::vector<std::uint8_t>> bytes =
        comp.GetHttpFileIntoVar("127.0.0.1", "/m", "", "");
    ASSERT_EQ(bytes.has_value(), row.intoVar.has_value()) << row.name;
    if (bytes) {
      EXPECT_TRUE(*bytes == Bytes(*row.intoVar)) << row.name << ": " << bytes->size() << " bytes";
      EXPECT_EQ(comp.ByteCount, static_cast<std::int32_t>(bytes->size())) << row.name;
    }
    EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << row.name;
    EXPECT_TRUE(comp.ByteData.empty()) << row.name;
    EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;

    comp.ErrorText = "earlier";
    std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/m", "", "");
    EXPECT_EQ(text, row.intoString) << row.name;
    // A success leaves an earlier failure text; a failure leaves the download's text.
    EXPECT_EQ(comp.GetShowErrorMessage(), row.intoString ? "earlier" : row.errorText) << row.name;
    EXPECT_EQ(comp.KeepInMemory, 1) << row.name;
    EXPECT_EQ(comp.TextMode, 1) << row.name;
  }
}

TEST(GetHttpFileIntoMemory, IntoVarLeavesHttpVersionAsItWas) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "v")));
  HttpComp comp;
  comp.PutPort(server.Port());
  ASSERT_TRUE(comp.GetHttpFileIntoVar("127.0.0.1", "", "", ""));
  EXPECT_EQ(comp.GetHttpVersion(), "");
  EXPECT_EQ(server.Request(), "GET http://127.0.0.1:" + std::to_string(server.Port()) +
                                  "/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\n\r\n");
}

TEST(GetHttpFileIntoMemory, ALargeBodyArrivesWhole) {
  const std::string body = test::PatternBytes(24u << 20);
  ScriptedServer server(Script().Send(HttpReply(200, {}, body, false)));  // ends with the close
  HttpComp comp;
  comp.PutPort(server.Port());
  std::optional<std::vector<std::uint8_t>> bytes =
      comp.GetHttpFileIntoVar("127.0.0.1", "/big", "", "");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), body.size());
  EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), body.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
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
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    HttpComp comp;
    bool ok = !comp.GetHttpFileIntoVar("127.0.0.1", "/", "", "") &&
              comp.GetShowErrorMessage() == "Failed to create socket.";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick

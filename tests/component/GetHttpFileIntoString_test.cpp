// GetHttpFileIntoString: where its text ends, which replies are failures, and a body too
// large to hold.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "component/operations/HttpComp.h"
#include "component/support/MemoryLimits.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::Script;
using test::ScriptedServer;

struct StringRow {
  const char* name;
  Script script;
  std::optional<std::string> text;  // std::nullopt: the null string
  std::string errorText;            // "earlier": left as it was
  std::int32_t allowRedirect = 1;
};

TEST(GetHttpFileIntoString, ReturnsTheTextOrTheNullStringForEachReply) {
  std::string late(1500, 'a');
  late[700] = '\0';  // the first NUL lies in the second 512-byte chunk
  std::string early = "ab" + std::string(1, '\0') + std::string(1200, 'z');
  const StringRow rows[] = {
      {"the text ends at the first NUL of the body", Script().Send(HttpReply(200, {}, late)),
       late.substr(0, 700), "earlier"},
      {"nothing after an early NUL, in any later chunk", Script().Send(HttpReply(200, {}, early)),
       "ab", "earlier"},
      {"a moved page that is not followed is a success",
       Script().Send(HttpReply(301, {"Location: /new"}, "<p>moved</p>")), "<p>moved</p>",
       "earlier", 0},
      {"not modified, no body", Script().Send(HttpReply(304, {}, "")).ThenKeepOpen(5s), "",
       "earlier"},
      {"404", Script().Send(HttpReply(404, {}, "<p>Not Found</p>")), std::nullopt,
       "The web server answered with status 404."},
      {"401", Script().Send(HttpReply(401, {"WWW-Authenticate: Basic"}, "<p>no</p>")), std::nullopt,
       "The web server answered with status 401."},
      {"a proxy's 407", Script().Send(HttpReply(407, {}, "<p>proxy</p>")), std::nullopt,
       "The web server answered with status 407."},
      {"a proxy's 502 on a kept-open connection",
       Script().Send(HttpReply(502, {}, "<p>bad gateway</p>")).ThenKeepOpen(5s), std::nullopt,
       "The web server answered with status 502."},
      {"an unlisted status", Script().Send(HttpReply(429, {}, "later")), std::nullopt,
       "The web server answered with status 429."},
  };
  for (const StringRow& row : rows) {
    HttpComp comp;
    test::ScriptedConnections server(comp, row.script);
    comp.PutPort(server.Port());
    test::Peer(comp).ErrorText = "earlier";
    comp.PutAllowRedirect(row.allowRedirect);
    std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/s", "", "");
    EXPECT_EQ(text.has_value(), row.text.has_value()) << row.name;
    if (text && row.text) {
      EXPECT_EQ(*text, *row.text) << row.name;
    }
    EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << row.name;
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
    // One connection, closed, that carried one GET and nothing after its header block.
    EXPECT_EQ(server.Connections(), 1u) << row.name;
    EXPECT_TRUE(server.AllClosed()) << row.name;
    EXPECT_EQ(server.RequestLine(), "GET /s HTTP/1.1") << row.name;
    EXPECT_EQ(server.RequestBody(), "") << row.name;
  }
}

// Over a real socket: the connection is closed with the announced body still unread.
TEST(GetHttpFileIntoString, ABodyTooLargeToHoldIsOutOfMemoryWithItsText) {
  // 3 GB announced: more than one string may hold. Nothing of that size is reserved and the
  // reply is not read on.
  ScriptedServer server(
      Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nstart").ThenKeepOpen(5s));
  HttpComp comp;
  comp.PutPort(server.Port());
  test::Peer(comp).ErrorText = "earlier";
  EXPECT_THROW(comp.GetHttpFileIntoString("127.0.0.1", "/huge", "", ""), std::bad_alloc);
  EXPECT_EQ(comp.GetShowErrorMessage(), kBodyTooLarge);
  EXPECT_FALSE(test::Peer(comp).Socket.IsOpen());

  // The object serves the next download as usual.
  ScriptedServer next(Script().Send(HttpReply(200, {}, "fine")));
  comp.PutPort(next.Port());
  EXPECT_EQ(comp.GetHttpFileIntoString("127.0.0.1", "/", "", ""),
            std::optional<std::string>("fine"));
}

TEST(GetHttpFileIntoString, ALargeAnnouncedBodyArrivesWhole) {
  // More than 64 MiB, in the one reservation its announced length makes.
  const std::string body((std::size_t{64} << 20) + 4096, 'r');
  HttpComp comp;
  test::ScriptedConnections server(comp, Script().Send(HttpReply(200, {}, body)).ThenKeepOpen());
  comp.PutPort(server.Port());
  std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/", "", "");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), body.size());
  EXPECT_TRUE(*text == body);
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_TRUE(server.AllClosed());
}

}  // namespace
}  // namespace tarnwick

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

namespace tarnwick {
namespace {

// The string is the body's text by the charset the reply declares, a <meta> declaration of an
// HTML page, else UTF-8 when the bytes are UTF-8 and Windows-1252 when not; GetHttpFileIntoVar
// still hands out the bytes.
TEST(GetHttpFileIntoString, DecodesTheTextByItsCharset) {
  struct Row {
    const char* name;
    std::string contentType;  // empty: no Content-Type line
    std::string body;
    std::string text;  // UTF-8
  };
  const std::string latin1 = "caf\xE9 na\xEFve \xA9 end\n";
  const std::string latin1Text = "caf\xC3\xA9 na\xC3\xAFve \xC2\xA9 end\n";
  const Row rows[] = {
      {"iso-8859-1", "text/plain; charset=iso-8859-1", latin1, latin1Text},
      {"quoted, upper case", "text/plain; charset=\"ISO-8859-1\"", latin1, latin1Text},
      {"windows-1252 has its own letters at 0x80-0x9F", "text/plain; charset=windows-1252",
       "\x80 \x93quoted\x94 \x9C", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\x93"},
      {"utf-8 declared", "text/html; charset=utf-8", "\xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"koi8-r through iconv", "text/plain;charset=KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"a <meta charset> page", "text/html",
       "<html><head><meta charset=\"iso-8859-1\"></head><body>\xE9t\xE9</body></html>",
       "<html><head><meta charset=\"iso-8859-1\"></head><body>\xC3\xA9t\xC3\xA9</body></html>"},
      {"an http-equiv page without a Content-Type line", "",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x80",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
       "\xE2\x82\xAC"},
      {"a <meta> in plain text counts for nothing", "text/plain",
       "<meta charset=\"koi8-r\">\xC3\xA9", "<meta charset=\"koi8-r\">\xC3\xA9"},
      {"the header wins over the <meta>", "text/html; charset=utf-8",
       "<meta charset=\"iso-8859-1\">\xC3\xA9", "<meta charset=\"iso-8859-1\">\xC3\xA9"},
      {"none, valid UTF-8", "text/plain", "na\xC3\xAFve \xE2\x82\xAC", "na\xC3\xAFve \xE2\x82\xAC"},
      {"none, invalid UTF-8: Windows-1252", "text/plain", latin1, latin1Text},
      {"none, the undefined bytes of Windows-1252 stay characters", "", "a\x81\x8D\x8F\x90\x9D",
       "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"an unknown charset name counts as none", "text/plain; charset=x-no-such-set", latin1,
       latin1Text},
      {"an unknown charset, valid UTF-8", "text/plain; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
      // UTF-16 has NUL bytes in its characters: the string ends at the first NUL character.
      {"UTF-16LE by its byte order mark", "text/plain",
       std::string("\xFF\xFEh\0\xE9\0!\0\0\0x\0", 12), "h\xC3\xA9!"},
      {"UTF-16BE declared", "text/plain; charset=utf-16be", std::string("\0h\0i", 4), "hi"},
      {"a NUL byte ends a Windows-1252 text", "text/plain", std::string("\xE9t\xE9\0\xE9", 5),
       "\xC3\xA9t\xC3\xA9"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> headers;
    if (!row.contentType.empty()) headers.push_back("Content-Type: " + row.contentType);
    HttpComp comp;
    test::ScriptedConnections server(comp, Script().Send(HttpReply(200, headers, row.body)));
    comp.PutPort(server.Port());
    const std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/t", "", "");
    ASSERT_TRUE(text) << row.name << ": " << comp.GetShowErrorMessage();
    EXPECT_EQ(*text, row.text) << row.name;
    const std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/t", "", "");
    ASSERT_TRUE(bytes) << row.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size()), row.body)
        << row.name << ": the byte array keeps the bytes";
  }
}

}  // namespace
}  // namespace tarnwick

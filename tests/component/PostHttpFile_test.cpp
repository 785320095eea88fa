// PostHttpFile: argument checks, the reply file (the reply as received) and its failures.
#include <gtest/gtest.h>

#include <chrono>

#include "component/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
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

struct ReplyFileRow {
  const char* name;
  Script script;
  std::string file;  // what the reply file holds
  int result;
};

TEST(PostHttpFile, WritesTheReplyAsReceived) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string chunkedReply =
      HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked("echo: the posted data", 7), false);
  // NUL bytes at reply offsets 100 and 700: each 512-byte piece of the reply, counted from its
  // first byte, is cut at its first NUL, however the bytes were split on the way.
  std::string withNul =
      HttpReply(200, {"Content-Type: application/octet-stream"}, test::PatternBytes(1400));
  for (char& c : withNul) {
    if (c == '\0') c = 'n';
  }
  withNul[100] = '\0';
  withNul[700] = '\0';
  const std::string nulCut =
      withNul.substr(0, 100) + withNul.substr(512, 188) + withNul.substr(1024);
  const std::string page = HttpReply(404, {"Content-Type: text/html"}, "<html>missing</html>");
  const ReplyFileRow rows[] = {
      {"interim response, status line, headers and chunked body as sent",
       Script().Send(interim + chunkedReply).ThenKeepOpen(10s), interim + chunkedReply, 0},
      {"each 512-byte piece cut at its first NUL",
       Script()
           .Send(withNul.substr(0, 333))
           .Send(withNul.substr(333, 333), 20ms)
           .Send(withNul.substr(666), 20ms)
           .ThenKeepOpen(10s),
       nulCut, 0},
      {"bytes past the reply's end are left out",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA").ThenKeepOpen(10s),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0},
      {"an error status: the file still holds the reply", Script().Send(page).ThenKeepOpen(10s),
       page, 20},
      {"a reply without a status line is read to the close", Script().Send("bare\r\n\r\nreply"),
       "bare\r\n\r\nreply", 0},
  };
  for (const ReplyFileRow& row : rows) {
    ScriptedServer server(row.script);
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "the posted data", "", ""),
              row.result)
        << row.name;
    bool exists = false;
    EXPECT_EQ(ReadFile(dir.File("reply.txt"), &exists), row.file) << row.name;
    EXPECT_TRUE(exists) << row.name;
  }
}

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
  EXPECT_EQ(comp.PostHttpFile("   ", "", "reply.txt", "", "", ""), 14);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 14 occured.");
}

TEST(PostHttpFile, AFailedReceiveReportsTheRawNumberAndWritesNoFile) {
  const Script scripts[] = {
      Script().Send(HttpReply(200, {"Content-Length: 500"}, "short", false)),
      Script().Send(HttpReply(200, {"Content-Length: 500"}, "short", false)).ThenReset(),
  };
  const int results[] = {10053, 10054};
  for (int i = 0; i < 2; ++i) {
    ScriptedServer server(scripts[i]);
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "d", "", ""), results[i]);
    EXPECT_EQ(comp.GetShowErrorMessage(),
              "Socket failed to get data from the web server, Error code " +
                  std::to_string(results[i]) + " occured.");
    EXPECT_FALSE(test::FileExists(dir.File("reply.txt"))) << results[i];
  }
}

TEST(PostHttpFile, AReplyFileThatCannotBeWrittenGives40AfterTheReply) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "reply body")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  const std::string missing = dir.File("missing/reply.txt");
  EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", missing, "d", "", ""), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to open the file (" + missing + ")");
  EXPECT_NE(server.Request().find("\r\n\r\nd"), std::string::npos) << "the request went out";
  if (test::FileExists("/dev/full")) {
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", "/dev/full", "d", "", ""), 40);
    EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to write data to the file (/dev/full).");
  }
}

TEST(PostHttpFile, SuccessLeavesAnEarlierFailureTextAlone) {
  ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.PostHttpFile("", "", "", "", "", ""), 39);
  EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("r"), "x", "", ""), 0);
  EXPECT_EQ(comp.GetShowErrorMessage(), "The required parameters are not specified.");
}

}  // namespace
}  // namespace tarnwick

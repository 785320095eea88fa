// The object's kept-alive connections against a scripted server on loopback: which replies
// leave a connection for the next call, and what a server that closes an idle connection
// costs the next call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/HttpComp.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

// Counts how often text occurs in every request the server received.
std::size_t Occurrences(const std::vector<std::string>& requests, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& request : requests) {
    for (std::size_t at = request.find(text); at != std::string::npos;
         at = request.find(text, at + 1)) {
      ++count;
    }
  }
  return count;
}

TEST(ConnectionReuse, OnlyAReplyThatLeavesTheConnectionOpenKeepsIt) {
  struct Row {
    const char* name;
    std::string reply;
    Script::Ending ending;
    bool kept;
  };
  const std::string body = "0123456789";
  const Row rows[] = {
      {"HTTP/1.1 with a length", HttpReply(200, {}, body), Script::Ending::KeepOpen, true},
      {"HTTP/1.1 chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + test::Chunked(body, 4),
       Script::Ending::KeepOpen, true},
      {"HTTP/1.0 with keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n" + body,
       Script::Ending::KeepOpen, true},
      {"Connection: close", HttpReply(200, {"Connection: close"}, body),
       Script::Ending::KeepOpen, false},
      {"Connection: close among other tokens", HttpReply(200, {"Connection: x, Close"}, body),
       Script::Ending::KeepOpen, false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" + body,
       Script::Ending::KeepOpen, false},
      {"a body the close ends", HttpReply(200, {}, body, false), Script::Ending::Close, false},
      {"a body not read to its end (status 404)", HttpReply(404, {}, body),
       Script::Ending::KeepOpen, false},
      {"bytes past the reply", HttpReply(200, {}, body) + "HTTP/1.1 200 OK\r\n",
       Script::Ending::KeepOpen, false},
      {"a server that closes right after its reply", HttpReply(200, {}, body),
       Script::Ending::Close, false},
  };
  for (const Row& row : rows) {
    Script script = Script().Send(row.reply);
    script.ending = row.ending;
    script.keepOpenFor = std::chrono::seconds(5);
    ScriptedServer server(script);
    HttpComp comp;
    (void)comp.GetHttpFileIntoString(server.Address(), "/a", "", "");
    EXPECT_EQ(comp.Pool.IdleCount(), row.kept ? 1u : 0u) << row.name;
    if (row.kept) {
      // The next call goes on the same connection.
      EXPECT_EQ(comp.GetHttpFileIntoString(server.Address(), "/b", "", ""), body) << row.name;
      EXPECT_EQ(server.Connections(), 1u) << row.name;
    }
  }
}

enum class Call { Get, IntoVar, Head, Put, Delete };

struct CallRow {
  const char* name;
  Call call;
  const char* method;
};

const CallRow kCalls[] = {
    {"GetHttpFileIntoString", Call::Get, "GET "},
    {"GetHttpFileIntoVar", Call::IntoVar, "GET "},
    {"GetHeaders", Call::Head, "HEAD "},
    {"PutHttpFile", Call::Put, "PUT "},
    {"DeleteFile", Call::Delete, "DELETE "},
};

bool RunCall(HttpComp& comp, Call call, const std::string& host, const TempDir& dir) {
  switch (call) {
    case Call::Get:
      return comp.GetHttpFileIntoString(host, "/next", "", "").has_value();
    case Call::IntoVar:
      return comp.GetHttpFileIntoVar(host, "/next", "", "").has_value();
    case Call::Head:
      return comp.GetHeaders(host, "/next", "", "") == 0;
    case Call::Put:
      test::WriteFile(dir.File("up.txt"), "upload");
      return comp.PutHttpFile(host, dir.File("up.txt"), "/next", "", "") == 0;
    case Call::Delete:
      return comp.DeleteFile(host, "/next", "", "") == 0;
  }
  return false;
}

// Answers the first request on a connection and keeps it open; closes the connection
// unanswered as the second request on it arrives. (The scripted server serves each connection
// on a thread of its own.)
Script CloseTheSecondRequestUnanswered(const std::string&) {
  thread_local int served = 0;
  if (served++ == 1) return Script();
  return Script().Send(HttpReply(200, {}, "ok")).ThenKeepOpen(std::chrono::seconds(5));
}

// The server answers the first request and keeps the connection open; the next request on
// it meets the close the server makes as it arrives (the race a check of the idle connection
// cannot see). GET, HEAD and DELETE are sent once more on a new connection; PUT never takes
// an idle connection; a POST is never sent twice.
TEST(ConnectionReuse, ARequestTheServerClosesUnansweredGoesOnceMoreOnANewConnection) {
  for (const CallRow& row : kCalls) {
    ScriptedServer server(CloseTheSecondRequestUnanswered);
    TempDir dir;
    HttpComp comp;
    ASSERT_TRUE(comp.GetHttpFileIntoString(server.Address(), "/first", "", "").has_value());
    ASSERT_EQ(comp.Pool.IdleCount(), 1u) << row.name;
    EXPECT_TRUE(RunCall(comp, row.call, server.Address(), dir)) << row.name << ": " << comp.ErrorText;
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests.size(), 2u) << row.name;
    // PUT went on a new connection at once; the others were sent twice, once unanswered.
    EXPECT_EQ(Occurrences(requests, std::string(row.method) + "/next "),
              row.call == Call::Put ? 1u : 2u)
        << row.name;
  }
  ScriptedServer server(CloseTheSecondRequestUnanswered);
  TempDir dir;
  HttpComp comp;
  ASSERT_TRUE(comp.GetHttpFileIntoString(server.Address(), "/first", "", "").has_value());
  EXPECT_NE(comp.PostHttpFile(server.Address(), "/form", dir.File("reply.txt"), "data", "", ""), 0);
  const std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(Occurrences(requests, "POST /form "), 1u) << "a POST is sent once only";
  EXPECT_EQ(requests.size(), 1u);
}

// A server that closes right after each reply: every call opens a new connection and
// succeeds, whatever came before it on the object.
TEST(ConnectionReuse, AServerThatClosesAfterEachReplyCostsANewConnectionOnly) {
  for (const CallRow& row : kCalls) {
    ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")));
    TempDir dir;
    HttpComp comp;
    ASSERT_TRUE(comp.GetHttpFileIntoString(server.Address(), "/first", "", "").has_value());
    EXPECT_TRUE(RunCall(comp, row.call, server.Address(), dir)) << row.name << ": " << comp.ErrorText;
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests.size(), 2u) << row.name;
    EXPECT_EQ(Occurrences(requests, std::string(row.method) + "/next "), 1u) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

// The object's kept-alive connections against a scripted server on loopback: which replies
// leave a connection for the next call, and what a server that closes an idle connection
// costs the next call.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/http/Transport.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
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

// (A server that closes right after its reply may close after the connection was kept: the
// next call drops it, AServerThatClosesAfterEachReplyCostsANewConnectionOnly.)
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
  };
  for (const Row& row : rows) {
    Script script = Script().Send(row.reply);
    script.ending = row.ending;
    script.keepOpenFor = std::chrono::seconds(5);
    ScriptedServer server(script);
    HttpComp comp;
    (void)comp.GetHttpFileIntoString(server.Address(), "/a", "", "");
    EXPECT_EQ(comp.ConnectionPool().IdleCount(), row.kept ? 1u : 0u) << row.name;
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
// cannot see). GET, HEAD, PUT (its file read anew) and DELETE are sent once more on a new
// connection; a POST is never sent twice.
TEST(ConnectionReuse, ARequestTheServerClosesUnansweredGoesOnceMoreOnANewConnection) {
  for (const CallRow& row : kCalls) {
    ScriptedServer server(CloseTheSecondRequestUnanswered);
    TempDir dir;
    HttpComp comp;
    ASSERT_TRUE(comp.GetHttpFileIntoString(server.Address(), "/first", "", "").has_value());
    ASSERT_EQ(comp.ConnectionPool().IdleCount(), 1u) << row.name;
    EXPECT_TRUE(RunCall(comp, row.call, server.Address(), dir))
        << row.name << ": " << comp.GetShowErrorMessage();
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests.size(), 2u) << row.name;
    // Sent twice: once unanswered, once on the new connection.
    EXPECT_EQ(Occurrences(requests, std::string(row.method) + "/next "), 2u) << row.name;
    if (row.call == Call::Put) {
      EXPECT_EQ(Occurrences(requests, "\r\n\r\nupload"), 2u) << "the whole file each time";
    }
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
    EXPECT_TRUE(RunCall(comp, row.call, server.Address(), dir))
        << row.name << ": " << comp.GetShowErrorMessage();
    const std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(requests.size(), 2u) << row.name;
    EXPECT_EQ(Occurrences(requests, std::string(row.method) + "/next "), 1u) << row.name;
  }
}

// An idle connection over one end of a socket pair; the other end is peer.
std::unique_ptr<Connection> PairedConnection(int& peer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  peer = fds[1];
  net::StreamSocket socket;
  socket.Adopt(fds[0]);
  return std::make_unique<Connection>(std::move(socket));
}

TEST(Transport, HandsOutAnIdleConnectionOfTheKeyUntilItExpiresOrThePeerSpeaks) {
  using Clock = Transport::Clock;
  const ConnectionKey key{false, "h", 80, "", "", "", false};
  ConnectionKey otherKeys[] = {key, key, key, key};
  otherKeys[0].secure = true;
  otherKeys[1].port = 81;
  otherKeys[2].proxy = "p:3128";
  otherKeys[3].proxyCredentials = "Proxy-Authorization: Basic dTpw\r\n";
  struct Row {
    const char* name;
    std::chrono::seconds idleFor;
    const char* peerSends;  // null: the peer closes; "": nothing
    bool handedOut;
  };
  const Row rows[] = {
      {"idle for 1 s", std::chrono::seconds(1), "", true},
      {"idle for 14 s", std::chrono::seconds(14), "", true},
      {"idle past 15 s", std::chrono::seconds(16), "", false},
      {"the peer closed it", std::chrono::seconds(1), nullptr, false},
      {"the peer sent bytes nobody asked for", std::chrono::seconds(1), "HTTP/1.1 408", false},
  };
  for (const Row& row : rows) {
    Transport pool;
    int peer = -1;
    std::unique_ptr<Connection> connection = PairedConnection(peer);
    ASSERT_NE(connection, nullptr);
    const Connection* kept = connection.get();
    const Clock::time_point start = Clock::now();
    pool.PutIdle(key, std::move(connection), start);
    for (const ConnectionKey& other : otherKeys) {
      EXPECT_EQ(pool.TakeIdle(other, start), nullptr) << row.name;
    }
    if (row.peerSends == nullptr) {
      ::close(peer);
      peer = -1;
    } else if (*row.peerSends != 0) {
      ASSERT_GT(::send(peer, row.peerSends, std::strlen(row.peerSends), MSG_NOSIGNAL), 0);
    }
    std::unique_ptr<Connection> taken = pool.TakeIdle(key, start + row.idleFor);
    EXPECT_EQ(taken.get(), row.handedOut ? kept : nullptr) << row.name;
    EXPECT_EQ(pool.IdleCount(), 0u) << row.name;
    if (peer >= 0) ::close(peer);
  }
}

// Threads that take and put back the connections of one key all at once (the fetches of a
// mirror's entries over one pool): no connection is ever handed to two of them, none is lost,
// and a key nobody keeps gives nothing.
TEST(Transport, ConnectionsTakenAndPutBackByManyThreadsAtOnceAreHandedOutOnceEach) {
  constexpr int kConnections = 4;
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  const ConnectionKey key{false, "h", 80, "", "", "", false};
  ConnectionKey unused = key;
  unused.port = 81;
  Transport pool;
  int peers[kConnections];
  const Connection* kept[kConnections];
  for (int i = 0; i < kConnections; ++i) {
    std::unique_ptr<Connection> connection = PairedConnection(peers[i]);
    ASSERT_NE(connection, nullptr);
    kept[i] = connection.get();
    pool.PutIdle(key, std::move(connection));
  }
  std::atomic<bool> held[kConnections] = {};
  std::atomic<int> handedTwice{0};
  std::atomic<int> strangers{0};
  std::atomic<int> fromUnused{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (pool.TakeIdle(unused) != nullptr) ++fromUnused;
        std::unique_ptr<Connection> connection = pool.TakeIdle(key);
        if (connection == nullptr) continue;
        ++taken;
        const Connection* const* found = std::find(kept, kept + kConnections, connection.get());
        if (found == kept + kConnections) {
          ++strangers;
          continue;
        }
        std::atomic<bool>& flag = held[found - kept];
        if (flag.exchange(true)) ++handedTwice;
        std::this_thread::yield();
        flag = false;
        pool.PutIdle(key, std::move(connection));
        if (pool.IdleCount() > Transport::kMaxIdle) ++strangers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(handedTwice.load(), 0);
  EXPECT_EQ(strangers.load(), 0);
  EXPECT_EQ(fromUnused.load(), 0);
  EXPECT_GT(taken.load(), kRounds);
  ASSERT_EQ(pool.IdleCount(), static_cast<std::size_t>(kConnections)) << "a connection was lost";
  std::vector<const Connection*> back;
  std::vector<std::unique_ptr<Connection>> hold;
  for (int i = 0; i < kConnections; ++i) {
    hold.push_back(pool.TakeIdle(key));
    back.push_back(hold.back().get());
  }
  std::sort(back.begin(), back.end());
  std::vector<const Connection*> expected(kept, kept + kConnections);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(back, expected);
  for (int peer : peers) ::close(peer);
}

// Abort and the receive limit end a call on a kept connection as on a new one, and the
// connection is closed, not kept.
TEST(ConnectionReuse, AbortAndTheReceiveLimitWorkOnAKeptConnection) {
  for (bool abort : {true, false}) {
    const char* name = abort ? "Abort" : "ReceiveTimeout";
    std::atomic<int> served{0};
    ScriptedServer server([&served](const std::string&) {
      Script script;
      if (served++ > 0) script.Send("", std::chrono::milliseconds(1500));
      return script.Send(HttpReply(200, {}, "ok")).ThenKeepOpen(std::chrono::seconds(5));
    });
    HttpComp comp;
    ASSERT_TRUE(comp.GetHttpFileIntoString(server.Address(), "/first", "", "").has_value());
    ASSERT_EQ(comp.ConnectionPool().IdleCount(), 1u) << name;
    if (!abort) comp.PutReceiveTimeout(200);
    std::thread aborter;
    if (abort) {
      aborter = std::thread([&comp] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        comp.Abort();
      });
    }
    EXPECT_FALSE(comp.GetHttpFileIntoString(server.Address(), "/slow", "", "").has_value())
        << name;
    if (aborter.joinable()) aborter.join();
    EXPECT_EQ(comp.GetShowErrorMessage().find(abort ? "cancelled" : "10060") != std::string::npos,
              true)
        << name << ": " << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.ConnectionPool().IdleCount(), 0u) << name;
    // One connection only: the failed call was not sent again.
    EXPECT_EQ(server.Connections(), 1u) << name;
  }
}

}  // namespace
}  // namespace tarnwick

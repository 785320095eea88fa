// The connection of an operation call is closed on every path out of the call: a success, a
// failed connect, a failed file, an error status, a failed receive.
#include "component/http/Connect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptedServer;

TEST(ScopedConnection, EveryOperationLeavesItsSocketClosed) {
  struct Row {
    const char* name;
    Script script;
    std::function<void(HttpComp&)> call;
    std::size_t connections = 1;  // made by the call (none when it fails before connecting)
  };
  const Row rows[] = {
      {"GetHttpFileIntoVar, success", Script().Send(HttpReply(200, {}, "abc")),
       [](HttpComp& c) { EXPECT_TRUE(c.GetHttpFileIntoVar("127.0.0.1", "/a", "", "")); }},
      {"GetHttpFileIntoVar, error status", Script().Send(HttpReply(404, {}, "no")).ThenKeepOpen(),
       [](HttpComp& c) { EXPECT_FALSE(c.GetHttpFileIntoVar("127.0.0.1", "/a", "", "")); }},
      {"GetHttpFileIntoString, error status",
       Script().Send(HttpReply(500, {}, "no")).ThenKeepOpen(),
       [](HttpComp& c) { EXPECT_FALSE(c.GetHttpFileIntoString("127.0.0.1", "/a", "", "")); }},
      {"GetHttpFile, destination that cannot be opened", Script().Send(HttpReply(200, {}, "x")),
       [](HttpComp& c) {
         EXPECT_NE(c.GetHttpFile("127.0.0.1", "/a", "/nonexistent-folder/x/y", "", ""), 0);
       }},
      {"DeleteFile, failed receive", Script(),
       [](HttpComp& c) { EXPECT_NE(c.DeleteFile("127.0.0.1", "/a", "", ""), 0); }},
      {"GetHeaders, success", Script().Send(HttpReply(200, {"Server: s"}, "")).ThenKeepOpen(),
       [](HttpComp& c) { EXPECT_EQ(c.GetHeaders("127.0.0.1", "/a", "", ""), 0); }},
      {"PostHttpFile without a reply file", Script().ThenReset(),
       [](HttpComp& c) { EXPECT_NE(c.PostHttpFile("127.0.0.1", "/a", "", "d", "", ""), 0); },
       0},
  };
  for (const Row& row : rows) {
    ScriptedServer server(row.script);
    HttpComp comp;
    comp.PutPort(server.Port());
    row.call(comp);
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
  }
  // On in-memory connections the stream each call opened is closed by the call.
  for (const Row& row : rows) {
    HttpComp comp;
    test::ScriptedConnections server(comp, row.script);
    comp.PutPort(server.Port());
    row.call(comp);
    EXPECT_EQ(server.Connections(), row.connections) << row.name << " (memory)";
    EXPECT_TRUE(server.AllClosed()) << row.name << " (memory)";
  }
  // A connect that fails leaves nothing open either.
  HttpComp comp;
  comp.PutPort(test::RefusingPort());
  EXPECT_FALSE(comp.GetHttpFileIntoVar("127.0.0.1", "/a", "", ""));
  EXPECT_FALSE(test::Peer(comp).Socket.IsOpen());
}

// The connect step asks the object's connector, when one is set, for the server's or the
// proxy's address; the stream it returns carries the request and the reply and is closed by
// the call's owner; the object's socket stays unused.
TEST(ScopedConnection, AConnectorTakesTheConnectStepInPlaceOfTheSocket) {
  struct Row {
    const char* name;
    const char* proxy;
    const char* host;
    std::int32_t port;
    ConnectTarget expected;
  };
  const Row rows[] = {
      {"direct", "", "example.test", 8080, {"example.test", 8080, false}},
      {"direct, the highest port", "", "example.test", 65535, {"example.test", 65535, false}},
      {"through a proxy", "proxy.test:3128", "example.test", 8080, {"proxy.test", 3128, true}},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutProxyDetails(row.proxy);
    comp.PutPort(row.port);
    test::ScriptedStream stream(Script().Send(HttpReply(200, {}, "abc")));
    std::vector<ConnectTarget> asked;
    comp.SetConnector([&](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
      asked.push_back(target);
      return &stream;
    });
    auto body = comp.GetHttpFileIntoVar(row.host, "/a", "", "");
    ASSERT_TRUE(body) << row.name << ": " << comp.GetShowErrorMessage();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->Data()), body->Size()), "abc") << row.name;
    ASSERT_EQ(asked.size(), 1u) << row.name;
    EXPECT_EQ(asked[0].host, row.expected.host) << row.name;
    EXPECT_EQ(asked[0].port, row.expected.port) << row.name;
    EXPECT_EQ(asked[0].viaProxy, row.expected.viaProxy) << row.name;
    EXPECT_NE(stream.Sent().find("GET "), std::string::npos) << row.name;
    EXPECT_TRUE(stream.Closed()) << row.name;
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
  }
}

TEST(ScopedConnection, AConnectorsFailureIsReportedAsThatConnectStep) {
  struct Row {
    const char* name;
    const char* proxy;
    ConnectFailure failure;
    const char* text;
  };
  const Row rows[] = {
      {"server", "", ConnectFailure::ConnectServer,
       "Failed to connect to the remote server, Error code 12 occured."},
      {"proxy", "proxy.test:3128", ConnectFailure::ConnectProxy,
       "Failed to connect to the proxy server, Error code 12 occured."},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutProxyDetails(row.proxy);
    comp.SetConnector([&](const ConnectTarget& target, ConnectOutcome& outcome) {
      EXPECT_EQ(target.viaProxy, row.failure == ConnectFailure::ConnectProxy) << row.name;
      outcome.failure = row.failure;
      outcome.socketError = net::kWsaEconnrefused;
      return static_cast<net::ByteStream*>(nullptr);
    });
    EXPECT_NE(comp.DeleteFile("example.test", "/a", "", ""), 0) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name;
  }
}

// ---- The in-memory stand-ins the operation tests use.

// A stream that fails its sends after the request's header block takes the header whole,
// wherever the sends cut it, and no byte after it; the script still plays.
TEST(ScriptedStream, FailsItsSendsRightAfterTheHeaderBlockWhenAsked) {
  struct Row {
    const char* name;
    std::vector<std::string> sends;
    std::vector<int> results;
  };
  const Row rows[] = {
      {"header and body in one send", {"PUT /f HTTP/1.1\r\nA: 1\r\n\r\nbody"}, {10054}},
      {"header end split over two sends",
       {"PUT /f HTTP/1.1\r\nA: 1\r\n\r", "\nbody", "more"},
       {0, 10054, 10054}},
      {"header end split after its first CR LF", {"PUT /f HTTP/1.1\r\nA: 1\r\n", "\r\n", "b"},
       {0, 0, 10054}},
  };
  for (const Row& row : rows) {
    test::ScriptedStream stream(Script().Send("HTTP/1.1 413 Too Large\r\n\r\n"));
    stream.FailSendsAfterHeader(net::kWsaEconnreset);
    for (std::size_t i = 0; i < row.sends.size(); ++i) {
      EXPECT_EQ(stream.SendAll(row.sends[i]), row.results[i]) << row.name << ", send " << i;
    }
    EXPECT_EQ(stream.Sent(), "PUT /f HTTP/1.1\r\nA: 1\r\n\r\n") << row.name;
    char buffer[64];
    const long n = stream.Receive(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
              "HTTP/1.1 413 Too Large\r\n\r\n")
        << row.name;
  }
  // Without a header end every send goes through.
  test::ScriptedStream stream{Script()};
  stream.FailSendsAfterHeader(net::kWsaEconnreset);
  EXPECT_EQ(stream.SendAll("PUT /f HTTP/1.1\r\n"), 0);
  EXPECT_EQ(stream.SendAll("A: 1\r\n"), 0);
  EXPECT_EQ(stream.Sent(), "PUT /f HTTP/1.1\r\nA: 1\r\n");
}

// A script that ends with a reset hands out its pieces, each in receives of its own, and
// then fails with 10054: a reset after that many bytes.
TEST(ScriptedStream, HandsOutEachPieceApartThenEndsWithTheReset) {
  test::ScriptedStream stream(Script().Send("abc").Send("de").ThenReset());
  char buffer[2];
  std::vector<std::string> received;
  long n = 0;
  while ((n = stream.Receive(buffer, sizeof buffer)) > 0) {
    received.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, (std::vector<std::string>{"ab", "c", "de"}));
  EXPECT_EQ(n, -1);
  EXPECT_EQ(stream.LastError(), net::kWsaEconnreset);
  EXPECT_EQ(stream.Receives(), 4u);
}

// ScriptedConnections answers only at its own address, records each connect, and tells each
// connection's request line and the bytes after its header block.
TEST(ScriptedConnections, RecordsEachConnectionAndSplitsItsRequest) {
  HttpComp comp;
  test::ScriptedConnections server(comp, Script().Send("HTTP/1.1 200 OK\r\n\r\n"));
  ConnectOutcome outcome;
  net::ByteStream* first = test::Peer(comp).ConnectWith({"127.0.0.1", server.Port(), false}, outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->SendAll("POST /f HTTP/1.1\r\nA: 1\r\n\r\ndata\r\n\r\nmore"), 0);
  net::ByteStream* second = test::Peer(comp).ConnectWith({"localhost", server.Port(), false}, outcome);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->SendAll("GET / HTTP/1.1\r\nA: 1\r\n"), 0);
  EXPECT_EQ(test::Peer(comp).ConnectWith({"127.0.0.1", static_cast<std::uint16_t>(server.Port() + 1), true},
                                outcome),
            nullptr);
  EXPECT_EQ(outcome.failure, ConnectFailure::ConnectProxy);
  EXPECT_EQ(outcome.socketError, net::kWsaEconnrefused);

  EXPECT_EQ(server.Connections(), 2u);
  EXPECT_EQ(server.Targets().size(), 3u);
  EXPECT_EQ(server.RequestLine(0), "POST /f HTTP/1.1");
  EXPECT_EQ(server.RequestBody(0), "data\r\n\r\nmore");
  EXPECT_EQ(server.RequestLine(1), "GET / HTTP/1.1");
  EXPECT_EQ(server.RequestBody(1), std::nullopt) << "no header end was sent";
  EXPECT_EQ(server.RequestLine(2), "");
  EXPECT_EQ(server.RequestBody(2), std::nullopt);
  EXPECT_FALSE(server.AllClosed());
  first->Close();
  EXPECT_FALSE(server.AllClosed());
  second->Close();
  EXPECT_TRUE(server.AllClosed());
}

}  // namespace
}  // namespace tarnwick

// The connection of an operation call is closed on every path out of the call: a success, a
// failed connect, a failed file, an error status, a failed receive.
#include "component/Connect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/HttpComp.h"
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
      {"PostHttpFile, reset", Script().ThenReset(),
       [](HttpComp& c) { EXPECT_NE(c.PostHttpFile("127.0.0.1", "/a", "", "d", "", ""), 0); }},
  };
  for (const Row& row : rows) {
    ScriptedServer server(row.script);
    HttpComp comp;
    comp.PutPort(server.Port());
    row.call(comp);
    EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;
  }
  // A connect that fails leaves nothing open either.
  HttpComp comp;
  comp.PutPort(test::RefusingPort());
  EXPECT_FALSE(comp.GetHttpFileIntoVar("127.0.0.1", "/a", "", ""));
  EXPECT_FALSE(comp.Socket.IsOpen());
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
      {"direct, port cut to 16 bits", "", "example.test", 65536 + 8080,
       {"example.test", 8080, false}},
      {"through a proxy", "proxy.test:3128", "example.test", 8080, {"proxy.test", 3128, true}},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutProxyDetails(row.proxy);
    comp.PutPort(row.port);
    test::ScriptedStream stream(Script().Send(HttpReply(200, {}, "abc")));
    std::vector<ConnectTarget> asked;
    comp.ConnectWith = [&](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
      asked.push_back(target);
      return &stream;
    };
    auto body = comp.GetHttpFileIntoVar(row.host, "/a", "", "");
    ASSERT_TRUE(body) << row.name << ": " << comp.ErrorText;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->Data()), body->Size()), "abc") << row.name;
    ASSERT_EQ(asked.size(), 1u) << row.name;
    EXPECT_EQ(asked[0].host, row.expected.host) << row.name;
    EXPECT_EQ(asked[0].port, row.expected.port) << row.name;
    EXPECT_EQ(asked[0].viaProxy, row.expected.viaProxy) << row.name;
    EXPECT_NE(stream.Sent().find("GET "), std::string::npos) << row.name;
    EXPECT_TRUE(stream.Closed()) << row.name;
    EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;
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
    comp.ConnectWith = [&](const ConnectTarget& target, ConnectOutcome& outcome) {
      EXPECT_EQ(target.viaProxy, row.failure == ConnectFailure::ConnectProxy) << row.name;
      outcome.failure = row.failure;
      outcome.socketError = net::kWsaEconnrefused;
      return static_cast<net::ByteStream*>(nullptr);
    };
    EXPECT_NE(comp.DeleteFile("example.test", "/a", "", ""), 0) << row.name;
    EXPECT_EQ(comp.ErrorText, row.text) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

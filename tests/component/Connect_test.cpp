// The connection of an operation call is closed on every path out of the call: a success, a
// failed connect, a failed file, an error status, a failed receive.
#include "component/Connect.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "component/HttpComp.h"
#include "tests/fixtures/ScriptedServer.h"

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

}  // namespace
}  // namespace tarnwick

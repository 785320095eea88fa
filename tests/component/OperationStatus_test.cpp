// The result of each final status of a reply, for PUT, POST and DELETE alike.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::Script;
using test::ScriptedServer;
using test::TempDir;
using test::WriteFile;

// ---- The final status of the reply, for PUT, POST and DELETE alike.

struct StatusRow {
  const char* name;
  Script script;
  int put;
  int post;
  int del;
  std::string errorText;      // empty: the earlier text stays (a success)
  bool overLoopback = false;  // run over a real socket as well
};

// Runs op ("PUT", "POST" or "DELETE") on comp against 127.0.0.1 and returns its result; the
// local file and the reply file are in dir.
int RunOperation(HttpComp& comp, const std::string& op, const TempDir& dir) {
  if (op == "PUT") return comp.PutHttpFile("127.0.0.1", dir.File("local.txt"), "r.txt", "", "");
  if (op == "POST")
    return comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "data", "", "");
  return comp.DeleteFile("127.0.0.1", "r.txt", "", "");
}

TEST(OperationStatus, PutPostAndDeleteReportTheFinalStatus) {
  const std::string received = "Socket failed to get data from the web server, Error code ";
  auto reply = [](int status) {
    return Script().Send(HttpReply(status, {}, "text")).ThenKeepOpen(10s);
  };
  auto status = [](int number) {
    return "The web server answered with status " + std::to_string(number) + ".";
  };
  const StatusRow rows[] = {
      {"200", reply(200), 0, 0, 0, ""},
      {"201", reply(201), 0, 0, 0, ""},
      {"204 without a length on a kept-open connection",
       Script().Send("HTTP/1.1 204 No Content\r\nServer: t\r\n\r\n").ThenKeepOpen(10s), 0, 0, 0,
       ""},
      // A mapped status names itself too: a failure never keeps the earlier text.
      {"403 whose body has no blank", reply(403), 19, 19, 19, status(403)},
      {"404", reply(404), 20, 20, 20, status(404), true},
      {"405", reply(405), 21, 21, 21, status(405)},
      {"409", reply(409), 25, 25, 25, status(409)},
      {"500", reply(500), 32, 32, 32, status(500)},
      {"507 is reported as itself", reply(507), 507, 507, 507,
       "The web server answered with status 507."},
      {"302 is reported as itself", reply(302), 302, 302, 302,
       "The web server answered with status 302."},
      {"interim 100, then a final 403",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(403, {}, "no")).ThenKeepOpen(10s),
       19, 19, 19, status(403)},
      {"interim 100 and the final 404 in pieces",
       Script()
           .Send("HTTP/1.1 100 Continue\r\n\r")
           .Send("\nHTTP/1.1 40", 30ms)
           .Send("4 Not Found\r\nContent-Length: 0\r\n\r\n", 30ms)
           .ThenKeepOpen(10s),
       20, 20, 20, status(404)},
      {"a reply without a status line", Script().Send("no status line here"), 49, 49, 49,
       "The reply from 127.0.0.1:18080 is not a valid HTTP response."},
      {"close without any reply", Script(), 5, 10053, 5, received + "10053 occured."},
      {"close inside the header block", Script().Send("HTTP/1.1 201 Created\r\nServer: x\r\n"), 5,
       10053, 5, received + "10053 occured."},
      {"reset without any reply", Script().ThenReset(), 10054, 10054, 10054,
       received + "10054 occured.", true},
  };
  // Every row on in-memory connections; a real 404 and a real reset over loopback as well.
  for (const StatusRow& row : rows) {
    for (const std::string op : {"PUT", "POST", "DELETE"}) {
      const int expected = op == "PUT" ? row.put : op == "POST" ? row.post : row.del;
      const std::string errorText = row.errorText.empty() ? "earlier" : row.errorText;
      TempDir dir;
      WriteFile(dir.File("local.txt"), "content");
      HttpComp comp;
      test::ScriptedConnections server(comp, row.script);
      comp.PutPort(server.Port());
      test::Peer(comp).ErrorText = "earlier";
      EXPECT_EQ(RunOperation(comp, op, dir), expected) << row.name << " (" << op << ")";
      EXPECT_EQ(comp.GetShowErrorMessage(), errorText) << row.name << " (" << op << ")";
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name << " (" << op << ")";
      // One connection, closed, that carried the whole request: its line and its body.
      EXPECT_EQ(server.Connections(), 1u) << row.name << " (" << op << ")";
      EXPECT_TRUE(server.AllClosed()) << row.name << " (" << op << ")";
      EXPECT_EQ(server.RequestLine(), op == "PUT"    ? "PUT /r.txt HTTP/1.1"
                                      : op == "POST" ? "POST / HTTP/1.1"
                                                     : "DELETE /r.txt HTTP/1.1")
          << row.name << " (" << op << ")";
      EXPECT_EQ(server.RequestBody(), op == "PUT"    ? "content"
                                      : op == "POST" ? "data"
                                                     : "")
          << row.name << " (" << op << ")";
      if (!row.overLoopback) continue;
      ScriptedServer real(row.script);
      HttpComp overSocket;
      overSocket.PutPort(real.Port());
      test::Peer(overSocket).ErrorText = "earlier";
      EXPECT_EQ(RunOperation(overSocket, op, dir), expected)
          << row.name << " (" << op << ", loopback)";
      EXPECT_EQ(overSocket.GetShowErrorMessage(), errorText)
          << row.name << " (" << op << ", loopback)";
      EXPECT_FALSE(test::Peer(overSocket).Socket.IsOpen())
          << row.name << " (" << op << ", loopback)";
    }
  }
}

TEST(OperationStatus, AHeaderBlockThatCannotDelimitABodyStillGivesItsStatus) {
  // PUT and DELETE read no body, so conflicting lengths do not hide the 403; POST keeps the
  // body and so cannot tell where it ends.
  const Script script =
      Script()
          .Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nno")
          .ThenKeepOpen(10s);
  TempDir dir;
  WriteFile(dir.File("local.txt"), "content");
  for (const auto& [op, expected] :
       {std::pair<std::string, int>{"PUT", 19}, {"DELETE", 19}, {"POST", 10053}}) {
    HttpComp comp;
    test::ScriptedConnections server(comp, script);
    comp.PutPort(server.Port());
    EXPECT_EQ(RunOperation(comp, op, dir), expected) << op;
    EXPECT_EQ(server.Connections(), 1u) << op;
    EXPECT_TRUE(server.AllClosed()) << op;
  }
}

}  // namespace
}  // namespace tarnwick

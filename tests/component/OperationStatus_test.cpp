// The result of each final status of a reply, for PUT, POST and DELETE alike.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "component/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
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
  std::string errorText;  // empty: the earlier text stays
};

TEST(OperationStatus, PutPostAndDeleteReportTheFinalStatus) {
  const std::string received = "Socket failed to get data from the web server, Error code ";
  auto reply = [](int status) {
    return Script().Send(HttpReply(status, {}, "text")).ThenKeepOpen(10s);
  };
  const StatusRow rows[] = {
      {"200", reply(200), 0, 0, 0, ""},
      {"201", reply(201), 0, 0, 0, ""},
      {"204 without a length on a kept-open connection",
       Script().Send("HTTP/1.1 204 No Content\r\nServer: t\r\n\r\n").ThenKeepOpen(10s), 0, 0, 0,
       ""},
      {"403 whose body has no blank", reply(403), 19, 19, 19, ""},
      {"404", reply(404), 20, 20, 20, ""},
      {"405", reply(405), 21, 21, 21, ""},
      {"409", reply(409), 25, 25, 25, ""},
      {"500", reply(500), 32, 32, 32, ""},
      {"507 is reported as itself", reply(507), 507, 507, 507,
       "The web server answered with status 507."},
      {"302 is reported as itself", reply(302), 302, 302, 302,
       "The web server answered with status 302."},
      {"interim 100, then a final 403",
       Script().Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(403, {}, "no")).ThenKeepOpen(10s),
       19, 19, 19, ""},
      {"interim 100 and the final 404 in pieces",
       Script()
           .Send("HTTP/1.1 100 Continue\r\n\r")
           .Send("\nHTTP/1.1 40", 30ms)
           .Send("4 Not Found\r\nContent-Length: 0\r\n\r\n", 30ms)
           .ThenKeepOpen(10s),
       20, 20, 20, ""},
      {"a reply without a status line", Script().Send("no status line here"), 0, 0, 0, ""},
      {"close without any reply", Script(), 5, 10053, 5, received + "10053 occured."},
      {"close inside the header block", Script().Send("HTTP/1.1 201 Created\r\nServer: x\r\n"), 5,
       10053, 5, received + "10053 occured."},
      {"reset without any reply", Script().ThenReset(), 10054, 10054, 10054,
       received + "10054 occured."},
  };
  for (const StatusRow& row : rows) {
    for (const char* op : {"PUT", "POST", "DELETE"}) {
      ScriptedServer server(row.script);
      TempDir dir;
      WriteFile(dir.File("local.txt"), "content");
      HttpComp comp;
      comp.PutPort(server.Port());
      comp.ErrorText = "earlier";
      int result = -1;
      int expected = 0;
      if (std::string(op) == "PUT") {
        result = comp.PutHttpFile("127.0.0.1", dir.File("local.txt"), "r.txt", "", "");
        expected = row.put;
      } else if (std::string(op) == "POST") {
        result = comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "data", "", "");
        expected = row.post;
      } else {
        result = comp.DeleteFile("127.0.0.1", "r.txt", "", "");
        expected = row.del;
      }
      EXPECT_EQ(result, expected) << row.name << " (" << op << ")";
      EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText.empty() ? "earlier" : row.errorText)
          << row.name << " (" << op << ")";
      EXPECT_FALSE(comp.Socket.IsOpen()) << row.name << " (" << op << ")";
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
  {
    ScriptedServer server(script);
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("local.txt"), "r.txt", "", ""), 19);
  }
  {
    ScriptedServer server(script);
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.DeleteFile("127.0.0.1", "r.txt", "", ""), 19);
  }
  {
    ScriptedServer server(script);
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PostHttpFile("127.0.0.1", "", dir.File("reply.txt"), "data", "", ""), 10053);
  }
}

}  // namespace
}  // namespace tarnwick

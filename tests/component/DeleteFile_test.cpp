// DeleteFile: argument checks, which name it connects to, and its failure texts.
#include <gtest/gtest.h>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::ScriptedServer;

TEST(DeleteFile, RequiresAHostBeforeAnyConnection) {
  ScriptedServer server(Script().Send(HttpReply(204, {}, "", false)));
  HttpComp comp;
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.DeleteFile("", "f", "", ""), 39);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Host address cannot be empty.");
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(DeleteFile, ConnectsToTheNameBeforeWhiteSpaceIsStripped) {
  ScriptedServer server(Script().Send(HttpReply(204, {}, "", false)));
  struct Row {
    const char* name;
    std::string host;
    int result;
  };
  const Row rows[] = {
      {"host with a path connects to the host alone", "127.0.0.1/some/folder", 0},
      {"scheme dropped", "http://127.0.0.1", 0},
      // The connection name keeps its blanks, which no host name holds.
      {"only blanks pass the argument check", "   ", 14},
      {"leading blanks stay in the connection name", "  127.0.0.1", 14},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.DeleteFile(row.host, "f.txt", "", ""), row.result) << row.name;
    if (row.result == 14) {
      EXPECT_EQ(comp.GetShowErrorMessage(),
                "Failed to connect to the remote server, Error code 14 occured.")
          << row.name;
    }
  }
  EXPECT_EQ(server.Connections(), 2u);
}

TEST(DeleteFile, ReportsEachFailureWithItsText) {
  const std::uint16_t refusing = test::RefusingPort();
  HttpComp comp;
  comp.PutPort(refusing);
  EXPECT_EQ(comp.DeleteFile("127.0.0.1", "f", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 12 occured.");
  comp.PutProxyDetails("127.0.0.1:" + std::to_string(refusing));
  EXPECT_EQ(comp.DeleteFile("example.test", "f", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the proxy server, Error code 12 occured.");
  // Through a proxy the server name goes into the request: one no host can have is refused
  // before anything is sent.
  EXPECT_EQ(comp.DeleteFile("bad\r\nname", "f", "", ""), 14);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 14 occured.");
}

}  // namespace
}  // namespace tarnwick

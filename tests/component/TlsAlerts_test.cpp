// A failure of the TLS layer after the handshake (a TLS 1.3 server's alert that it wants a
// client certificate, met at the first receive, or at a send when the server closed on the
// request) is result 45 with OpenSSL's reason for every operation, never a plain receive or
// send failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "component/operations/HttpComp.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::TempDir;

TEST(TlsAlerts, EveryOperationReportsAFailureInTlsAs45WithItsReason) {
  TempDir dir;
  test::WriteFile(dir.File("up.txt"), std::string(200000, 'u'));
  const std::string saved = dir.File("saved.htm");
  const std::string replyFile = dir.File("reply.txt");
  struct Operation {
    const char* name;
    std::function<int(HttpComp&)> run;  // 45 stands for the null string or failure variant
  };
  const Operation operations[] = {
      {"GetHttpFile", [&](HttpComp& c) { return c.GetHttpFile("127.0.0.1", "/p", saved, "", ""); }},
      {"GetHttpFileIntoString",
       [](HttpComp& c) { return c.GetHttpFileIntoString("127.0.0.1", "/p", "", "") ? 0 : 45; }},
      {"GetHttpFileIntoVar",
       [](HttpComp& c) { return c.GetHttpFileIntoVar("127.0.0.1", "/p", "", "") ? 0 : 45; }},
      {"PutHttpFile",
       [&](HttpComp& c) { return c.PutHttpFile("127.0.0.1", dir.File("up.txt"), "/up", "", ""); }},
      {"PostHttpFile",
       [&](HttpComp& c) { return c.PostHttpFile("127.0.0.1", "/f", replyFile, "a=1", "", ""); }},
      {"GetHeaders", [](HttpComp& c) { return c.GetHeaders("127.0.0.1", "/p", "", ""); }},
      {"DeleteFile", [](HttpComp& c) { return c.DeleteFile("127.0.0.1", "/p", "", ""); }},
  };
  for (const bool atSend : {false, true}) {
    for (const Operation& operation : operations) {
      const std::string name =
          std::string(operation.name) + (atSend ? ", at the send" : ", at the first receive");
      HttpComp comp;
      test::ScriptedConnections server(comp, Script().Send(HttpReply(200, {}, "never read")));
      server.FailInTls("tlsv13 alert certificate required", atSend);
      comp.PutPort(server.Port());
      EXPECT_EQ(operation.run(comp), 45) << name << ": " << comp.GetShowErrorMessage();
      EXPECT_EQ(comp.GetShowErrorMessage(),
                "The secure connection to 127.0.0.1 could not be set up: tlsv13 alert "
                "certificate required.")
          << name;
      EXPECT_EQ(comp.GetHttpStatus(), 0) << name;
      EXPECT_FALSE(std::filesystem::exists(saved)) << name;
      EXPECT_FALSE(std::filesystem::exists(replyFile)) << name;
      EXPECT_TRUE(server.AllClosed()) << name;
    }
  }
}

}  // namespace
}  // namespace tarnwick

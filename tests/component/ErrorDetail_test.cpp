// ErrorDetail after each kind of failure: what the operation attempted and the system's own
// words, beside the unchanged failure text; empty again after a success on the same object.
// The servers are scripted on loopback; the local failures are real ones of the file system.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "component/operations/HttpComp.h"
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

std::string At(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.Port()); }

TEST(ComponentErrorDetail, NamesWhatWasAttemptedAndWhyForEachKindOfFailure) {
  TempDir dir;
  ScriptedServer ok(Script().Send(HttpReply(200, {}, "fine")));
  ScriptedServer missing(Script().Send(HttpReply(404, {}, "gone")));
  ScriptedServer reset(Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc").ThenReset());
  ScriptedServer silent(Script().Send(HttpReply(200, {}, "late"), 3s));
  ScriptedServer notHttp(Script().Send("SSH-2.0-OpenSSH\r\n\r\n"));
  ScriptedServer huge(Script()
                          .Send(HttpReply(200, {"Content-Length: 1099511627776"}, "short", false))
                          .ThenKeepOpen(10s));
  ScriptedServer moved(Script().Send(HttpReply(301, {"Location: /elsewhere"}, "")));
  ScriptedServer proxy(Script().Send(HttpReply(407, {"Proxy-Authenticate: Basic realm=\"p\""}, "")));
  const std::string refused = "127.0.0.1:" + std::to_string(test::RefusingPort());
  const std::string noFolder = dir.File("none/out.txt");
  const std::string noSource = dir.File("absent.txt");
  auto port = [](const ScriptedServer& server) { return static_cast<int>(server.Port()); };

  struct Row {
    const char* what;
    std::function<int(HttpComp&)> call;  // the operation's result (1 for a value's absence)
    std::string errorText;               // exactly as before; empty: not checked here
    std::vector<std::string> detail;     // what ErrorDetail holds, in this order
  };
  const Row rows[] = {
      {"a refused connect",
       [&](HttpComp& c) {
         test::Peer(c).Port = static_cast<int>(test::RefusingPort());
         return c.GetHttpFile("127.0.0.1", "/p", dir.File("a.txt"), "", "");
       },
       "Failed to connect to the remote server, Error code 12 occured.",
       {"connecting to " + refused + ": Connection refused"}},
      {"a name that cannot be resolved",
       [&](HttpComp& c) { return c.GetHeaders("a..b", "/p", "", ""); },
       "",
       {"resolving \"a..b\": ", "Name or service not known"}},
      {"a reset while the body arrives",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(reset);
         return c.GetHttpFile("127.0.0.1", "/p", dir.File("b.txt"), "", "");
       },
       "",
       {"receiving from " + At(reset) + ": Connection reset by peer"}},
      {"the receive limit",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(silent);
         test::Peer(c).ReceiveTimeout = 200;
         return c.GetHttpFileIntoString("127.0.0.1", "/p", "", "") ? 0 : 1;
       },
       "",
       {"receiving from " + At(silent) + ": no answer within 200 ms"}},
      {"a download of a status 404",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(missing);
         return c.GetHttpFile("127.0.0.1", "/missing", dir.File("c.txt"), "", "");
       },
       "The web server answered with status 404.",
       {"the status 404 from http://" + At(missing) + "/missing"}},
      {"a DELETE answered 404",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(missing);
         return c.DeleteFile("127.0.0.1", "/gone", "", "");
       },
       "The web server answered with status 404.",
       {"the status 404 from http://" + At(missing) + "/gone"}},
      {"a download into a folder that is not there",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(ok);
         return c.GetHttpFile("127.0.0.1", "/p", noFolder, "", "");
       },
       "Failed to open file(" + noFolder + "), Error code 40 occured.",
       {"opening \"" + noFolder + "\" for writing: No such file or directory"}},
      {"an upload of a file that is not there",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(ok);
         return c.PutHttpFile("127.0.0.1", noSource, "/up", "", "");
       },
       "Failed to open the file specified(" + noSource + ")",
       {"opening \"" + noSource + "\" for reading: No such file or directory"}},
      {"a port out of range",
       [&](HttpComp& c) {
         test::Peer(c).Port = 75237;
         return c.GetHttpFile("127.0.0.1", "/p", dir.File("d.txt"), "", "");
       },
       "Invalid input values.",
       {"the port 75237 is not a number from 1 to 65535"}},
      {"a proxy that refuses the tunnel",
       [&](HttpComp& c) {
         test::Peer(c).ProxyDetails = At(proxy);
         return c.GetHttpFileIntoVar("https://origin.test", "/p", "", "") ? 0 : 1;
       },
       "The proxy refused the tunnel to origin.test:443: status 407.",
       {"the proxy " + At(proxy) + " answered CONNECT with status 407"}},
      {"a TLS handshake with a plain server",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(notHttp);
         return c.GetHeaders("https://127.0.0.1:" + std::to_string(port(notHttp)), "/p", "", "");
       },
       "",
       {"the TLS handshake with 127.0.0.1:" + std::to_string(port(notHttp)) + ": ",
        "wrong version number"}},
      {"a reply that is not HTTP",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(notHttp);
         return c.GetHttpFile("127.0.0.1", "/p", dir.File("e.txt"), "", "");
       },
       "The reply from " + At(notHttp) + " is not a valid HTTP response.",
       {"The reply from " + At(notHttp) + " is not a valid HTTP response."}},
      {"a body too large to keep in memory",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(huge);
         return c.GetHttpFileIntoVar("127.0.0.1", "/p", "", "") ? 0 : 1;
       },
       "The reply body was too large to hold in memory.",
       {"keeping the body from http://" + At(huge) + "/p in memory: it is larger than"}},
      {"one redirect too many",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(moved);
         test::Peer(c).MaxRedirects = 0;
         return c.GetHttpFile("127.0.0.1", "/p", dir.File("f.txt"), "", "");
       },
       "Too many redirects (more than 0).",
       {"the status 301 from http://" + At(moved) + "/p", "MaxRedirects (0)"}},
      {"an Abort",
       [&](HttpComp& c) {
         test::Peer(c).Port = port(silent);
         std::thread abort([&c] {
           std::this_thread::sleep_for(200ms);
           c.Abort();
         });
         const int code = c.GetHttpFile("127.0.0.1", "/p", dir.File("g.txt"), "", "");
         abort.join();
         return code;
       },
       "The operation was cancelled.",
       {"the operation was cancelled"}},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    test::Peer(comp).ErrorDetail = "left from before";
    EXPECT_NE(row.call(comp), 0) << row.what;
    if (!row.errorText.empty()) {
      EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << row.what;
    }
    const std::string detail = comp.GetErrorDetail();
    std::size_t from = 0;
    for (const std::string& part : row.detail) {
      const std::size_t at = detail.find(part, from);
      EXPECT_NE(at, std::string::npos) << row.what << ": \"" << part << "\" in \"" << detail << "\"";
      if (at != std::string::npos) from = at + part.size();
    }
    // A success on the same object leaves nothing behind.
    test::Peer(comp).Port = port(ok);
    test::Peer(comp).ProxyDetails.clear();
    test::Peer(comp).ReceiveTimeout = 60000;
    test::Peer(comp).MaxRedirects = 10;
    EXPECT_TRUE(comp.GetHttpFileIntoString("127.0.0.1", "/p", "", "").has_value()) << row.what;
    EXPECT_EQ(comp.GetErrorDetail(), "") << row.what << " then a success";
  }
}

}  // namespace
}  // namespace tarnwick

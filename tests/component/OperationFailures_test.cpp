// What every operation leaves behind when it fails: a text in ShowErrorMessage for every
// result other than 0, and no network activity at all for a port that is no port.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

// What a download into memory gives when it fails: no value, and no result code.
constexpr int kNoValue = -1;

struct Operation {
  const char* name;
  // Runs the operation on host; its files (the destination, the upload, the reply file) lie
  // in folder. Returns its result code, or 0 / kNoValue for the downloads into memory.
  std::function<int(HttpComp&, const std::string& folder, const std::string& host)> call;
};

std::vector<Operation> EveryOperation() {
  return {
      {"GetHttpFile",
       [](HttpComp& c, const std::string& folder, const std::string& h) {
         return c.GetHttpFile(h, "/page.htm", folder + "/page.htm", "", "");
       }},
      {"GetHttpFile mirrored",
       [](HttpComp& c, const std::string& folder, const std::string& h) {
         c.PutMakeOffLine(1);
         return c.GetHttpFile(h, "/page.htm", folder + "/page.htm", "", "");
       }},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const std::string&, const std::string& h) {
         return c.GetHttpFileIntoString(h, "/page.htm", "", "") ? 0 : kNoValue;
       }},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const std::string&, const std::string& h) {
         return c.GetHttpFileIntoVar(h, "/page.htm", "", "") ? 0 : kNoValue;
       }},
      {"PutHttpFile",
       [](HttpComp& c, const std::string& folder, const std::string& h) {
         if (std::filesystem::is_directory(folder)) test::WriteFile(folder + "/up.txt", "abc");
         return c.PutHttpFile(h, folder + "/up.txt", "/dav/up.txt", "", "");
       }},
      {"PostHttpFile",
       [](HttpComp& c, const std::string& folder, const std::string& h) {
         return c.PostHttpFile(h, "/form", folder + "/reply.txt", "a=1", "", "");
       }},
      {"GetHeaders",
       [](HttpComp& c, const std::string&, const std::string& h) {
         return c.GetHeaders(h, "/page.htm", "", "");
       }},
      {"DeleteFile",
       [](HttpComp& c, const std::string&, const std::string& h) {
         return c.DeleteFile(h, "/dav/up.txt", "", "");
       }},
  };
}

std::string StatusText(int status) {
  return "The web server answered with status " + std::to_string(status) + ".";
}

// ---- A failure always has a text.

struct FailureKind {
  const char* name;
  Script script;                       // what the server does with each connection
  std::function<void(HttpComp&)> setUp;  // may be empty
  const char* host = "127.0.0.1";
  bool refused = false;                // the connection goes to a port nobody listens on
  bool missingFolder = false;          // the operation's files lie in a folder that is not there
  bool mirrorFolderTaken = false;      // the mirror folder of the page is there already
  std::set<std::string> succeed;       // the operations that succeed all the same
  std::string text;                    // the text of every failing operation; empty: any
};

TEST(OperationFailures, EveryFailureLeavesAText) {
  const std::string page = "<p>page</p>";
  auto reply = [&](int status, std::vector<std::string> fields = {}) {
    return Script().Send(HttpReply(status, fields, page));
  };
  auto redirectsOff = [](HttpComp& c) { c.PutAllowRedirect(0); };
  const std::set<std::string> downloads = {"GetHttpFile", "GetHttpFile mirrored",
                                           "GetHttpFileIntoString", "GetHttpFileIntoVar"};
  const FailureKind kinds[] = {
      {"404", reply(404), nullptr, "127.0.0.1", false, false, false, {"GetHeaders"},
       StatusText(404)},
      {"403", reply(403), nullptr, "127.0.0.1", false, false, false, {"GetHeaders"},
       StatusText(403)},
      {"500", reply(500), nullptr, "127.0.0.1", false, false, false, {"GetHeaders"},
       StatusText(500)},
      {"507, a status without a code of its own", reply(507), nullptr, "127.0.0.1", false, false,
       false, {"GetHeaders"}, StatusText(507)},
      {"a final 302 with redirects off", reply(302, {"Location: /elsewhere"}), redirectsOff,
       "127.0.0.1", false, false, false,
       {"GetHttpFile", "GetHttpFile mirrored", "GetHttpFileIntoString", "GetHttpFileIntoVar",
        "GetHeaders"},
       StatusText(302)},
      {"a 302 without a Location to follow", reply(302), nullptr, "127.0.0.1", false, false,
       false, {"GetHeaders"}, ""},
      {"the server closes without a reply", Script(), nullptr, "127.0.0.1", false, false, false,
       {}, ""},
      {"the server resets the connection", Script().ThenReset(), nullptr, "127.0.0.1", false,
       false, false, {}, ""},
      {"the connection is refused", Script(), nullptr, "127.0.0.1", true, false, false, {}, ""},
      {"a Port outside 1 to 65535", reply(200), [](HttpComp& c) { c.PutPort(70000); },
       "127.0.0.1", false, false, false, {}, "Invalid input values."},
      {"an empty host", reply(200), nullptr, "", false, false, false, {}, ""},
      {"the files lie in a missing folder", reply(200), nullptr, "127.0.0.1", false, true, false,
       {"GetHttpFileIntoString", "GetHttpFileIntoVar", "GetHeaders", "DeleteFile"}, ""},
      {"the mirror folder is there already", reply(200), nullptr, "127.0.0.1", false, false, true,
       {"GetHttpFile", "GetHttpFileIntoString", "GetHttpFileIntoVar", "PutHttpFile",
        "PostHttpFile", "GetHeaders", "DeleteFile"},
       ""},
  };
  for (const FailureKind& kind : kinds) {
    for (const Operation& op : EveryOperation()) {
      const std::string name = std::string(op.name) + ", " + kind.name;
      ScriptedServer server(kind.script);
      TempDir dir;
      if (kind.mirrorFolderTaken) std::filesystem::create_directory(dir.File("page_Figs"));
      HttpComp comp;
      comp.PutPort(kind.refused ? test::RefusingPort() : server.Port());
      if (kind.setUp) kind.setUp(comp);
      test::Peer(comp).ErrorText = "earlier";
      const int result =
          op.call(comp, kind.missingFolder ? dir.File("missing") : dir.Path(), kind.host);
      if (kind.succeed.count(op.name) != 0) {
        EXPECT_EQ(result, 0) << name << ": " << comp.GetShowErrorMessage();
        continue;
      }
      EXPECT_NE(result, 0) << name;
      EXPECT_FALSE(comp.GetShowErrorMessage().empty()) << name << ": result " << result;
      EXPECT_NE(comp.GetShowErrorMessage(), "earlier") << name << ": result " << result;
      if (!kind.text.empty()) {
        EXPECT_EQ(comp.GetShowErrorMessage(), kind.text) << name << ": result " << result;
      }
    }
  }
}

// ---- Ports are 1 to 65535.

// A Port, or a ProxyDetails port, whose low 16 bits (or whose leading number) name the
// server's port reaches nothing: every operation ends with 39 before any connection, the
// property reads back as it was given, and no file is written. The same settings with the
// server's own port reach it.
TEST(OperationFailures, APortOutsideOneTo65535ReachesNothing) {
  struct Setting {
    std::string name;
    std::int32_t port;  // the Port property
    std::string proxy;  // ProxyDetails
    bool valid;
    std::string host = "127.0.0.1";  // the server text the operation is given
  };
  for (const Operation& op : EveryOperation()) {
    ScriptedServer server(Script().Send(HttpReply(200, {}, "<p>page</p>")));
    const int p = server.Port();
    const std::string at = "127.0.0.1:";
    const Setting settings[] = {
        {"Port 65536 past the server's", p + 65536, "", false},
        {"Port 3 * 65536 past it", p + 3 * 65536, "", false},
        {"a negative Port whose low bits are the server's", p - 65536, "", false},
        {"Port 0", 0, "", false},
        {"Port -1", -1, "", false},
        {"the lowest Port", INT_MIN, "", false},
        {"a proxy port 65536 past the server's", 80, at + std::to_string(p + 65536), false},
        {"a negative proxy port", 80, at + "-" + std::to_string(65536 - p), false},
        {"a proxy port followed by letters", 80, at + std::to_string(p) + "abc", false},
        {"a blank before the proxy port", 80, at + " " + std::to_string(p), false},
        {"a sign before the proxy port", 80, at + "+" + std::to_string(p), false},
        {"no proxy port", 80, at, false},
        {"a proxy without a port", 80, "127.0.0.1", false},
        {"a bad Port through a valid proxy", p + 65536, at + std::to_string(p), false},
        {"a server text whose port is 65536 past the server's", 80, "", false,
         at + std::to_string(p + 65536)},
        {"a server text whose port is followed by letters", 80, "", false,
         at + std::to_string(p) + "abc"},
        {"the server's Port", p, "", true},
        {"the server as the proxy", 80, at + std::to_string(p), true},
        {"the server text naming the server's port", 80, "", true, at + std::to_string(p)},
    };
    for (const Setting& setting : settings) {
      const std::string name = std::string(op.name) + ", " + setting.name;
      TempDir dir;
      HttpComp comp;
      comp.PutPort(setting.port);
      comp.PutProxyDetails(setting.proxy);
      const std::size_t before = server.Connections();
      const int result = op.call(comp, dir.Path(), setting.host);
      EXPECT_EQ(comp.GetPort(), setting.port) << name;
      if (setting.valid) {
        EXPECT_EQ(result, 0) << name << ": " << comp.GetShowErrorMessage();
        EXPECT_EQ(server.Connections(), before + 1) << name;
        continue;
      }
      EXPECT_EQ(result, op.name == std::string("GetHttpFileIntoString") ||
                                op.name == std::string("GetHttpFileIntoVar")
                            ? kNoValue
                            : 39)
          << name;
      EXPECT_EQ(comp.GetShowErrorMessage(), "Invalid input values.") << name;
      EXPECT_EQ(server.Connections(), before) << name << ": no connection";
      EXPECT_FALSE(test::FileExists(dir.File("page.htm"))) << name;
      EXPECT_FALSE(test::FileExists(dir.File("reply.txt"))) << name;
      EXPECT_FALSE(test::FileExists(dir.File("page_Figs"))) << name;
    }
  }
}

}  // namespace
}  // namespace tarnwick

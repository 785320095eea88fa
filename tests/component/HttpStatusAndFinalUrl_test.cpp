// What every operation leaves in HttpStatus (the status of the final response, 0 when none
// arrived) and FinalUrl (the address of the last request made, empty when none was made): per
// reply, per failure before and after the request, per address form, through a proxy, along
// redirects, and for a mirrored page. The servers are in-memory scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
using test::TempDir;
using test::WriteFile;

// One operation on host and path (each as its own argument: the source path of a download,
// HEAD and POST, the remote path of PUT and DELETE). An empty host is the operation's own
// invalid input.
struct Operation {
  const char* name;
  bool download;  // follows redirects
  std::function<void(HttpComp&, const TempDir&, const std::string& host, const std::string& path)>
      call;
};

const Operation kOperations[] = {
    {"GetHttpFile", true,
     [](HttpComp& c, const TempDir& dir, const std::string& host, const std::string& path) {
       c.GetHttpFile(host, path, dir.File("out.txt"), "", "");
     }},
    {"GetHttpFileIntoString", true,
     [](HttpComp& c, const TempDir&, const std::string& host, const std::string& path) {
       c.GetHttpFileIntoString(host, path, "", "");
     }},
    {"GetHttpFileIntoVar", true,
     [](HttpComp& c, const TempDir&, const std::string& host, const std::string& path) {
       c.GetHttpFileIntoVar(host, path, "", "");
     }},
    {"PutHttpFile", false,
     [](HttpComp& c, const TempDir& dir, const std::string& host, const std::string& path) {
       WriteFile(dir.File("local.txt"), "upload");
       c.PutHttpFile(host, dir.File("local.txt"), path, "", "");
     }},
    {"PostHttpFile", false,
     [](HttpComp& c, const TempDir& dir, const std::string& host, const std::string& path) {
       c.PostHttpFile(host, path, dir.File("reply.txt"), "a=1", "", "");
     }},
    {"GetHeaders", false,
     [](HttpComp& c, const TempDir&, const std::string& host, const std::string& path) {
       c.GetHeaders(host, path, "", "");
     }},
    {"DeleteFile", false,
     [](HttpComp& c, const TempDir&, const std::string& host, const std::string& path) {
       c.DeleteFile(host, path, "", "");
     }},
};

// The target of a request's first line.
std::string TargetOf(const std::string& request) {
  const std::size_t start = request.find(' ');
  if (start == std::string::npos) return "";
  const std::size_t end = request.find(' ', start + 1);
  return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Serves each request with the script of its target (origin form, or absolute through a
// proxy); any other target is answered 200 "ok".
test::ScriptedConnections::Handler ByTarget(std::map<std::string, Script> scripts) {
  return [scripts = std::move(scripts)](const std::string& request) {
    auto it = scripts.find(TargetOf(request));
    return it != scripts.end() ? it->second
                               : Script().Send(HttpReply(200, {}, "ok")).ThenKeepOpen(10s);
  };
}

Script Reply(int status, const std::vector<std::string>& headers = {}) {
  return Script().Send(HttpReply(status, headers, "body")).ThenKeepOpen(10s);
}

// What the last call left, which every call replaces from its start.
void LeftByAnEarlierCall(HttpComp& comp) {
  test::Peer(comp).HttpStatus = 299;
  test::Peer(comp).FinalUrl = "http://earlier.test/page";
}

TEST(HttpStatusAndFinalUrl, ANewObjectHasNeither) {
  HttpComp comp;
  EXPECT_EQ(comp.GetHttpStatus(), 0);
  EXPECT_EQ(comp.GetFinalUrl(), "");
}

TEST(HttpStatusAndFinalUrl, EachOperationReportsItsFinalReplyAndItsRequest) {
  const std::string url = "http://127.0.0.1:18080/r.txt";
  struct Row {
    const char* name;
    Script script;
    std::string host;
    std::int32_t port;
    int status;
    std::string finalUrl;
  };
  const Row rows[] = {
      {"200", Reply(200), "127.0.0.1", 18080, 200, url},
      {"404", Reply(404), "127.0.0.1", 18080, 404, url},
      {"500", Reply(500), "127.0.0.1", 18080, 500, url},
      {"interim 100, then 201",
       Script()
           .Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(201, {}, "made"))
           .ThenKeepOpen(10s),
       "127.0.0.1", 18080, 201, url},
      // The request was made; no response arrived.
      {"a reply without a status line", Script().Send("just bytes"), "127.0.0.1", 18080, 0, url},
      {"a reset before any reply", Script().ThenReset(), "127.0.0.1", 18080, 0, url},
      {"a close before any reply", Script(), "127.0.0.1", 18080, 0, url},
      // No request was made.
      {"a refused connect", Reply(200), "127.0.0.1", 18081, 0, ""},
      {"a malformed port", Reply(200), "127.0.0.1:0", 18080, 0, ""},
      {"an empty host", Reply(200), "", 18080, 0, ""},
  };
  for (const Row& row : rows) {
    for (const Operation& op : kOperations) {
      const std::string name = std::string(op.name) + ", " + row.name;
      TempDir dir;
      HttpComp comp;
      test::ScriptedConnections server(comp, row.script);
      comp.PutPort(row.port);
      comp.PutAllowRedirect(0);
      LeftByAnEarlierCall(comp);
      op.call(comp, dir, row.host, "/r.txt");
      EXPECT_EQ(comp.GetHttpStatus(), row.status) << name;
      EXPECT_EQ(comp.GetFinalUrl(), row.finalUrl) << name;
      EXPECT_EQ(server.Connections(), row.finalUrl.empty() ? 0u : 1u) << name;
    }
  }
}

// A host that listens to the progress of a body (a download's, PUT's upload, POST's reply)
// reads in FinalUrl where the request went, at every event.
TEST(HttpStatusAndFinalUrl, ProgressListenersReadTheAddressOfTheRequest) {
  const std::string url = "http://127.0.0.1:18080/r.txt";
  for (const Operation& op : kOperations) {
    const std::string name = op.name;
    const bool tellsProgress = name != "GetHeaders" && name != "DeleteFile";
    TempDir dir;
    HttpComp comp;
    test::ScriptedConnections server(comp, Reply(200));
    comp.PutPort(18080);
    LeftByAnEarlierCall(comp);
    std::vector<std::string> read;
    comp.SetProgressHook([&](double, double) { read.push_back(comp.GetFinalUrl()); });
    op.call(comp, dir, "127.0.0.1", "/r.txt");
    EXPECT_EQ(read.empty(), !tellsProgress) << name;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i], url) << name << ", event " << i;
    }
  }
}

TEST(HttpStatusAndFinalUrl, FinalUrlIsTheOriginsAddressInEveryForm) {
  struct Row {
    const char* name;
    bool viaProxy;
    std::string host;
    std::int32_t port;
    std::string path;
    std::string finalUrl;
  };
  const Row rows[] = {
      {"Port names the port", false, "127.0.0.1", 18080, "/r.txt", "http://127.0.0.1:18080/r.txt"},
      {"the host text names the port", false, "127.0.0.1:18080", 80, "/r.txt",
       "http://127.0.0.1:18080/r.txt"},
      {"a name after the scheme", false, "http://localhost:18080", 80, "/r.txt",
       "http://localhost:18080/r.txt"},
      {"the path as the request encodes it", false, "127.0.0.1", 18080, "/a b%zz.txt",
       "http://127.0.0.1:18080/a%20b%25zz.txt"},
      // Through a proxy the address is still the origin's, never the proxy's.
      {"through a proxy, port 80 left out", true, "example.test", 80, "/r.txt",
       "http://example.test/r.txt"},
      {"through a proxy with Port 8080", true, "example.test", 8080, "/r.txt",
       "http://example.test:8080/r.txt"},
      {"through a proxy, an IPv6 literal with its port", true, "[::1]:8080", 80, "/x",
       "http://[::1]:8080/x"},
      {"through a proxy, an IPv6 literal at Port", true, "[::1]", 80, "/x", "http://[::1]/x"},
  };
  for (const Row& row : rows) {
    for (const Operation& op : kOperations) {
      const std::string name = std::string(op.name) + ", " + row.name;
      TempDir dir;
      HttpComp comp;
      test::ScriptedConnections server(comp, Reply(200));
      if (row.viaProxy) comp.PutProxyDetails(server.Address());
      comp.PutPort(row.port);
      op.call(comp, dir, row.host, row.path);
      EXPECT_EQ(comp.GetHttpStatus(), 200) << name;
      EXPECT_EQ(comp.GetFinalUrl(), row.finalUrl) << name;
      ASSERT_EQ(server.Targets().size(), 1u) << name;
      EXPECT_EQ(server.Targets()[0].viaProxy, row.viaProxy) << name;
    }
  }
}

TEST(HttpStatusAndFinalUrl, ADownloadThatFollowsRedirectsReportsItsLastHop) {
  const std::string first = "http://127.0.0.1:18080/moved";
  const std::string next = "http://localhost:18080/next";
  const Script moved = Reply(302, {"Location: http://localhost:18080/next"});
  struct Row {
    const char* name;
    bool viaProxy;
    std::int32_t allowRedirect;
    std::int32_t maxRedirects;
    std::map<std::string, Script> scripts;  // by request target
    int status;                             // of a download
    std::string url;                        // of a download
    // The other operations never follow: the status of the first reply, at the first address.
    int firstStatus;
  };
  const Row rows[] = {
      {"a 302 to a 200", false, 1, 10, {{"/moved", moved}}, 200, next, 302},
      {"a 302 to a 404", false, 1, 10, {{"/moved", moved}, {"/next", Reply(404)}}, 404, next, 302},
      {"a 301 to a 307 to a 200",
       false,
       1,
       10,
       {{"/moved", Reply(301, {"Location: /again"})},
        {"/again", Reply(307, {"Location: http://localhost:18080/next"})}},
       200,
       next,
       301},
      {"more hops than allowed: the last redirect",
       false,
       1,
       2,
       {{"/moved", Reply(302, {"Location: http://localhost:18080/loop"})},
        {"/loop", Reply(307, {"Location: /loop"})}},
       307,
       "http://localhost:18080/loop",
       302},
      {"a Location that cannot be followed",
       false,
       1,
       10,
       {{"/moved", Reply(302, {"Location: ftp://elsewhere.test/x"})}},
       302,
       first,
       302},
      {"AllowRedirect 0: the redirect itself", false, 0, 10, {{"/moved", moved}}, 302, first, 302},
      // Through a proxy each hop names the origin.
      {"through a proxy", true, 1, 10, {{"http://127.0.0.1:18080/moved", moved}}, 200, next, 302},
  };
  for (const Row& row : rows) {
    for (const Operation& op : kOperations) {
      const std::string name = std::string(op.name) + ", " + row.name;
      TempDir dir;
      HttpComp comp;
      test::ScriptedConnections server(comp, ByTarget(row.scripts));
      if (row.viaProxy) comp.PutProxyDetails(server.Address());
      comp.PutPort(18080);
      comp.PutAllowRedirect(row.allowRedirect);
      comp.PutMaxRedirects(row.maxRedirects);
      LeftByAnEarlierCall(comp);
      op.call(comp, dir, "127.0.0.1", "/moved");
      EXPECT_EQ(comp.GetHttpStatus(), op.download ? row.status : row.firstStatus) << name;
      EXPECT_EQ(comp.GetFinalUrl(), op.download ? row.url : first) << name;
    }
  }
}

TEST(HttpStatusAndFinalUrl, AMirrorReportsItsPageNotItsLastResource) {
  struct Row {
    const char* name;
    std::string path;
    std::map<std::string, Script> scripts;
    std::string finalUrl;
  };
  const Script page =
      Script()
          .Send(
              HttpReply(200, {}, "<frame src=\"f.htm\"><img src=\"a.gif\"><img src=\"gone.gif\">"))
          .ThenKeepOpen(10s);
  const Row rows[] = {
      {"the last image answers 404",
       "/page.htm",
       {{"/page.htm", page}, {"/f.htm", Reply(201)}, {"/gone.gif", Reply(404)}},
       "http://127.0.0.1:18080/page.htm"},
      {"the page was moved",
       "/start",
       {{"/start", Reply(302, {"Location: /site/page.htm"})},
        {"/site/page.htm", page},
        {"/site/f.htm", Reply(201)},
        {"/site/gone.gif", Reply(500)}},
       "http://127.0.0.1:18080/site/page.htm"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HttpComp comp;
    test::ScriptedConnections server(comp, ByTarget(row.scripts));
    comp.PutPort(18080);
    comp.PutMakeOffLine(1);
    // One connection: the last request is the last image named.
    comp.PutMirrorConnections(1);
    EXPECT_EQ(comp.GetHttpFile("127.0.0.1", row.path, dir.File("page.htm"), "", ""), 0) << row.name;
    EXPECT_NE(comp.GetShowErrorMessage().find("gone.gif"), std::string::npos)
        << row.name << ": the image is a listed failure: " << comp.GetShowErrorMessage();
    EXPECT_EQ(comp.GetHttpStatus(), 200) << row.name;
    EXPECT_EQ(comp.GetFinalUrl(), row.finalUrl) << row.name;
    // The page, its frame and both images were requested, the failing image last.
    const std::vector<std::string> requests = server.Requests();
    ASSERT_FALSE(requests.empty()) << row.name;
    EXPECT_NE(TargetOf(requests.back()).find("gone.gif"), std::string::npos) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

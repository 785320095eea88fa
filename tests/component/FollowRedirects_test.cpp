// Redirects followed by the downloads (GetHttpFile with its mirror, GetHttpFileIntoString,
// GetHttpFileIntoVar): the hops each makes, the credentials on each, the failures that end a
// chain, and the operations that never follow. The servers are in-memory scripts, one per
// connection, standing for several host:port origins at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/http/Redirects.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedStream;
using test::TempDir;

// Runs real HttpComp downloads against scripted origins and compares the list of connections they
// made with the list each case expects. A table row supplies the scripts and the expected outcome;
// RunRows builds a component, puts a ScriptedSites in place of its socket, lets RunDownload make
// the call and then checks result, body, error text and hops. The hop list is rebuilt from the
// bytes the component sent, so it must be read after the download and while the ScriptedSites
// still exists. The component has to be declared before the ScriptedSites, whose destructor still
// uses it. Credentials, proxy, mirror and the operations that do not follow have tests of their
// own, built on the same scripted origins.
constexpr std::uint16_t kPort = 18080;
constexpr std::uint16_t kOtherPort = 18081;
// Script keys start with these strings, which are matched as text. The digits must agree with
// kPort, because RunDownload sets the port from kPort while the lookup uses the origin built from
// the connect target.
const std::string A = "127.0.0.1:18080";
const std::string B = "127.0.0.1:18081";
// Shares its port with A and differs only in the host name, so a case can tell a comparison of
// names from one of addresses.
const std::string L = "localhost:18080";

// The target of a request's first line.
std::string TargetOf(const std::string& request) {
  // For "GET /start HTTP/1.1" the blanks are at 3 and 10, so the result is the 6 characters from 4
  // on, "/start". A request that was never sent gives "".
  const std::size_t start = request.find(' ');
  if (start == std::string::npos) return "";
  const std::size_t end = request.find(' ', start + 1);
  return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The value of a request's first header line named name ("" when there is none).
std::string HeaderOf(const std::string& request, const std::string& name) {
  // The leading line break ties the match to the start of a line, so "Host" is not found in the
  // middle of another header's name. The comparison is case-sensitive.
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = request.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  // Should no line break follow the value, find returns npos; the count is then huge and substr
  // stops at the end of the request.
  return request.substr(start, request.find("\r\n", start) - start);
}

// Several scripted origins ("host:port" keys) in place of the object's socket. Each
// connection is served with the script of its origin and request target ("host:port
// target"); an unknown one closes at once, which fails the download. Records every connection
// as "host:port target", with " Host:" and the Host line value, and " +auth" when the request
// carried an Authorization line.
class ScriptedSites {
 public:
  // Keeps a reference to comp, which must outlive this object. Connections opened before the
  // construction are not recorded.
  ScriptedSites(HttpComp& comp, std::map<std::string, Script> scripts)
      : comp_(comp), scripts_(std::move(scripts)) {
    // The connector captures this, so the object must stay where it is for as long as the
    // connector is installed.
    comp_.SetConnector([this](const ConnectTarget& target, ConnectOutcome& outcome) {
      return Open(target, outcome);
    });
  }
  // Removes the connector before the members it uses are destroyed; a later connect by comp would
  // otherwise call into a dead object.
  ~ScriptedSites() { comp_.SetConnector(nullptr); }
  // A copy would share comp but not the connector, which points at the first object, and the
  // copy's destructor would take that connector away.
  ScriptedSites(const ScriptedSites&) = delete;
  ScriptedSites& operator=(const ScriptedSites&) = delete;

  std::vector<std::string> Hops() const {
    std::vector<std::string> hops;
    for (const Connection& c : connections_) {
      const std::string& sent = c.stream->Sent();
      std::string hop = c.origin + " " + TargetOf(sent) + " Host:" + HeaderOf(sent, "Host");
      if (!HeaderOf(sent, "Authorization").empty()) hop += " +auth";
      hops.push_back(hop);
    }
    return hops;
  }
  // The index is that of the connection, the same as in Hops(). One past the end throws from at(),
  // so a missing hop shows up as a failed test.
  const std::string& Request(std::size_t index) const {
    return connections_.at(index).stream->Sent();
  }
  // Also true when no connection was made, so it says something only together with a check of the
  // hops.
  bool AllClosed() const {
    for (const Connection& c : connections_) {
      if (!c.stream->Closed()) return false;
    }
    return true;
  }

 private:
  struct Connection {
    std::string origin;
    // Owned here and kept after the download is over, since Sent() and Closed() are read
    // afterwards. The pointer also keeps the stream's address unchanged when the vector grows.
    std::unique_ptr<ScriptedStream> stream;
  };

  // Takes the origin from the address being connected to, which is the proxy's when there is one.
  // The caller gets a plain pointer that stays valid until this object is destroyed; ownership
  // remains in connections_.
  net::ByteStream* Open(const ConnectTarget& target, ConnectOutcome& /*outcome*/) {
    const std::string origin = target.host + ":" + std::to_string(target.port);
    // The script can be chosen only once the request has arrived, because the target is not known
    // at connect time. The origin is captured by value, as the local is gone by then.
    auto handler = [this, origin](const std::string& request) {
      auto it = scripts_.find(origin + " " + TargetOf(request));
      // Returns a copy of the script, so one entry can serve any number of connections; the loop
      // cases depend on that.
      return it != scripts_.end() ? it->second : Script();
    };
    connections_.push_back({origin, std::make_unique<ScriptedStream>(handler)});
    return connections_.back().stream.get();
  }

  HttpComp& comp_;
  std::map<std::string, Script> scripts_;
  std::vector<Connection> connections_;
};

// The default body is there to be noticed: a download that took a redirect's page for the resource
// would return "<p>moved</p>" instead of the expected text.
Script Moved(int status, const std::string& location, const std::string& body = "<p>moved</p>") {
  return Script().Send(HttpReply(status, {"Location: " + location}, body));
}
Script Page(const std::string& body) { return Script().Send(HttpReply(200, {}, body)); }

// "host:port target Host:value" of a hop that is not the first (whose Host line each
// download writes its own way).
std::string Hop(const std::string& origin, const std::string& target) {
  // The port is part of the expected Host value, which fits A, B and L. The proxy test spells out
  // its own entries, as its first host is named without a port.
  return origin + " " + target + " Host:" + origin;
}

enum class Download { File, String, Var };
const char* NameOf(Download download) {
  switch (download) {
    case Download::File: return "GetHttpFile";
    case Download::String: return "GetHttpFileIntoString";
    case Download::Var: return "GetHttpFileIntoVar";
  }
  // Reached only by a value outside the enumerators, each of which returns above.
  return "?";
}

// The fields beyond ok depend on the download: result and fileLeft are set only by GetHttpFile,
// and body stays empty after a failure.
struct Outcome {
  bool ok = false;
  int result = 0;        // GetHttpFile's result code
  std::string body;      // the file, the string or the bytes
  std::string fileLeft;  // GetHttpFile: what the destination holds afterwards
};

// Runs one download of path on 127.0.0.1 at kPort; the destination of GetHttpFile holds
// "previous" before the call.
Outcome RunDownload(HttpComp& comp, Download download, const std::string& path, const TempDir& dir) {
  Outcome out;
  // Set on each run, after a row's setUp, so a port chosen in setUp would be overwritten.
  comp.PutPort(kPort);
  switch (download) {
    case Download::File: {
      test::WriteFile(dir.File("out.htm"), "previous");
      out.result = comp.GetHttpFile("127.0.0.1", path, dir.File("out.htm"), "", "");
      out.ok = out.result == 0;
      // Read whether or not the call succeeded: after a failure this is what shows that "previous"
      // is still there.
      out.fileLeft = ReadFile(dir.File("out.htm"));
      if (out.ok) out.body = out.fileLeft;
      break;
    }
    case Download::String: {
      std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", path, "", "");
      // An empty string still counts as success; only a missing value is a failure. The 304 case
      // expects exactly that, ok with an empty body.
      out.ok = text.has_value();
      if (text) out.body = *text;
      break;
    }
    case Download::Var: {
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", path, "", "");
      out.ok = bytes.has_value();
      // Copies by size rather than up to a terminator, so zero bytes in the body survive.
      if (bytes) out.body.assign(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
      break;
    }
  }
  return out;
}

// Drops the first hop's Host line, which differs between the downloads.
std::vector<std::string> WithoutFirstHost(std::vector<std::string> hops) {
  if (!hops.empty()) {
    std::string& first = hops.front();
    const std::size_t host = first.find(" Host:");
    const std::size_t auth = first.find(" +auth");
    first = first.substr(0, host) + (auth != std::string::npos ? " +auth" : "");
  }
  return hops;
}

// One expectation shared by the three downloads. A null setUp leaves the component at its
// defaults, and an empty errorText on a failing row means the text is not compared.
struct Row {
  const char* name;
  std::map<std::string, Script> scripts;
  std::string start;
  std::function<void(HttpComp&)> setUp;
  bool ok;
  std::string body;        // on success
  int result;              // GetHttpFile's code
  std::string errorText;   // on failure
  std::vector<std::string> hops;  // the first without its Host line
};

// Each row runs three times, each time with a new component, new scripts and a new folder, so no
// state passes from one download to the next.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (Download download : {Download::File, Download::String, Download::Var}) {
      const std::string name = std::string(row.name) + " (" + NameOf(download) + ")";
      HttpComp comp;
      if (row.setUp) row.setUp(comp);
      // Puts a known old text in place, so a failing row that names an errorText passes only if
      // the download replaced it.
      test::Peer(comp).ErrorText = "earlier";
      ScriptedSites sites(comp, row.scripts);
      TempDir dir;
      const Outcome out = RunDownload(comp, download, row.start, dir);
      EXPECT_EQ(out.ok, row.ok) << name;
      // The body is compared only when the download succeeded as expected; a wrong outcome has
      // already been reported by the check above.
      if (row.ok && out.ok) {
        EXPECT_EQ(out.body, row.body) << name;
      }
      if (download == Download::File) {
        EXPECT_EQ(out.result, row.result) << name;
        // A failed download leaves the destination as it was, and nothing beside it.
        if (!row.ok) {
          EXPECT_EQ(out.fileLeft, "previous") << name;
        }
        // Counts what is in the folder. The destination itself makes 1; a temporary file left
        // beside it would make 2.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
          (void)entry;
          ++files;
        }
        EXPECT_EQ(files, 1u) << name;
      }
      if (!row.ok && !row.errorText.empty()) {
        EXPECT_EQ(comp.GetShowErrorMessage(), row.errorText) << name;
      }
      // An exact comparison, so an extra request, a missing one, another order, a wrong Host on a
      // later hop or an unexpected " +auth" all fail the row.
      EXPECT_EQ(WithoutFirstHost(sites.Hops()), row.hops) << name;
      // Covers the connections of the redirect answers too, not just the last one, and holds for
      // failed chains as well.
      EXPECT_TRUE(sites.AllClosed()) << name;
    }
  }
}

// The successful chains, where each expected hop shows the address the Location was resolved to.
// From /a/b/start, "../up/x?q=1&r=2#frag" leaves the folder /a/b/ for /a/ and becomes
// /a/up/x?q=1&r=2; the fragment is not sent.
TEST(FollowRedirects, EachDownloadFollowsEachFormOfLocation) {
  // A relative Location is resolved against the hop that sent it, not against the first address:
  // in the three-hop chain the "3" from B's /2 leads to B's /3. The limit counts hops, not
  // requests, so MaxRedirects 2 allows /1, /2 and /3, which is three connections. In the row with
  // the endless body, the reply gives no length and the connection stays open, so waiting for the
  // body's end would never lead to /final.
  const std::vector<Row> rows = {
      {"absolute address",
       {{A + " /start", Moved(301, "http://127.0.0.1:18080/final")}, {A + " /final", Page("end")}},
       "/start", nullptr, true, "end", 0, "",
       {A + " /start", Hop(A, "/final")}},
      {"relative path against the current folder",
       {{A + " /dir/start.htm", Moved(302, "next.htm")}, {A + " /dir/next.htm", Page("next")}},
       "/dir/start.htm", nullptr, true, "next", 0, "",
       {A + " /dir/start.htm", Hop(A, "/dir/next.htm")}},
      {"dot segments, query kept, fragment dropped",
       {{A + " /a/b/start", Moved(307, "../up/x?q=1&r=2#frag")},
        {A + " /a/up/x?q=1&r=2", Page("up")}},
       "/a/b/start", nullptr, true, "up", 0, "",
       {A + " /a/b/start", Hop(A, "/a/up/x?q=1&r=2")}},
      {"absolute path", {{A + " /x/y", Moved(308, "/root.htm")}, {A + " /root.htm", Page("r")}},
       "/x/y", nullptr, true, "r", 0, "", {A + " /x/y", Hop(A, "/root.htm")}},
      {"to another port", {{A + " /start", Moved(302, "http://127.0.0.1:18081/there")},
                           {B + " /there", Page("there")}},
       "/start", nullptr, true, "there", 0, "", {A + " /start", Hop(B, "/there")}},
      {"scheme-relative, to another host",
       {{A + " /start", Moved(301, "//localhost:18080/via")}, {L + " /via", Page("via")}},
       "/start", nullptr, true, "via", 0, "", {A + " /start", Hop(L, "/via")}},
      {"303 after GET goes on with GET",
       {{A + " /form", Moved(303, "/result")}, {A + " /result", Page("result")}},
       "/form", nullptr, true, "result", 0, "", {A + " /form", Hop(A, "/result")}},
      {"a blank in the Location is encoded",
       {{A + " /s", Moved(302, "/a b")}, {A + " /a%20b", Page("ab")}},
       "/s", nullptr, true, "ab", 0, "", {A + " /s", Hop(A, "/a%20b")}},
      {"a chain of three hops over two ports",
       {{A + " /1", Moved(301, "http://127.0.0.1:18081/2")},
        {B + " /2", Moved(302, "3")},
        {B + " /3", Moved(307, "http://127.0.0.1:18080/4")},
        {A + " /4", Page("four")}},
       "/1", nullptr, true, "four", 0, "",
       {A + " /1", Hop(B, "/2"), Hop(B, "/3"), Hop(A, "/4")}},
      {"a redirect whose body never ends is left unread",
       {{A + " /start",
         Script().Send("HTTP/1.1 302 Found\r\nLocation: /final\r\n\r\n<p>endless").ThenKeepOpen()},
        {A + " /final", Page("end")}},
       "/start", nullptr, true, "end", 0, "", {A + " /start", Hop(A, "/final")}},
      {"an interim response before the redirect",
       {{A + " /s", Script().Send("HTTP/1.1 100 Continue\r\n\r\n" +
                                  HttpReply(302, {"Location: /final"}, ""))},
        {A + " /final", Page("end")}},
       "/s", nullptr, true, "end", 0, "", {A + " /s", Hop(A, "/final")}},
      {"exactly MaxRedirects hops",
       {{A + " /1", Moved(302, "/2")}, {A + " /2", Moved(302, "/3")}, {A + " /3", Page("3")}},
       "/1", [](HttpComp& c) { c.PutMaxRedirects(2); }, true, "3", 0, "",
       {A + " /1", Hop(A, "/2"), Hop(A, "/3")}},
      {"a 304 is no redirect to follow",
       {{A + " /s", Script().Send(HttpReply(304, {"Location: /final"}, "", false))}},
       "/s", nullptr, true, "", 0, "", {A + " /s"}},
      {"AllowRedirect 0: the redirect's page is the resource",
       {{A + " /start", Moved(302, "/final", "<p>moved</p>")}, {A + " /final", Page("end")}},
       "/start", [](HttpComp& c) { c.PutAllowRedirect(0); }, true, "<p>moved</p>", 0, "",
       {A + " /start"}},
  };
  RunRows(rows);
}

// The hop lists show where each chain stops: the refused address is never connected to. For
// MaxRedirects 2, /1, /2 and /3 are requested, the third answer is again a redirect, and /4 is not
// asked for although it has a script.
TEST(FollowRedirects, AChainThatCannotBeFollowedFailsAndKeepsNoRedirectBody) {
  const std::string longLocation = "/" + std::string(10 * 1024, 'a');
  // Eleven entries: the first request and the 10 hops allowed by default. The first is replaced
  // below because RunRows compares it without its Host part.
  std::vector<std::string> loop(11, Hop(A, "/loop"));
  loop.front() = A + " /loop";
  // GetHttpFile's code depends on the kind of failure: 47 when the limit is exceeded, the status
  // of the redirect when its Location cannot be used, and the ordinary code of the last request
  // when the chain ends in an error page or a closed connection. The texts for unusable Locations
  // come from RedirectFailureText, so these rows check which failure and status were chosen, not
  // the wording. /closed has no script, which makes its connection close at once.
  const std::vector<Row> rows = {
      {"a loop", {{A + " /loop", Moved(302, "/loop")}}, "/loop", nullptr, false, "", 47,
       "Too many redirects (more than 10).", loop},
      {"MaxRedirects 0", {{A + " /s", Moved(301, "/final")}, {A + " /final", Page("end")}}, "/s",
       [](HttpComp& c) { c.PutMaxRedirects(0); }, false, "", 47,
       "Too many redirects (more than 0).", {A + " /s"}},
      {"a negative MaxRedirects counts as 0",
       {{A + " /s", Moved(301, "/final")}, {A + " /final", Page("end")}}, "/s",
       [](HttpComp& c) { c.PutMaxRedirects(-5); }, false, "", 47,
       "Too many redirects (more than 0).", {A + " /s"}},
      {"one hop more than MaxRedirects",
       {{A + " /1", Moved(302, "/2")},
        {A + " /2", Moved(302, "/3")},
        {A + " /3", Moved(302, "/4")},
        {A + " /4", Page("4")}},
       "/1", [](HttpComp& c) { c.PutMaxRedirects(2); }, false, "", 47,
       "Too many redirects (more than 2).", {A + " /1", Hop(A, "/2"), Hop(A, "/3")}},
      {"a Location of 10 KiB", {{A + " /s", Moved(302, longLocation)}}, "/s", nullptr, false, "",
       302, RedirectFailureText(RedirectFailure::LocationTooLong, 302), {A + " /s"}},
      {"an ftp: Location", {{A + " /s", Moved(301, "ftp://127.0.0.1/f")}}, "/s", nullptr, false,
       "", 301, RedirectFailureText(RedirectFailure::UnsupportedScheme, 301), {A + " /s"}},
      {"a javascript: Location", {{A + " /s", Moved(302, "javascript:alert(1)")}}, "/s", nullptr,
       false, "", 302, RedirectFailureText(RedirectFailure::UnsupportedScheme, 302), {A + " /s"}},
      {"a data: Location", {{A + " /s", Moved(307, "data:text/html,<p>x</p>")}}, "/s", nullptr,
       false, "", 307, RedirectFailureText(RedirectFailure::UnsupportedScheme, 307), {A + " /s"}},
      {"no Location", {{A + " /s", Script().Send(HttpReply(302, {}, "<p>moved</p>"))}}, "/s",
       nullptr, false, "", 302, RedirectFailureText(RedirectFailure::NoLocation, 302),
       {A + " /s"}},
      {"an empty Location", {{A + " /s", Script().Send(HttpReply(308, {"Location:  "}, "x"))}},
       "/s", nullptr, false, "", 308, RedirectFailureText(RedirectFailure::NoLocation, 308),
       {A + " /s"}},
      {"a Location with no server", {{A + " /s", Moved(301, "http:///x")}}, "/s", nullptr, false,
       "", 301, RedirectFailureText(RedirectFailure::Malformed, 301), {A + " /s"}},
      {"a failure after a hop",
       {{A + " /s", Moved(302, "http://127.0.0.1:18081/b")},
        {B + " /b", Moved(302, "ftp://files/x")}},
       "/s", nullptr, false, "", 302, RedirectFailureText(RedirectFailure::UnsupportedScheme, 302),
       {A + " /s", Hop(B, "/b")}},
      {"a redirect to an error page is that error",
       {{A + " /s", Moved(302, "/gone")}, {A + " /gone", Script().Send(HttpReply(404, {}, "no"))}},
       "/s", nullptr, false, "", 20, "", {A + " /s", Hop(A, "/gone")}},
      {"a redirect to nothing is a failed receive",
       {{A + " /s", Moved(302, "/closed")}}, "/s", nullptr, false, "", 10053, "",
       {A + " /s", Hop(A, "/closed")}},
  };
  RunRows(rows);
}

// Checks both which hops carry an Authorization line and what it contains. It has its own row type
// because the expected hops are given for each download separately.
TEST(FollowRedirects, TheStoredCredentialsGoOnlyToTheFirstOrigin) {
  struct AuthRow {
    const char* name;
    std::map<std::string, Script> scripts;
    std::function<void(HttpComp&)> setUp;
    // Indexed by the position in the loop over the downloads below, so both must keep the same
    // order.
    std::vector<std::string> hops[3];  // File, String, Var; the first without its Host line
  };
  // Returns its argument unchanged; the parameter type makes a vector of strings out of the braced
  // list.
  auto kept = [](std::vector<std::string> hops) { return hops; };
  const std::vector<std::string> sameOrigin = {A + " /s +auth", Hop(A, "/t") + " +auth"};
  // The last hop has credentials again although the one before had none: the decision compares
  // each hop with the first origin, not with its predecessor.
  const std::vector<std::string> awayAndBack = {A + " /s +auth", Hop(B, "/b"),
                                                Hop(A, "/back") + " +auth"};
  // localhost on the same port counts as another origin, since the names differ.
  const std::vector<std::string> otherName = {A + " /s +auth", Hop(L, "/t")};
  const AuthRow rows[] = {
      {"kept on the same origin",
       {{A + " /s", Moved(302, "/t")}, {A + " /t", Page("t")}},
       nullptr,
       {sameOrigin, sameOrigin, sameOrigin}},
      {"dropped on another port, sent again back at the origin",
       {{A + " /s", Moved(302, "http://127.0.0.1:18081/b")},
        {B + " /b", Moved(302, "http://127.0.0.1:18080/back")},
        {A + " /back", Page("back")}},
       nullptr,
       {awayAndBack, awayAndBack, awayAndBack}},
      {"dropped for another host name of the same address",
       {{A + " /s", Moved(302, "http://localhost:18080/t")}, {L + " /t", Page("t")}},
       nullptr,
       {otherName, otherName, otherName}},
      // Without following, every download still sends them to the origin of its one request
      // (before, GetHttpFile and GetHttpFileIntoString sent none).
      {"AllowRedirect 0",
       {{A + " /s", Moved(302, "/t")}},
       [](HttpComp& c) { c.PutAllowRedirect(0); },
       {kept({A + " /s +auth"}), kept({A + " /s +auth"}), kept({A + " /s +auth"})}},
  };
  for (const AuthRow& row : rows) {
    int index = 0;
    for (Download download : {Download::File, Download::String, Download::Var}) {
      const std::string name = std::string(row.name) + " (" + NameOf(download) + ")";
      HttpComp comp;
      comp.PutAuthorization("user:secret");
      if (row.setUp) row.setUp(comp);
      ScriptedSites sites(comp, row.scripts);
      TempDir dir;
      const Outcome out = RunDownload(comp, download, "/s", dir);
      // Holds for the AllowRedirect 0 row too, where the 302 itself is the successful result.
      EXPECT_TRUE(out.ok) << name;
      EXPECT_EQ(WithoutFirstHost(sites.Hops()), row.hops[index]) << name;
      for (std::size_t i = 0; i < row.hops[index].size(); ++i) {
        // The mark in the hop list says only that the line was present, so its value is checked
        // here. Entry i and connection i belong together, because Hops() adds one entry per
        // connection.
        if (row.hops[index][i].ends_with("+auth")) {
          EXPECT_EQ(HeaderOf(sites.Request(i), "Authorization"), "Basic dXNlcjpzZWNyZXQ=")
              << name;
        }
      }
      ++index;
    }
  }
}

// With a proxy, the connect target is the proxy on each hop, so the script keys all start with its
// address and the real origin appears only in the request target and the Host line.
TEST(FollowRedirects, ThroughAProxyEachHopGoesToTheProxyInAbsoluteForm) {
  const std::string proxy = "127.0.0.1:3128";
  HttpComp comp;
  comp.PutProxyDetails(proxy);
  ScriptedSites sites(
      comp, {{proxy + " http://origin.test/s", Moved(302, "http://other.test:8081/p?q")},
             {proxy + " http://other.test:8081/p?q", Moved(301, "/r")},
             {proxy + " http://other.test:8081/r", Page("r")}});
  std::optional<std::string> text = comp.GetHttpFileIntoString("origin.test", "/s", "", "");
  EXPECT_EQ(text, std::optional<std::string>("r"));
  EXPECT_EQ(sites.Hops(),
            (std::vector<std::string>{proxy + " http://origin.test/s Host:origin.test",
                                      proxy + " http://other.test:8081/p?q Host:other.test:8081",
                                      proxy + " http://other.test:8081/r Host:other.test:8081"}));
}

// One connection: the entries are fetched in naming order.
TEST(FollowRedirects, AMirroredPageResolvesItsReferencesAgainstItsFinalAddress) {
  // The explicit length of 9 keeps the zero byte and the two bytes after it; built from the
  // literal alone, the string would end after "GIF89a".
  const std::string image = std::string("GIF89a\0\x01\x02", 9);
  HttpComp comp;
  comp.PutPort(kPort);
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(1);
  // The page is reached on localhost under /site/dir/, so "a.gif" must be asked for as
  // /site/dir/a.gif there and "/abs.gif" at that host's root. Resolved against the first address,
  // they would go to A, which has no script for them.
  ScriptedSites sites(
      comp,
      {{A + " /start", Moved(302, "http://localhost:18080/site/dir/page.htm")},
       {L + " /site/dir/page.htm",
        Page("<frame src=\"f.htm\"><img src=\"a.gif\"><img src=\"/abs.gif\">"
             "<img src=\"moved.gif\"><img src=\"loop.gif\">")},
       {L + " /site/dir/f.htm", Page("<p>frame</p>")},
       {L + " /site/dir/a.gif", Page(image)},
       {L + " /abs.gif", Page(image + "abs")},
       // A resource that is itself redirected is saved from where it ends.
       {L + " /site/dir/moved.gif", Moved(301, "http://127.0.0.1:18080/img/real.gif")},
       {A + " /img/real.gif", Page(image + "real")},
       // One that never ends is a listed failure.
       {L + " /site/dir/loop.gif", Moved(302, "loop.gif")}});
  TempDir dir;
  const std::string page = dir.File("index.htm");
  // The result is 0 even though one image cannot be fetched; that failure appears only in the
  // error text. The checks that follow read the saved files, so the test stops here if the
  // download failed.
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/start", page, "", ""), 0);
  // Only the endless chain is listed as a failure, under the address it was found at.
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to retrieve the following images or files.localhost/site/dir/loop.gif*" +
                dir.File("index_Figs/loop.gif") + "\r\n");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/f.htm")), "<p>frame</p>");
  EXPECT_EQ(ReadFile(dir.File("index_Figs/a.gif")), image);
  EXPECT_EQ(ReadFile(dir.File("index_Figs/abs.gif")), image + "abs");
  // The file keeps the name used in the page, while its content comes from /img/real.gif on the
  // other origin.
  EXPECT_EQ(ReadFile(dir.File("index_Figs/moved.gif")), image + "real");
  // The redirect answers of the endless chain had a body, and none of it may end up as a file.
  EXPECT_FALSE(test::FileExists(dir.File("index_Figs/loop.gif")));
  // The saved page must point at the local copy instead of the address it was loaded from.
  EXPECT_NE(ReadFile(page).find("<img src=\"index_Figs/a.gif\">"), std::string::npos)
      << ReadFile(page);
  const std::vector<std::string> hops = sites.Hops();
  std::vector<std::string> fetched;
  for (const std::string& hop : hops) fetched.push_back(hop.substr(0, hop.find(" Host:")));
  // A redirected resource is followed to its end before the next one starts: /img/real.gif comes
  // between moved.gif and loop.gif.
  const std::vector<std::string> expected = {
      A + " /start",           L + " /site/dir/page.htm",   L + " /site/dir/f.htm",
      L + " /site/dir/a.gif",  L + " /abs.gif",             L + " /site/dir/moved.gif",
      A + " /img/real.gif",    L + " /site/dir/loop.gif"};
  // Guards the iterator arithmetic below, which would run past the end of a shorter list. With the
  // 8 entries here and the 10 further requests for loop.gif, the full list has 18.
  ASSERT_GE(fetched.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(fetched.begin(), fetched.begin() + expected.size()),
            expected);
  // The loop ran to its bound: its first request and MaxRedirects hops.
  EXPECT_EQ(fetched.size(), expected.size() + 10);
}

// Each operation gets a 302 at /s and must stop after that single connection.
TEST(FollowRedirects, TheOtherOperationsNeverFollow) {
  struct OpRow {
    const char* name;
    std::function<int(HttpComp&, const TempDir&)> call;
    // GetHeaders reports success on a redirect, while the other three return the status itself.
    int result;
  };
  const OpRow rows[] = {
      {"GetHeaders", [](HttpComp& c, const TempDir&) { return c.GetHeaders("127.0.0.1", "/s", "", ""); },
       0},
      {"PutHttpFile",
       [](HttpComp& c, const TempDir& dir) {
         // Written inside the call because each row has its own folder, which does not exist when
         // the table is built.
         test::WriteFile(dir.File("up.txt"), "upload");
         return c.PutHttpFile("127.0.0.1", dir.File("up.txt"), "/s", "", "");
       },
       302},
      {"PostHttpFile",
       [](HttpComp& c, const TempDir& dir) {
         return c.PostHttpFile("127.0.0.1", "/s", dir.File("reply.txt"), "a=b", "", "");
       },
       302},
      {"DeleteFile", [](HttpComp& c, const TempDir&) { return c.DeleteFile("127.0.0.1", "/s", "", ""); },
       302},
  };
  for (const OpRow& row : rows) {
    HttpComp comp;
    comp.PutPort(kPort);
    // /elsewhere has a working page on purpose: an operation that did follow would get an answer
    // there and show up as a second connection.
    ScriptedSites sites(comp, {{A + " /s", Moved(302, "/elsewhere")},
                               {A + " /elsewhere", Page("followed")}});
    TempDir dir;
    EXPECT_EQ(row.call(comp, dir), row.result) << row.name;
    EXPECT_EQ(sites.Hops().size(), 1u) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

// Addresses of the real web: "https://" in any letter case, ":PORT" and "[v6]:PORT" in the
// server name and in ProxyDetails, the port a connection goes to, the one Host-line rule, and
// a bad port refused before any network activity. Tables over the address rules, then over
// the request bytes of every operation through in-memory connections.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/http/AddressRules.h"
#include "component/operations/HttpComp.h"
#include "component/http/RequestText.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/ScriptedStream.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using test::HttpReply;
using test::Script;
using test::TempDir;

// Covers the split of a server name into name and optional port. Ports run from 1 to 65535, and
// the rows sit on both sides of each limit: 1 and 65535 pass, 0 and 65536 are refused.
TEST(SplitHostPort, NamesPortsAndIpv6Literals) {
  struct Row {
    std::string text;
    bool ok;
    std::string name;
    // No value means the text named no port, which differs from a bad port: "example.org" is
    // accepted without one, while "example.org:" is refused. Leading zeros are allowed, so
    // ":00080" reads as 80.
    std::optional<std::uint16_t> port;
  };
  // Brackets decide which colon starts a port. "[::1]:8443" splits after the bracket, and the
  // brackets stay in the name. Text after "]" without a colon, as in "[::1]8080", and a bracket
  // left open are both refused.
  const Row rows[] = {
      {"example.org", true, "example.org", std::nullopt},
      {"example.org:8080", true, "example.org", 8080},
      {"example.org:1", true, "example.org", 1},
      {"example.org:65535", true, "example.org", 65535},
      {"example.org:00080", true, "example.org", 80},
      {"[::1]", true, "[::1]", std::nullopt},
      {"[::1]:8443", true, "[::1]", 8443},
      {"[fe80::1%25eth0]:81", true, "[fe80::1%25eth0]", 81},
      {"::1", true, "::1", std::nullopt},  // a bare literal: its colons are its own
      {"", true, "", std::nullopt},
      {"example.org:", false, "", std::nullopt},
      {"example.org:0", false, "", std::nullopt},
      {"example.org:70000", false, "", std::nullopt},
      {"example.org:65536", false, "", std::nullopt},
      {"example.org:8o", false, "", std::nullopt},
      {"example.org:-1", false, "", std::nullopt},
      {"example.org: 80", false, "", std::nullopt},
      {"example.org:123456", false, "", std::nullopt},
      {"[::1]:", false, "", std::nullopt},
      {"[::1]:0", false, "", std::nullopt},
      {"[::1]8080", false, "", std::nullopt},
      {"[::1", false, "", std::nullopt},
  };
  for (const Row& row : rows) {
    // Both outputs start with values no row expects, so a success that forgets to write one is
    // noticed. For "example.org" the port must be reset from 7 to no value, not just left alone.
    std::string name = "unchanged";
    std::optional<std::uint16_t> port = 7;
    EXPECT_EQ(SplitHostPort(row.text, name, port), row.ok) << row.text;
    // For refused text only the return value is checked. The empty name and port in those rows are
    // fillers, not a promise about the outputs.
    if (!row.ok) continue;
    EXPECT_EQ(name, row.name) << row.text;
    EXPECT_EQ(port, row.port) << row.text;
  }
}

// Covers the choice of port and the Host text that follows from it. A port in the address wins;
// otherwise the object's Port is used, except that 80 on a secure connection gives way to 443.
TEST(EffectivePort, OwnPortThenTheSchemesDefaultThenPort) {
  struct Row {
    bool secure;
    std::optional<std::uint16_t> own;
    // Wider than a port on purpose of the rows above 65535: only the low 16 bits count, so 65536 +
    // 81 gives 81. The reduction comes before the comparison with 80, which is why 65536 + 80 on a
    // secure connection ends at 443.
    std::int32_t objectPort;
    std::uint16_t port;
    // The port is left out only when it is the default of the scheme in use. Port 443 is therefore
    // written on a plain connection, and an explicit 80 on a secure one gives "h:80".
    std::string hostLine;  // HostWithPort("h", secure, port)
  };
  const Row rows[] = {
      {false, std::nullopt, 80, 80, "h"},
      {false, std::nullopt, 8080, 8080, "h:8080"},
      {false, std::nullopt, 443, 443, "h:443"},
      {false, std::nullopt, 65536 + 81, 81, "h:81"},
      {false, 8081, 80, 8081, "h:8081"},
      {false, 80, 8080, 80, "h"},
      {true, std::nullopt, 80, 443, "h"},
      {true, std::nullopt, 65536 + 80, 443, "h"},
      {true, std::nullopt, 8443, 8443, "h:8443"},
      {true, std::nullopt, 443, 443, "h"},
      {true, 80, 80, 80, "h:80"},
      {true, 9443, 80, 9443, "h:9443"},
  };
  for (const Row& row : rows) {
    const std::string name = std::string(row.secure ? "https" : "http") + " own " +
                             (row.own ? std::to_string(*row.own) : "-") + " Port " +
                             std::to_string(row.objectPort);
    // The computed port is fed into HostWithPort below, so the two functions are tested as a
    // chain, as a request would need them.
    const std::uint16_t port = EffectivePort(row.secure, row.own, row.objectPort);
    EXPECT_EQ(port, row.port) << name;
    EXPECT_EQ(HostWithPort("h", row.secure, port), row.hostLine) << name;
  }
  EXPECT_EQ(AbsoluteAddress(true, "[::1]", 8443, "/a"), "https://[::1]:8443/a");
  EXPECT_EQ(AbsoluteAddress(false, "h", 80, "/"), "http://h/");
}

// The scheme and port rules of each operation's row: "https://" only at the start (after
// white space), in any letter case; ":PORT" split off the name the request uses and the one
// it connects to; an IPv6 literal keeps its brackets in the request and loses them for the
// resolver.
TEST(AddressRules, SchemeAndPortOfEachOperation) {
  // Host, connect name and port are separate because operations divide the text differently. The
  // GetHttpFile and GetHttpFileIntoString rows keep "h:8443" whole in both names and leave the
  // port empty, while the other operations here split it off.
  struct Row {
    AddressOperation operation;
    std::string hostIn;
    std::string pathIn;
    bool secure;
    std::string host;
    // Differs from the host in two cases: "[::1]" becomes "::1" here, and DeleteFile keeps leading
    // white space, so "\t h:81" gives "\t h" against host "h".
    std::string connectName;
    std::optional<std::uint16_t> port;
    bool malformed;
    std::string path;
  };
  using enum AddressOperation;
  const Row rows[] = {
      {GetHttpFile, "https://example.org/a", "", true, "example.org", "example.org", {}, false, "/a"},
      {GetHttpFile, "  HTTPS://h:8443/a", "", true, "h:8443", "h:8443", {}, false, "/a"},
      {GetHttpFile, "http://h:81/a", "", false, "h:81", "h:81", {}, false, "/a"},
      {GetHttpFileIntoString, "HttpS://h:8443/x", "", true, "h:8443", "h:8443", {}, false, "x"},
      {Download, "h:8443", "/x", false, "h", "h", 8443, false, "/x"},
      {Download, "[::1]:8443", "/x", false, "[::1]", "::1", 8443, false, "/x"},
      {Download, "h:0", "/x", false, "h:0", "h:0", {}, true, "/x"},
      {GetHttpFileIntoVar, "https://[::1]:8443/v", "", true, "[::1]", "::1", 8443, false, "/v"},
      {GetHttpFileIntoVar, "https://h", "/v", true, "h", "h", {}, false, "/v"},
      {GetHttpFileIntoVar, "h:", "/v", false, "h:", "h:", {}, true, "/v"},
      {PutHttpFile, " https://h:8443/ignored", "up", true, "h", "h", 8443, false, "/up"},
      {PutHttpFile, "h:70000", "up", false, "h:70000", "h:70000", {}, true, "/up"},
      {DeleteFile, "https://h:8443", "/d", true, "h", "h", 8443, false, "/d"},
      {DeleteFile, "\t h:81", "/d", false, "h", "\t h", 81, false, "/d"},
      {DeleteFile, "[::1]", "/d", false, "[::1]", "::1", {}, false, "/d"},
      {GetHeaders, "HTTPS://h\\x", "/p", true, "h", "h", {}, false, "/p"},
      {GetHeaders, "h:8o", "/p", false, "h:8o", "h:8o", {}, true, "/p"},
      {PostHttpFile, "https://[::1]:9443/x", "/f", true, "[::1]", "::1", 9443, false, "/f"},
      // Not at the start: no scheme of its own (the host text is taken as the old rules say).
      {PostHttpFile, "x https://h", "/f", false, "x https:", "x https:", {}, true, "/f"},
      {PostHttpFile, "http://h:8080", "/f", false, "h", "h", 8080, false, "/f"},
  };
  for (const Row& row : rows) {
    NormalisedAddress got = NormaliseAddress(row.operation, row.hostIn, row.pathIn);
    const std::string name = "\"" + row.hostIn + "\", \"" + row.pathIn + "\"";
    EXPECT_EQ(got.secure, row.secure) << name;
    EXPECT_EQ(got.malformedPort, row.malformed) << name;
    EXPECT_EQ(got.host, row.host) << name;
    EXPECT_EQ(got.connectName, row.connectName) << name;
    EXPECT_EQ(got.port, row.port) << name;
    EXPECT_EQ(got.path, row.path) << name;
  }
}

TEST(ParseProxyDetails, TakesAnIpv6LiteralInBrackets) {
  struct Row {
    std::string details;
    std::string host;
    int port;
    bool portValid;
  };
  const Row rows[] = {
      {"[::1]:3128", "::1", 3128, true},
      {"[::1]", "::1", 0, false},
      {"[fe80::2]:8080x", "fe80::2", 8080, false},
      {"[::1]:70000", "::1", 70000, false},
      {"[::1:3128", "[", 0, false},  // no closing bracket: split at the first ":" as before
  };
  for (const Row& row : rows) {
    ProxyAddress proxy = ParseProxyDetails(row.details);
    EXPECT_EQ(proxy.host, row.host) << row.details;
    EXPECT_EQ(proxy.port, row.port) << row.details;
    EXPECT_EQ(proxy.portValid, row.portValid) << row.details;
  }
}

// ---- Request bytes over in-memory connections to any host and port.

// Serves every connection with one script, whatever host and port it asks for, and records
// the connects and the bytes sent on each.
class AnyHostConnections {
 public:
  AnyHostConnections(HttpComp& comp, Script script) : comp_(comp), script_(std::move(script)) {
    comp_.SetConnector([this](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
      targets_.push_back(target);
      streams_.push_back(std::make_unique<test::ScriptedStream>(script_));
      return streams_.back().get();
    });
  }
  ~AnyHostConnections() { comp_.SetConnector(nullptr); }
  AnyHostConnections(const AnyHostConnections&) = delete;
  AnyHostConnections& operator=(const AnyHostConnections&) = delete;

  const std::vector<ConnectTarget>& Targets() const { return targets_; }
  // Returns the bytes of the first connection only, or an empty string when there was none. A test
  // that relies on it should check the number of targets as well.
  std::string Request() const { return streams_.empty() ? std::string() : streams_[0]->Sent(); }

 private:
  HttpComp& comp_;
  Script script_;
  std::vector<ConnectTarget> targets_;
  std::deque<std::unique_ptr<test::ScriptedStream>> streams_;
};

// Every operation, called with host text and path; returns its result (-1 for the null
// string or failure variant of the downloads into memory, 0 for their success).
struct Operation {
  // Used in messages and also to pick the expected failure result, so the "GetHttpFileInto" prefix
  // of the two in-memory downloads has a meaning.
  const char* name;
  std::function<int(HttpComp&, const TempDir&, const std::string& host, const std::string& path)>
      call;
  // The request line and headers it sends for "/p" on Host value HOST with target TARGET.
  std::string request;
};

// Wraps seven operations in one call shape so that the same tables can run over all of them. The
// request texts hold the marks TARGET, HOST and NAME, which Fill replaces for each row.
std::vector<Operation> EveryOperation() {
  return {
      {"GetHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h, const std::string& p) {
         return c.GetHttpFile(h, p, d.File("page.htm"), "", "");
       },
       "GET TARGET HTTP/1.1\r\nHost: HOST\r\n\r\n"},
      {"GetHttpFileIntoString",
       [](HttpComp& c, const TempDir&, const std::string& h, const std::string& p) {
         // The in-memory downloads return no status number, so success is mapped to 0 here to
         // match the operations that write files.
         return c.GetHttpFileIntoString(h, p, "", "") ? 0 : -1;
       },
       "GET TARGET HTTP/1.1\r\nHost: HOST\r\n\r\n"},
      {"GetHttpFileIntoVar",
       [](HttpComp& c, const TempDir&, const std::string& h, const std::string& p) {
         return c.GetHttpFileIntoVar(h, p, "", "") ? 0 : -1;
       },
       "GET TARGET HTTP/1.1\r\nHost: HOST\r\n\r\n"},
      {"PutHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h, const std::string& p) {
         // The upload source is created on every call, even when a refusal is expected, so that a
         // failure can't come from a missing file. Its three bytes are the "Content-Length: 3" in
         // the expected request.
         test::WriteFile(d.File("up.txt"), "abc");
         // The local file comes before the remote path here, while the other calls pass the remote
         // path right after the host.
         return c.PutHttpFile(h, d.File("up.txt"), p, "", "");
       },
       "PUT TARGET HTTP/1.1\r\nReferer: NAME/ \r\nUser-Agent: HTTPPUT\r\nHost: HOST\r\n"
       "Content-Length: 3\r\n\r\nabc"},
      {"PostHttpFile",
       [](HttpComp& c, const TempDir& d, const std::string& h, const std::string& p) {
         return c.PostHttpFile(h, p, d.File("reply.txt"), "xy", "", "");
       },
       "POST TARGET HTTP/1.1\r\nHost: HOST\r\nConnection: Keep-Alive\r\nContent-Length: "
       "2\r\n\r\nxy"},
      {"GetHeaders",
       [](HttpComp& c, const TempDir&, const std::string& h, const std::string& p) {
         return c.GetHeaders(h, p, "", "");
       },
       "HEAD TARGET HTTP/1.1\r\nHost: HOST\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DeleteFile",
       [](HttpComp& c, const TempDir&, const std::string& h, const std::string& p) {
         return c.DeleteFile(h, p, "", "");
       },
       "DELETE TARGET HTTP/1.1\r\nHost: HOST\r\nConnection: Keep-Alive\r\n\r\n"},
  };
}

// Takes the text by value, so the template in the operation stays intact for the next row.
std::string Fill(std::string text, const std::string& target, const std::string& host,
                 const std::string& name) {
  // Marks are replaced in this order, and later ones are also searched for in values already put
  // in. A target containing "HOST" or "NAME" in capitals would therefore be changed; the "Host:"
  // header is not, because the search respects case.
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"TARGET", target}, {"HOST", host}, {"NAME", name}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      // Continues behind the inserted value, so a value that contains its own mark can't loop
      // forever. In "GET TARGET" the mark is at 4, and after inserting "/p" the search goes on at
      // 6.
      at += value.size();
    }
  }
  return text;
}

TEST(Addresses, EveryOperationConnectsToThePortItsAddressNamesAndSaysSoInItsHostLine) {
  struct Row {
    const char* name;
    std::string host;  // the host text given to the operation
    std::string proxy;
    std::int32_t port;  // the object's Port
    // Where the connection goes. (Plain texts: g++ 12 at -O3 reports a string member of a
    // nested target as maybe uninitialised when the rows are destroyed.)
    struct {
      const char* host;
      std::uint16_t port;
      bool viaProxy;
    } connect;
    std::string target;    // the request target of "/p"
    std::string hostLine;  // the Host value
    std::string name_;     // the name (PUT's Referer)
  };
  const Row rows[] = {
      {"a port in the name wins over Port", "127.0.0.1:8081", "", 80, {"127.0.0.1", 8081, false},
       "/p", "127.0.0.1:8081", "127.0.0.1"},
      {"the name's port 80 leaves the Host line bare", "h:80", "", 8080, {"h", 80, false}, "/p",
       "h", "h"},
      {"Port other than 80 is named", "h", "", 8080, {"h", 8080, false}, "/p", "h:8080", "h"},
      {"Port 80 is the default", "http://h", "", 80, {"h", 80, false}, "/p", "h", "h"},
      {"an IPv6 literal, bracketed in the Host line", "[::1]:8081", "", 80, {"::1", 8081, false},
       "/p", "[::1]:8081", "[::1]"},
      {"an IPv6 literal at Port", "[::1]", "", 80, {"::1", 80, false}, "/p", "[::1]", "[::1]"},
      {"through a proxy: the absolute target names the port", "h:8081", "proxy.test:3128", 80,
       {"proxy.test", 3128, true}, "http://h:8081/p", "h:8081", "h"},
      {"through an IPv6 proxy to an IPv6 origin", "[::1]:8081", "[::1]:3128", 80,
       {"::1", 3128, true}, "http://[::1]:8081/p", "[::1]:8081", "[::1]"},
      {"through a proxy at Port", "h", "[::2]:3128", 8080, {"::2", 3128, true},
       "http://h:8080/p", "h:8080", "h"},
  };
  for (const Operation& op : EveryOperation()) {
    for (const Row& row : rows) {
      const std::string name = std::string(op.name) + ": " + row.name;
      TempDir dir;
      HttpComp comp;
      comp.PutPort(row.port);
      comp.PutProxyDetails(row.proxy);
      AnyHostConnections connections(comp, Script().Send(HttpReply(200, {}, "ok")));
      EXPECT_EQ(op.call(comp, dir, row.host, "/p"), 0)
          << name << ": " << comp.GetShowErrorMessage();
      ASSERT_EQ(connections.Targets().size(), 1u) << name;
      EXPECT_EQ(connections.Targets()[0].host, row.connect.host) << name;
      EXPECT_EQ(connections.Targets()[0].port, row.connect.port) << name;
      EXPECT_EQ(connections.Targets()[0].viaProxy, row.connect.viaProxy) << name;
      EXPECT_EQ(connections.Request(), Fill(op.request, row.target, row.hostLine, row.name_))
          << name;
    }
  }
}

TEST(Addresses, ABadPortIsInvalidInputWithNoConnection) {
  const std::string hosts[] = {"h:0",       "h:70000",       "h:8o",       "h:",
                               "[::1]:",    "[::1]:0",       "[::1]x",     "[::1",
                               "http://h:", "https://h:0/x", "h:65536/x"};
  for (const Operation& op : EveryOperation()) {
    for (const std::string& host : hosts) {
      const std::string name = std::string(op.name) + "(\"" + host + "\")";
      TempDir dir;
      HttpComp comp;
      AnyHostConnections connections(comp, Script().Send(HttpReply(200, {}, "ok")));
      const int result = op.call(comp, dir, host, "/p");
      EXPECT_EQ(result, std::string(op.name).starts_with("GetHttpFileInto") ? -1 : 39) << name;
      EXPECT_EQ(comp.GetShowErrorMessage(), "Invalid input values.") << name;
      EXPECT_TRUE(connections.Targets().empty()) << name;
    }
  }
}

// The mirror of a page at a port of its own fetches its resources there too, and names the
// port in every Host line.
TEST(Addresses, TheMirrorKeepsThePagesPort) {
  TempDir dir;
  HttpComp comp;
  comp.PutMakeOffLine(1);
  std::vector<std::string> requests;
  std::deque<std::unique_ptr<test::ScriptedStream>> streams;
  std::vector<ConnectTarget> targets;
  comp.SetConnector([&](const ConnectTarget& target, ConnectOutcome&) -> net::ByteStream* {
    targets.push_back(target);
    streams.push_back(std::make_unique<test::ScriptedStream>([](const std::string& request) {
      return request.starts_with("GET /page.htm ")
                 ? Script().Send(HttpReply(200, {}, "<img src=\"logo.png\">"))
                 : Script().Send(HttpReply(200, {}, "PNG"));
    }));
    return streams.back().get();
  });
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1:8081", "/page.htm", dir.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  ASSERT_EQ(streams.size(), 2u);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(targets[i].port, 8081) << i;
    EXPECT_NE(streams[i]->Sent().find("\r\nHost: 127.0.0.1:8081\r\n"), std::string::npos)
        << streams[i]->Sent();
  }
  EXPECT_TRUE(streams[1]->Sent().starts_with("GET /logo.png ")) << streams[1]->Sent();
}

}  // namespace
}  // namespace tarnwick

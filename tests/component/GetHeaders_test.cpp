// GetHeaders: the HEAD request for a path, reading the header block of its reply and filling
// the header fields.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Script;
using test::ScriptedServer;

// Every string field GetHeaders fills, by the header that fills it.
std::map<std::string, std::string> StringFields(const HttpComp& c) {
  // The keys must match those in HeaderRow::found letter for letter, since ExpectFields looks them
  // up in a std::map that tells upper from lower case. Content-Length is left out because its
  // getter gives a number, and the HTTP version because it comes from the status line;
  // ExpectFields compares both on their own.
  return {{"Date", c.GetDate()},
          {"Expires", c.GetExpires()},
          {"Allow", c.GetAllow()},
          {"Transfer-Encoding", c.GetTransferEncoding()},
          {"Connection", c.GetConnection()},
          {"Keep-Alive", c.GetKeepAlive()},
          {"User-Agent", c.GetUserAgent()},
          {"Accept-Language", c.GetAcceptLanguage()},
          {"Accept-Encoding", c.GetAcceptEncoding()},
          {"Content-Type", c.GetContentType()},
          {"Server", c.GetServerType()},
          {"Authorization", c.GetAuthorization()},
          {"Pragma", c.GetPragma()},
          {"Content-Language", c.GetContentLanguage()},
          {"Cache-Control", c.GetCacheControl()},
          {"Reply-To", c.GetReplyTo()},
          {"Title", c.GetTitle()},
          {"Last-Modified", c.GetLastModified()},
          {"MIME-Version", c.GetMIMEVersion()}};
}

// The rows fill this struct by position, so a new member belongs at the end with a default, as
// overLoopback has, or the rows have to change with it.
struct HeaderRow {
  const char* name;
  Script script;
  std::map<std::string, std::string> found;  // every other string field reads "Not Found"
  // 0 when the reply has no Content-Length line: a missing number reads as zero, not as "Not
  // Found".
  std::int32_t contentLength;
  // The start of the status line up to and including the blank before the status code, so
  // "HTTP/1.1 200 OK" gives "HTTP/1.1 " with its trailing blank.
  std::string httpVersion;
  bool overLoopback = false;  // read over a real socket as well
};

// Checks the fields GetHeaders filled on comp against row.
void ExpectFields(const HttpComp& comp, const HeaderRow& row, const std::string& over) {
  // The loop runs over the getters and not over row.found, so a field that was filled by mistake
  // fails too. The Proxy-Connection row lists Server alone, which makes a Connection of "close" an
  // error there.
  for (const auto& [header, value] : StringFields(comp)) {
    auto it = row.found.find(header);
    // A header that is present without a value differs from one that is absent: "Server:   " has
    // to give an empty string, while no Server line at all gives "Not Found".
    EXPECT_EQ(value, it == row.found.end() ? "Not Found" : it->second)
        << row.name << over << ": " << header;
  }
  EXPECT_EQ(comp.GetContentLength(), row.contentLength) << row.name << over;
  EXPECT_EQ(comp.GetHttpVersion(), row.httpVersion) << row.name << over;
}

TEST(GetHeaders, FillsEveryFieldFromTheHeaderBlock) {
  // The status line with its CR LF is 17 characters long, which is where the split row cuts this
  // text; change the line and that row no longer splits at a line end. The 120 is announced
  // without a body, as a reply to HEAD has none.
  const std::string single =
      "HTTP/1.1 200 OK\r\nDate: Tue, 22 Dec 2026 01:00:00 GMT\r\nContent-Length: 120\r\n\r\n";
  // The lower-case "date" shows that names match in any case. The 404 counts as a success here,
  // because GetHeaders reports the header block of an error reply like any other.
  const std::string every =
      "HTTP/1.0 404 Not Found\r\n"
      "date: d\r\nExpires: e\r\nAllow: GET, HEAD\r\nTransfer-Encoding: chunked\r\n"
      "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nUser-Agent: u\r\n"
      "Accept-Language: en\r\nAccept-Encoding: gzip\r\nContent-Type: text/html\r\n"
      "Server: nginx/1.22.1\r\nAuthorization: a\r\nPragma: no-cache\r\nContent-Length: 7\r\n"
      "Content-Language: de\r\nCache-Control: max-age=0\r\nReply-To: r@example.test\r\n"
      "Title: t\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\nMIME-Version: 1.0\r\n\r\n";
  // Content-Length: 7 is missing here on purpose; the row carries it as the number in
  // contentLength.
  const std::map<std::string, std::string> everyValue = {
      {"Date", "d"},
      {"Expires", "e"},
      {"Allow", "GET, HEAD"},
      {"Transfer-Encoding", "chunked"},
      {"Connection", "keep-alive"},
      {"Keep-Alive", "timeout=5"},
      {"User-Agent", "u"},
      {"Accept-Language", "en"},
      {"Accept-Encoding", "gzip"},
      {"Content-Type", "text/html"},
      {"Server", "nginx/1.22.1"},
      {"Authorization", "a"},
      {"Pragma", "no-cache"},
      {"Content-Language", "de"},
      {"Cache-Control", "max-age=0"},
      {"Reply-To", "r@example.test"},
      {"Title", "t"},
      {"Last-Modified", "Mon, 21 Dec 2026 10:00:00 GMT"},
      {"MIME-Version", "1.0"}};
  const HeaderRow rows[] = {
      {"status line, Date and Content-Length in one receive",
       Script().Send(single),
       {{"Date", "Tue, 22 Dec 2026 01:00:00 GMT"}},
       120,
       "HTTP/1.1 ",
       true},
      {"the same block split at a line end across two receives",
       Script().Send(single.substr(0, 17)).Send(single.substr(17), 50ms),
       {{"Date", "Tue, 22 Dec 2026 01:00:00 GMT"}},
       120,
       "HTTP/1.1 "},
      {"every header of the table, in the usual spelling, 404", Script().Send(every), everyValue, 7,
       "HTTP/1.0 "},
      {"a kept-open connection after the block ends the read at the empty line",
       Script().Send(single).ThenKeepOpen(10s),
       {{"Date", "Tue, 22 Dec 2026 01:00:00 GMT"}},
       120,
       "HTTP/1.1 ",
       true},
      {"Proxy-Connection does not fill Connection",
       Script().Send("HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nServer: s\r\n\r\n"),
       {{"Server", "s"}},
       0,
       "HTTP/1.1 "},
      {"values: no blank after the colon, only blanks, surrounding white space",
       Script().Send("HTTP/1.1 200 OK\r\nDate:Tue\r\nServer:   \r\nPragma: \t x y \t\r\n\r\n"),
       {{"Date", "Tue"}, {"Server", ""}, {"Pragma", "x y"}},
       0,
       "HTTP/1.1 "},
      {"the first matching line wins; lines after the empty line are not headers",
       Script().Send("HTTP/1.1 200 OK\r\nDate: first\r\nDATE: second\r\n\r\nServer: body\r\n"),
       {{"Date", "first"}},
       0,
       "HTTP/1.1 "},
      {"interim responses are skipped",
       Script().Send(
           "HTTP/1.1 100 Continue\r\nServer: interim\r\n\r\nHTTP/1.1 200 OK\r\nDate: d\r\n\r\n"),
       {{"Date", "d"}},
       0,
       "HTTP/1.1 "},
      {"a close after whole lines keeps what arrived",
       Script().Send("HTTP/1.1 200 OK\r\nDate: d\r\nServer: cut"),
       {{"Date", "d"}, {"Server", "cut"}},
       0,
       "HTTP/1.1 "},
      {"a first line cut off by the close is a line",
       Script().Send("HTTP/1.1 200 OK"),
       {},
       0,
       "HTTP/1.1 "},
      {"a lone CR ends a line together with the character after it",
       Script().Send("HTTP/1.1 200 OK\r\nDate: a\rXServer: b\r\n\r\n"),
       {{"Date", "a"}, {"Server", "b"}},
       0,
       "HTTP/1.1 "},
      {"LF alone ends a line",
       Script().Send("HTTP/1.1 200 OK\nDate: d\nContent-Length: 3\n\n"),
       {{"Date", "d"}},
       3,
       "HTTP/1.1 "},
      {"folded lines are unfolded before any field is read",
       Script().Send(
           "HTTP/1.1 200 OK\r\nDate: Tue,\r\n 22 Dec\r\n\t 2026 \r\nServer:\r\n\tnginx\r\n"
           "Content-Length:\r\n  120\r\nX-Note: a\r\n Pragma: inside X-Note\r\n\r\n"),
       {{"Date", "Tue, 22 Dec 2026"}, {"Server", "nginx"}},
       120,
       "HTTP/1.1 "},
      {"a folded line split from its field across receives",
       Script()
           .Send("HTTP/1.1 200 OK\r\nContent-Type: text/html;\r\n")
           .Send(" charset=utf-8\r\n\r\n", 30ms),
       {{"Content-Type", "text/html; charset=utf-8"}},
       0,
       "HTTP/1.1 "},
      {"empty lines before the status line are skipped",
       Script().Send("\r\n\nHTTP/1.1 200 OK\r\nDate: d\r\n\r\n"),
       {{"Date", "d"}},
       0,
       "HTTP/1.1 "},
  };
  // Every row on an in-memory connection, each piece of a script in receives of its own; two
  // over loopback as well.
  for (const HeaderRow& row : rows) {
    // comp comes first because the in-memory server is built on it; locals are destroyed in
    // reverse order, so comp outlives that server.
    HttpComp comp;
    test::ScriptedConnections server(comp, row.script);
    comp.PutPort(server.Port());
    // Seeded so that the empty text expected below proves that a success clears an earlier
    // failure.
    test::Peer(comp).ErrorText = "earlier";
    EXPECT_EQ(comp.GetHeaders("127.0.0.1", "", "", ""), 0) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), "") << row.name;
    ExpectFields(comp, row, "");
    // The socket is closed after a success too, even in the row whose server keeps the connection
    // open.
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
    // One connection, closed, that carried one HEAD and nothing after its header block.
    EXPECT_EQ(server.Connections(), 1u) << row.name;
    EXPECT_TRUE(server.AllClosed()) << row.name;
    EXPECT_EQ(server.RequestLine(), "HEAD / HTTP/1.1") << row.name;
    EXPECT_EQ(server.RequestBody(), "") << row.name;
  }
  for (const HeaderRow& row : rows) {
    if (!row.overLoopback) continue;
    // Here the server comes first, since comp needs the port it listens on.
    ScriptedServer server(row.script);
    HttpComp comp;
    comp.PutPort(server.Port());
    test::Peer(comp).ErrorText = "earlier";
    EXPECT_EQ(comp.GetHeaders("127.0.0.1", "", "", ""), 0) << row.name << " (loopback)";
    EXPECT_EQ(comp.GetShowErrorMessage(), "") << row.name << " (loopback)";
    ExpectFields(comp, row, " (loopback)");
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name << " (loopback)";
  }
}

// What counts is whether a status line can be told from the bytes: "HTTP" and then a close fails,
// while the test above accepts "HTTP/1.1 200 OK" cut off before its line end. A failed call leaves
// the fields of an earlier reply alone.
TEST(GetHeaders, FailsOnlyWhenNoCharacterArrived) {
  struct Row {
    const char* name;
    Script script;
    // Both the return value and the number in the error text: a close gives 5 and "Error code 5",
    // a reset 10054.
    int result;
  };
  const Row rows[] = {
      {"close without a byte", Script(), 5},
      {"reset without a byte", Script().ThenReset(), 10054},
      // Bytes that could still begin a status line tell nothing when the close cuts them off.
      {"close after \"H\"", Script().Send("H"), 5},
      {"close after \"HTTP\"", Script().Send("HTTP"), 5},
      {"close after empty lines alone", Script().Send("\r\n\r\n"), 5},
  };
  // Every row on an in-memory connection, and over loopback, where the close and the reset
  // are the kernel's.
  for (bool overLoopback : {false, true}) {
    const std::string over = overLoopback ? " (loopback)" : "";
    for (const Row& row : rows) {
      // One of the two servers is filled in for each run. This one stands before comp and the
      // in-memory one after it, because the latter is constructed with comp and has to be
      // destroyed first.
      std::optional<ScriptedServer> real;
      HttpComp comp;
      std::optional<test::ScriptedConnections> memory;
      if (overLoopback) {
        comp.PutPort(real.emplace(row.script).Port());
      } else {
        comp.PutPort(memory.emplace(comp, row.script).Port());
      }
      // Values from a supposed earlier reply. Were the fields reset before the reply is read, the
      // date would come back as something else and the length would no longer be 42.
      test::Peer(comp).Date = "earlier date";
      test::Peer(comp).ContentLength = 42;
      EXPECT_EQ(comp.GetHeaders("127.0.0.1", "", "", ""), row.result) << row.name << over;
      EXPECT_EQ(comp.GetShowErrorMessage(),
                "Failed to receive data the remote server, Error code " +
                    std::to_string(row.result) + " occured.")
          << row.name << over;
      EXPECT_EQ(comp.GetDate(), "earlier date") << row.name << over;
      EXPECT_EQ(comp.GetContentLength(), 42) << row.name << over;
      // Nothing was seeded here, so this shows that the cut-off "HTTP" is not stored as a version.
      EXPECT_EQ(comp.GetHttpVersion(), "") << row.name << over;
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name << over;
      if (memory) {
        EXPECT_EQ(memory->Connections(), 1u) << row.name;
        EXPECT_TRUE(memory->AllClosed()) << row.name;
        EXPECT_EQ(memory->RequestLine(), "HEAD / HTTP/1.1") << row.name;
      }
    }
  }
}

// The target comes from the path argument alone. Leading white space goes first, then the rest is
// encoded: " \t/a b/%zz?q=1#f" becomes "/a b/%zz?q=1#f" and then "/a%20b/%25zz?q=1%23f", where "?"
// and "=" stay as they are.
TEST(GetHeaders, SendsHeadForTheSourcePath) {
  struct Row {
    const char* name;
    std::string path;
    bool viaProxy;
    std::string target;  // {PORT} stands for the server's port
  };
  const Row rows[] = {
      {"an empty path names the root", "", false, "/"},
      {"a path that begins with /", "/dir/index.html", false, "/dir/index.html"},
      {"a / before a path without one", "dir/a.html", false, "/dir/a.html"},
      {"two leading slashes stay", "//dav/x", false, "//dav/x"},
      {"leading white space is stripped, the rest encoded", " \t/a b/%zz?q=1#f", false,
       "/a%20b/%25zz?q=1%23f"},
      {"a line break cannot add a header line", "/x\r\nX-Evil: 1", false, "/x%0D%0AX-Evil:%201"},
      {"absolute form through a proxy", "p/q.html", true, "http://127.0.0.1:{PORT}/p/q.html"},
      {"the root through a proxy", "", true, "http://127.0.0.1:{PORT}/"},
  };
  for (const Row& row : rows) {
    ScriptedServer server(Script().Send("HTTP/1.1 200 OK\r\nServer: s\r\n\r\n"));
    HttpComp comp;
    comp.PutPort(server.Port());
    // The same server plays the proxy, so {PORT} is right for the target and for the Host line
    // alike.
    if (row.viaProxy) comp.PutProxyDetails(server.Address());
    // The host argument carries a scheme and a path to show that neither reaches the request.
    EXPECT_EQ(comp.GetHeaders("http://127.0.0.1/host/path/dropped", row.path, "", ""), 0)
        << row.name;
    // The whole request is compared, so an extra header line or a second line made from the path
    // would fail. The port is known only at run time, hence the placeholder.
    EXPECT_EQ(server.Request(),
              test::WithPort("HEAD " + row.target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n",
                             server.Port()))
        << row.name;
  }
}

// One object serves all the calls, and its port and proxy settings carry over from one to the
// next, so the order of the steps matters.
TEST(GetHeaders, RequiresAHostAndReportsConnectFailures) {
  HttpComp comp;
  // White space alone counts as an empty host.
  EXPECT_EQ(comp.GetHeaders(" \t\r\n", "", "", ""), 39);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Host address cannot be empty.");
  comp.PutPort(test::RefusingPort());
  EXPECT_EQ(comp.GetHeaders("127.0.0.1", "", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 12 occured.");
  // Only "http://" and "HTTP://" are dropped: a scheme in mixed case stays, and its "Http:"
  // is a name with an empty port, refused before any connect.
  EXPECT_EQ(comp.GetHeaders("Http://127.0.0.1/", "", "", ""), 39);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Invalid input values.");
  // Set last, because the calls above must connect directly. The result is 12 either way; the text
  // alone tells which connection failed.
  comp.PutProxyDetails("127.0.0.1:" + std::to_string(test::RefusingPort()));
  EXPECT_EQ(comp.GetHeaders("example.test", "", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the proxy server, Error code 12 occured.");
}

// User-Agent and Accept-Encoding are request settings and reply fields in one. GetHeaders
// overwrites "Mine" with "bare" and "identity" with "Not Found", and neither leftover may be
// pasted into the next request, where it would stand as a line without a colon.
TEST(GetHeaders, ALaterDownloadOnTheSameObjectSendsAWellFormedRequest) {
  ScriptedServer headServer(
      Script().Send("HTTP/1.1 200 OK\r\nUser-Agent: bare\r\nContent-Length: 2\r\n\r\n"));
  test::TempDir dir;
  HttpComp comp;
  comp.PutUserAgent("Mine");
  comp.PutAcceptEncoding("identity");
  comp.PutPort(headServer.Port());
  ASSERT_EQ(comp.GetHeaders("127.0.0.1", "", "", ""), 0);
  EXPECT_EQ(comp.GetUserAgent(), "bare");
  EXPECT_EQ(comp.GetAcceptEncoding(), "Not Found");

  ScriptedServer getServer(Script().Send(test::HttpReply(200, {}, "ok")));
  comp.PutPort(getServer.Port());
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/page", dir.File("page"), "", ""), 0);
  // Host is the one header line expected: no trace of the two overwritten fields, nor of the
  // Connection line that the HEAD request carries.
  EXPECT_EQ(getServer.Request(), "GET /page HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(getServer.Port()) + "\r\n\r\n");
}

}  // namespace
}  // namespace tarnwick

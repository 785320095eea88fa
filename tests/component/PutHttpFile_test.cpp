// PutHttpFile: argument checks, the streamed upload, failures while reading or sending. Also
// the two tables that hold for every operation at once: the request bytes each operation
// sends (directly and through a proxy) and the result of each final status for PUT, POST and
// DELETE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "component/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::OneConnectionServer;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;
using test::WriteFile;

// ---- Request bytes of every operation.

struct RequestRow {
  const char* name;
  bool viaProxy;
  std::int32_t originPort;  // the Port set for proxy rows; direct rows use the server's port
  std::function<void(HttpComp&)> setUp;
  // Runs the operation; true when it reported success.
  std::function<bool(HttpComp&, const TempDir&)> call;
  std::string expected;  // {PORT} stands for the scripted server's port
};

std::function<bool(HttpComp&, const TempDir&)> Put(std::string host, std::string content,
                                                   std::string remote) {
  return [=](HttpComp& c, const TempDir& dir) {
    WriteFile(dir.File("local.bin"), content);
    return c.PutHttpFile(host, dir.File("local.bin"), remote, "", "") == 0;
  };
}
std::function<bool(HttpComp&, const TempDir&)> Post(std::string host, std::string data) {
  return [=](HttpComp& c, const TempDir& dir) {
    return c.PostHttpFile(host, "form.htm", dir.File("reply.txt"), data, "", "") == 0;
  };
}
std::function<bool(HttpComp&, const TempDir&)> Head(std::string host) {
  return [=](HttpComp& c, const TempDir&) { return c.GetHeaders(host, "/page.htm", "", "") == 0; };
}
std::function<bool(HttpComp&, const TempDir&)> Delete(std::string host, std::string path) {
  return [=](HttpComp& c, const TempDir&) { return c.DeleteFile(host, path, "", "") == 0; };
}
std::function<bool(HttpComp&, const TempDir&)> IntoVar(std::string host, std::string path) {
  return [=](HttpComp& c, const TempDir&) {
    return c.GetHttpFileIntoVar(host, path, "", "").has_value();
  };
}
std::function<bool(HttpComp&, const TempDir&)> IntoString(std::string host, std::string path) {
  return [=](HttpComp& c, const TempDir&) {
    return c.GetHttpFileIntoString(host, path, "", "").has_value();
  };
}

TEST(OperationRequests, EachOperationSendsItsRequestBytes) {
  auto none = [](HttpComp&) {};
  auto everyHeaderLine = [](HttpComp& c) {
    c.PutAuthorization("user:pw");
    c.PutAcceptLanguage("en");
    c.PutAcceptEncoding("identity");
    c.PutUserAgent("T");
  };
  const std::string putHead =
      " HTTP/1.1\r\nReferer: 127.0.0.1/ \r\nUser-Agent: HTTPPUT\r\nHost: 127.0.0.1\r\n";
  const RequestRow rows[] = {
      {"PUT: target encoded, host path dropped", false, 0, none,
       Put("http://127.0.0.1/ignored/part", "abc", "dir/a b.txt"),
       "PUT /dir/a%20b.txt" + putHead + "Content-Length: 3\r\n\r\nabc"},
      {"PUT: an empty local file", false, 0, none, Put("127.0.0.1", "", "e.txt"),
       "PUT /e.txt" + putHead + "Content-Length: 0\r\n\r\n"},
      {"PUT: a remote path that begins with / is sent as given", false, 0, none,
       Put("127.0.0.1", "z", "/dav/x"), "PUT /dav/x" + putHead + "Content-Length: 1\r\n\r\nz"},
      {"PUT: a remote path of two leading slashes is sent as given", false, 0, none,
       Put("127.0.0.1", "z", "//x"), "PUT //x" + putHead + "Content-Length: 1\r\n\r\nz"},
      {"PUT: the object's header settings stay out", false, 0,
       [&](HttpComp& c) {
         everyHeaderLine(c);
         c.PutHttpVersion("HTTP/1.0");
       },
       Put("127.0.0.1", "", "s.txt"), "PUT /s.txt" + putHead + "Content-Length: 0\r\n\r\n"},
      {"PUT through a proxy", true, 8080, none, Put("example.test", "abc", "up.txt"),
       "PUT http://example.test:8080/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
       "HTTPPUT\r\nHost: example.test\r\nContent-Length: 3\r\n\r\nabc"},
      {"PUT through a proxy, a remote path that begins with /", true, 80, none,
       Put("example.test", "abc", "/dav/up.txt"),
       "PUT http://example.test/dav/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
       "HTTPPUT\r\nHost: example.test\r\nContent-Length: 3\r\n\r\nabc"},
      {"POST: the source path as target, host path dropped", false, 0, none,
       Post("127.0.0.1/some/path", "hello"),
       "POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\nContent-Length: "
       "5\r\n\r\nhello"},
      {"POST: an empty SourceData", false, 0, none, Post("127.0.0.1", ""),
       "POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\nContent-Length: "
       "0\r\n\r\n"},
      {"POST through a proxy", true, 80, none, Post("example.test", "hello"),
       "POST http://example.test/form.htm HTTP/1.1\r\nHost: example.test:80\r\nConnection: "
       "Keep-Alive\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD: the source path as target, scheme and host path dropped", false, 0, none,
       Head("http://127.0.0.1/a/b"),
       "HEAD /page.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"HEAD through a proxy", true, 8080, none, Head("example.test"),
       "HEAD http://example.test:8080/page.htm HTTP/1.1\r\nHost: example.test:8080\r\nConnection: "
       "Keep-Alive\r\n\r\n"},
      {"DELETE: Host names port 80 whatever Port says", false, 0, none,
       Delete("127.0.0.1/x/y", "dir/f.txt"),
       "DELETE /dir/f.txt HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path that begins with / is sent as given", false, 0, none,
       Delete("127.0.0.1", "/dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path of blanks and a leading /", false, 0, none, Delete("127.0.0.1", "  /dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path names the root", false, 0, none, Delete("127.0.0.1", ""),
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path, a host text with //", false, 0, none,
       Delete("127.0.0.1//x", ""),
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE through a proxy with Port 8080", true, 8080, none, Delete("example.test", "f.txt"),
       "DELETE http://example.test:8080/f.txt HTTP/1.1\r\nHost: example.test:80\r\nConnection: "
       "Keep-Alive\r\n\r\n"},
      {"DELETE through a proxy, a path that begins with /", true, 80, none,
       Delete("example.test", "/dav/f.txt"),
       "DELETE http://example.test/dav/f.txt HTTP/1.1\r\nHost: example.test:80\r\nConnection: "
       "Keep-Alive\r\n\r\n"},
      {"IntoVar: no settings, HttpVersion empty", false, 0, none, IntoVar("127.0.0.1", "v b"),
       "GET /v%20b HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"IntoVar: HttpVersion set and every header line", false, 0,
       [&](HttpComp& c) {
         everyHeaderLine(c);
         c.PutHttpVersion("HTTP/1.0");
       },
       IntoVar("127.0.0.1", "/v"),
       "GET /v HTTP/1.0\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Basic "
       "dXNlcjpwdw==\r\nAccept-Language: en\r\nAccept-Encoding: identity\r\nUser-Agent: "
       "T\r\n\r\n"},
      {"IntoVar: Authorization alone, bare values left out", false, 0,
       [](HttpComp& c) {
         c.PutAuthorization("user:pw");
         c.UserAgent = "Not Found";
         c.HttpVersion = "HTTP/1.1 ";
       },
       IntoVar("127.0.0.1", "/v"),
       "GET /v HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Basic "
       "dXNlcjpwdw==\r\n\r\n"},
      {"IntoVar: path split off the host, backslash kept (encoded)", false, 0, none,
       IntoVar("http://127.0.0.1/dir\\f", ""),
       "GET /dir%5Cf HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"IntoVar through a proxy", true, 80, none, IntoVar("example.test", "v"),
       "GET http://example.test/v HTTP/1.1\r\nHost: example.test\r\n\r\n"},
      {"IntoVar through a proxy with Port 8080", true, 8080, none, IntoVar("example.test", "/v"),
       "GET http://example.test:8080/v HTTP/1.1\r\nHost: example.test:8080\r\n\r\n"},
      {"IntoString: path split off the host", false, 0, none, IntoString("127.0.0.1/s", ""),
       "GET /s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"IntoString through a proxy", true, 8080, none, IntoString("example.test", "s"),
       "GET http://example.test:8080/s HTTP/1.1\r\nHost: example.test\r\n\r\n"},
  };
  for (const RequestRow& row : rows) {
    // Kept open: no operation may wait for the server's close once the reply is complete.
    ScriptedServer server(Script().Send(HttpReply(200, {}, "ok")).ThenKeepOpen(10s));
    TempDir dir;
    HttpComp comp;
    if (row.viaProxy) {
      test::ThroughProxy(comp, server, row.originPort);
    } else {
      comp.PutPort(server.Port());
    }
    row.setUp(comp);
    EXPECT_TRUE(row.call(comp, dir)) << row.name << ": " << comp.GetShowErrorMessage();
    EXPECT_EQ(server.Request(), test::WithPort(row.expected, server.Port())) << row.name;
    EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;
  }
}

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

// ---- PutHttpFile itself.

TEST(PutHttpFile, RequiresHostRemotePathAndLocalNameBeforeAnyConnection) {
  ScriptedServer server(Script().Send(HttpReply(201, {}, "")));
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  struct Row {
    const char* name;
    std::string host;
    std::string local;
    std::string remote;
  };
  const Row rows[] = {
      {"empty host", "", dir.File("f"), "r"},
      {"host of blanks", " \t ", dir.File("f"), "r"},
      {"empty local name", "127.0.0.1", "", "r"},
      {"local name of blanks", "127.0.0.1", "   ", "r"},
      {"empty remote path", "127.0.0.1", dir.File("f"), ""},
  };
  for (const Row& row : rows) {
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PutHttpFile(row.host, row.local, row.remote, "", ""), 39) << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), "Some of the required input parameters not specified.")
        << row.name;
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(PutHttpFile, AMissingLocalFileFailsAfterTheConnectionWasOpenedAndClosed) {
  ScriptedServer server(Script().Send(HttpReply(201, {}, "")));
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  const std::string missing = dir.File("missing.bin");
  EXPECT_EQ(comp.PutHttpFile("127.0.0.1", missing, "r", "", ""), 40);
  EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to open the file specified(" + missing + ")");
  EXPECT_EQ(server.Request(), "");  // the connection ended without a byte sent
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.Path(), "r", "", ""), 40) << "a folder";
}

TEST(PutHttpFile, ConnectFailuresCarryTheMappedCode) {
  const std::uint16_t refusing = test::RefusingPort();
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  HttpComp comp;
  comp.PutPort(refusing);
  EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("f"), "r", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the remote server, Error code 12 occured.");
  comp.PutProxyDetails("127.0.0.1:" + std::to_string(refusing));
  EXPECT_EQ(comp.PutHttpFile("example.test", dir.File("f"), "r", "", ""), 12);
  EXPECT_EQ(comp.GetShowErrorMessage(),
            "Failed to connect to the proxy server, Error code 12 occured.");
}

TEST(PutHttpFile, ASocketThatCannotBeCreatedReportsItsNumber) {
  auto childRun = [] {
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    HttpComp comp;
    int result = comp.PutHttpFile("127.0.0.1", "/etc/hostname", "r", "", "");
    bool ok = result == 10024 &&
              comp.GetShowErrorMessage() == "Failed to create socket,Error code 10024 occured.";
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(childRun(), testing::ExitedWithCode(0), "");
}

TEST(PutHttpFile, ALargeFileArrivesByteForByte) {
  const std::size_t size = 50u << 20;
  const std::string content = test::PatternBytes(size);
  TempDir dir;
  WriteFile(dir.File("big.bin"), content);
  ScriptedServer server(Script().Send(HttpReply(201, {}, "")).ThenKeepOpen(10s));
  HttpComp comp;
  comp.PutPort(server.Port());
  EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("big.bin"), "big.bin", "", ""), 0);
  const std::string head =
      "PUT /big.bin HTTP/1.1\r\nReferer: 127.0.0.1/ \r\nUser-Agent: HTTPPUT\r\nHost: "
      "127.0.0.1\r\nContent-Length: " +
      std::to_string(size) + "\r\n\r\n";
  const std::string request = server.Request();
  ASSERT_EQ(request.size(), head.size() + size);
  EXPECT_EQ(request.substr(0, head.size()), head);
  EXPECT_TRUE(request.compare(head.size(), size, content) == 0) << "the body differs";
}

// A file that changes its size during the upload never reaches the server as a complete
// request: the upload fails and the body stays short of its announced length.
TEST(PutHttpFile, AFileThatChangesItsSizeWhileSentFails) {
  const std::size_t size = 64u << 20;  // far more than the socket buffers take at once
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Row rows[] = {
      {"file truncated",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
      {"file grown",
       [](const std::string& path) {
         int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       }},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string path = dir.File("changing.bin");
    WriteFile(path, std::string(size, 'c'));
    std::atomic<std::size_t> received{0};
    std::string head;
    {
      OneConnectionServer server([&](int fd) {
        if (!OneConnectionServer::ReadHeader(fd, head)) return;
        row.change(path);
        // A body that arrives whole gets an answer, so that a client sending it does not
        // wait for the server forever.
        std::size_t body = head.size() - (head.find("\r\n\r\n") + 4);
        received = head.size() + OneConnectionServer::Drain(fd, size - body);
        if (received == head.size() + size - body) {
          OneConnectionServer::SendText(fd, HttpReply(201, {}, ""));
        }
      });
      HttpComp comp;
      comp.PutPort(server.Port());
      EXPECT_EQ(comp.PutHttpFile("127.0.0.1", path, "c.bin", "", ""), 40) << row.name;
      EXPECT_EQ(comp.GetShowErrorMessage(), "Failed to read the file specified(" + path + ")")
          << row.name;
      EXPECT_FALSE(comp.Socket.IsOpen()) << row.name;
    }
    std::size_t headerEnd = head.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << row.name;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos)
        << row.name;
    EXPECT_LT(received.load(), headerEnd + 4 + size) << row.name;
  }
}

TEST(PutHttpFile, AServerThatAnswersAndClosesMidUploadIsHeard) {
  TempDir dir;
  WriteFile(dir.File("big.bin"), std::string(64u << 20, 'b'));
  struct Row {
    const char* name;
    std::string answer;  // sent after the request header; then the server closes
    int result;
    std::string text;
  };
  const Row rows[] = {
      {"413 before closing", HttpReply(413, {"Connection: close"}, ""), 29,
       "Failed to send request to the remote webserver"},
      {"an unlisted status before closing", HttpReply(429, {"Connection: close"}, ""), 429,
       "The web server answered with status 429."},
      {"a success status cannot hide the broken upload", HttpReply(200, {"Connection: close"}, ""),
       10054, "Failed to send request to the remote webserver"},
      {"closing without an answer", "", 10054, "Failed to send request to the remote webserver"},
  };
  for (const Row& row : rows) {
    OneConnectionServer server([&](int fd) {
      std::string head;
      if (!OneConnectionServer::ReadHeader(fd, head)) return;
      OneConnectionServer::SendText(fd, row.answer);
      // Closing with unread data resets the connection: the client's send fails.
    });
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("big.bin"), "b.bin", "", ""), row.result)
        << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

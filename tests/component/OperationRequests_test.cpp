// The request bytes every operation sends, directly and through a proxy, in one table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
      " HTTP/1.1\r\nReferer: 127.0.0.1/ \r\nUser-Agent: HTTPPUT\r\nHost: 127.0.0.1:{PORT}\r\n";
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
       "HTTPPUT\r\nHost: example.test:8080\r\nContent-Length: 3\r\n\r\nabc"},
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
       "POST http://example.test/form.htm HTTP/1.1\r\nHost: example.test\r\nConnection: "
       "Keep-Alive\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD: the source path as target, scheme and host path dropped", false, 0, none,
       Head("http://127.0.0.1/a/b"),
       "HEAD /page.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"HEAD through a proxy", true, 8080, none, Head("example.test"),
       "HEAD http://example.test:8080/page.htm HTTP/1.1\r\nHost: example.test:8080\r\nConnection: "
       "Keep-Alive\r\n\r\n"},
      {"DELETE: Host names the port", false, 0, none,
       Delete("127.0.0.1/x/y", "dir/f.txt"),
       "DELETE /dir/f.txt HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path that begins with / is sent as given", false, 0, none,
       Delete("127.0.0.1", "/dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path of blanks and a leading /", false, 0, none, Delete("127.0.0.1", "  /dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path names the root", false, 0, none, Delete("127.0.0.1", ""),
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path, a host text with //", false, 0, none,
       Delete("127.0.0.1//x", ""),
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE through a proxy with Port 8080", true, 8080, none, Delete("example.test", "f.txt"),
       "DELETE http://example.test:8080/f.txt HTTP/1.1\r\nHost: example.test:8080\r\nConnection: "
       "Keep-Alive\r\n\r\n"},
      {"DELETE through a proxy, a path that begins with /", true, 80, none,
       Delete("example.test", "/dav/f.txt"),
       "DELETE http://example.test/dav/f.txt HTTP/1.1\r\nHost: example.test\r\nConnection: "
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
       "GET /s HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n"},
      {"IntoString through a proxy", true, 8080, none, IntoString("example.test", "s"),
       "GET http://example.test:8080/s HTTP/1.1\r\nHost: example.test:8080\r\n\r\n"},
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

}  // namespace
}  // namespace tarnwick

// The request bytes every operation sends, directly and through a proxy, in one table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
  auto credentialsOnly = [](HttpComp& c) { c.PutAuthorization("user:pw"); };
  const std::string credentials = "Authorization: Basic dXNlcjpwdw==\r\n";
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
      // The stored credentials go to the server of every operation; the other header settings
      // stay out of PUT, POST, HEAD and DELETE.
      {"PUT: the credentials go, the other header settings stay out", false, 0,
       [&](HttpComp& c) {
         everyHeaderLine(c);
         c.PutHttpVersion("HTTP/1.0");
       },
       Put("127.0.0.1", "", "s.txt"),
       "PUT /s.txt" + putHead + credentials + "Content-Length: 0\r\n\r\n"},
      {"PUT through a proxy, the credentials after the Host line", true, 8080, credentialsOnly,
       Put("example.test", "abc", "up.txt"),
       "PUT http://example.test:8080/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
       "HTTPPUT\r\nHost: example.test:8080\r\n" +
           credentials + "Content-Length: 3\r\n\r\nabc"},
      {"PUT: a bare Authorization value is not sent", false, 0,
       [](HttpComp& c) { test::Peer(c).Authorization = "Not Found"; },
       Put("127.0.0.1", "", "s.txt"), "PUT /s.txt" + putHead + "Content-Length: 0\r\n\r\n"},
      {"POST: the credentials go, the other header settings stay out", false, 0, everyHeaderLine,
       Post("127.0.0.1", "hello"),
       "POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + credentials +
           "Connection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello"},
      {"HEAD: the credentials go, the other header settings stay out", false, 0, everyHeaderLine,
       Head("127.0.0.1"),
       "HEAD /page.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + credentials +
           "Connection: Keep-Alive\r\n\r\n"},
      {"DELETE: the credentials go, the other header settings stay out", false, 0, everyHeaderLine,
       Delete("127.0.0.1", "f.txt"),
       "DELETE /f.txt HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + credentials +
           "Connection: Keep-Alive\r\n\r\n"},
      {"DELETE through a proxy, the credentials after the Host line", true, 80, credentialsOnly,
       Delete("example.test", "f.txt"),
       "DELETE http://example.test/f.txt HTTP/1.1\r\nHost: example.test\r\n" + credentials +
           "Connection: Keep-Alive\r\n\r\n"},
      {"PUT through a proxy", true, 8080, none, Put("example.test", "abc", "up.txt"),
       "PUT http://example.test:8080/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
       "HTTPPUT\r\nHost: example.test:8080\r\nContent-Length: 3\r\n\r\nabc"},
      {"PUT through a proxy, a remote path that begins with /", true, 80, none,
       Put("example.test", "abc", "/dav/up.txt"),
       "PUT http://example.test/dav/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
       "HTTPPUT\r\nHost: example.test\r\nContent-Length: 3\r\n\r\nabc"},
      {"POST: the source path as target, host path dropped", false, 0, none,
       Post("127.0.0.1/some/path", "hello"),
       "POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: "
       "Keep-Alive\r\nContent-Length: "
       "5\r\n\r\nhello"},
      {"POST: an empty SourceData", false, 0, none, Post("127.0.0.1", ""),
       "POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: "
       "Keep-Alive\r\nContent-Length: "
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
      {"DELETE: Host names the port", false, 0, none, Delete("127.0.0.1/x/y", "dir/f.txt"),
       "DELETE /dir/f.txt HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path that begins with / is sent as given", false, 0, none,
       Delete("127.0.0.1", "/dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: a path of blanks and a leading /", false, 0, none, Delete("127.0.0.1", "  /dav/x"),
       "DELETE /dav/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path names the root", false, 0, none, Delete("127.0.0.1", ""),
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: Keep-Alive\r\n\r\n"},
      {"DELETE: an empty path, a host text with //", false, 0, none, Delete("127.0.0.1//x", ""),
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
         test::Peer(c).UserAgent = "Not Found";
         test::Peer(c).HttpVersion = "HTTP/1.1 ";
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
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
  }
}

// ---- Proxy credentials: a line of their own right after the Host line of every request that
// goes to a proxy, and of no other.

// The in-memory server's answer to each request: /moved sends a download on to localhost (the
// same in-memory server), /page.htm is a page with one image, anything else a short text.
Script AnswerTo(const std::string& request) {
  const std::string line = request.substr(0, request.find("\r\n"));
  if (line.find("/moved ") != std::string::npos) {
    return Script()
        .Send(HttpReply(302, {"Location: http://localhost:18080/next"}, "moved"))
        .ThenKeepOpen(10s);
  }
  if (line.find("/page.htm ") != std::string::npos) {
    return Script().Send(HttpReply(200, {}, "<p><img src=\"a.gif\"></p>")).ThenKeepOpen(10s);
  }
  return Script().Send(HttpReply(200, {}, "ok")).ThenKeepOpen(10s);
}

// Runs one operation on host with the proxy credentials user and password; true when it
// reported success.
using CredentialCall = std::function<bool(HttpComp&, const TempDir&, const std::string& host,
                                          const std::string& user, const std::string& password)>;

struct CredentialRow {
  const char* name;
  CredentialCall call;
  // The request of each connection the call makes through the proxy to example.test with
  // Port 8080; {AUTH} is where the credentials line goes.
  std::vector<std::string> proxied;
  // The same call on direct connections to the in-memory server at 127.0.0.1: never a
  // credentials line.
  std::vector<std::string> direct;
};

// The proxy credentials a call is given and the line they make.
struct CredentialCase {
  const char* name;
  std::string user;
  std::string password;
  std::string line;  // what {AUTH} stands for through the proxy
};

// text with every "{AUTH}" replaced by line.
std::string WithAuth(std::string text, const std::string& line) {
  const std::string mark = "{AUTH}";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), line);
    at += line.size();
  }
  return text;
}

TEST(OperationRequests, ProxyCredentialsFollowTheHostLineOfEveryRequestToTheProxy) {
  const CredentialCall getFile = [](HttpComp& c, const TempDir& dir, const std::string& host,
                                    const std::string& user, const std::string& password) {
    return c.GetHttpFile(host, "/file.txt", dir.File("out.txt"), user, password) == 0;
  };
  const CredentialCall mirror = [](HttpComp& c, const TempDir& dir, const std::string& host,
                                   const std::string& user, const std::string& password) {
    c.PutMakeOffLine(1);
    return c.GetHttpFile(host, "/page.htm", dir.File("page.htm"), user, password) == 0 &&
           c.GetShowErrorMessage().empty();
  };
  const CredentialCall getMoved = [](HttpComp& c, const TempDir& dir, const std::string& host,
                                     const std::string& user, const std::string& password) {
    return c.GetHttpFile(host, "/moved", dir.File("out.txt"), user, password) == 0;
  };
  const CredentialCall intoString = [](HttpComp& c, const TempDir&, const std::string& host,
                                       const std::string& user, const std::string& password) {
    return c.GetHttpFileIntoString(host, "s", user, password) == std::optional<std::string>("ok");
  };
  const CredentialCall intoVar = [](HttpComp& c, const TempDir&, const std::string& host,
                                    const std::string& user, const std::string& password) {
    c.PutAuthorization("user:pw");
    c.PutAcceptLanguage("en");
    c.PutUserAgent("T");
    return c.GetHttpFileIntoVar(host, "/v", user, password).has_value();
  };
  const CredentialCall intoVarMoved = [](HttpComp& c, const TempDir&, const std::string& host,
                                         const std::string& user, const std::string& password) {
    return c.GetHttpFileIntoVar(host, "/moved", user, password).has_value();
  };
  const CredentialCall put = [](HttpComp& c, const TempDir& dir, const std::string& host,
                                const std::string& user, const std::string& password) {
    WriteFile(dir.File("local.bin"), "abc");
    return c.PutHttpFile(host, dir.File("local.bin"), "up.txt", user, password) == 0;
  };
  const CredentialCall post = [](HttpComp& c, const TempDir& dir, const std::string& host,
                                 const std::string& user, const std::string& password) {
    return c.PostHttpFile(host, "form.htm", dir.File("reply.txt"), "hello", user, password) == 0;
  };
  const CredentialCall head = [](HttpComp& c, const TempDir&, const std::string& host,
                                 const std::string& user, const std::string& password) {
    return c.GetHeaders(host, "/h.htm", user, password) == 0;
  };
  const CredentialCall del = [](HttpComp& c, const TempDir&, const std::string& host,
                                const std::string& user, const std::string& password) {
    return c.DeleteFile(host, "f.txt", user, password) == 0;
  };
  const std::string proxiedGet = " HTTP/1.1\r\nHost: example.test:8080\r\n{AUTH}\r\n";
  const std::string directGet = " HTTP/1.1\r\nHost: 127.0.0.1:18080\r\n\r\n";
  const std::string toLocalhost = " HTTP/1.1\r\nHost: localhost:18080\r\n";
  const CredentialRow rows[] = {
      {"GetHttpFile", getFile,
       {"GET http://example.test:8080/file.txt" + proxiedGet},
       {"GET /file.txt" + directGet}},
      {"GetHttpFile, the image its mirror fetches", mirror,
       {"GET http://example.test:8080/page.htm" + proxiedGet,
        "GET http://example.test:8080/a.gif" + proxiedGet},
       {"GET /page.htm" + directGet, "GET /a.gif" + directGet}},
      {"GetHttpFile, the hop of a redirect", getMoved,
       {"GET http://example.test:8080/moved" + proxiedGet,
        "GET http://localhost:18080/next" + toLocalhost + "{AUTH}\r\n"},
       {"GET /moved" + directGet, "GET /next" + toLocalhost + "\r\n"}},
      {"GetHttpFileIntoString", intoString,
       {"GET http://example.test:8080/s" + proxiedGet},
       {"GET /s" + directGet}},
      {"GetHttpFileIntoVar, ahead of the stored header lines", intoVar,
       {"GET http://example.test:8080/v HTTP/1.1\r\nHost: example.test:8080\r\n{AUTH}"
        "Authorization: Basic dXNlcjpwdw==\r\nAccept-Language: en\r\nUser-Agent: T\r\n\r\n"},
       {"GET /v HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nAuthorization: Basic "
        "dXNlcjpwdw==\r\nAccept-Language: en\r\nUser-Agent: T\r\n\r\n"}},
      {"GetHttpFileIntoVar, the hop of a redirect", intoVarMoved,
       {"GET http://example.test:8080/moved" + proxiedGet,
        "GET http://localhost:18080/next" + toLocalhost + "{AUTH}\r\n"},
       {"GET /moved" + directGet, "GET /next" + toLocalhost + "\r\n"}},
      {"PutHttpFile", put,
       {"PUT http://example.test:8080/up.txt HTTP/1.1\r\nReferer: example.test/ \r\nUser-Agent: "
        "HTTPPUT\r\nHost: example.test:8080\r\n{AUTH}Content-Length: 3\r\n\r\nabc"},
       {"PUT /up.txt HTTP/1.1\r\nReferer: 127.0.0.1/ \r\nUser-Agent: HTTPPUT\r\nHost: "
        "127.0.0.1:18080\r\nContent-Length: 3\r\n\r\nabc"}},
      {"PostHttpFile", post,
       {"POST http://example.test:8080/form.htm HTTP/1.1\r\nHost: example.test:8080\r\n{AUTH}"
        "Connection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello"},
       {"POST /form.htm HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nConnection: "
        "Keep-Alive\r\nContent-Length: 5\r\n\r\nhello"}},
      {"GetHeaders", head,
       {"HEAD http://example.test:8080/h.htm HTTP/1.1\r\nHost: example.test:8080\r\n{AUTH}"
        "Connection: Keep-Alive\r\n\r\n"},
       {"HEAD /h.htm HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nConnection: Keep-Alive\r\n\r\n"}},
      {"DeleteFile", del,
       {"DELETE http://example.test:8080/f.txt HTTP/1.1\r\nHost: example.test:8080\r\n{AUTH}"
        "Connection: Keep-Alive\r\n\r\n"},
       {"DELETE /f.txt HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nConnection: Keep-Alive\r\n\r\n"}},
  };
  const CredentialCase cases[] = {
      {"no credentials", "", "", ""},
      {"a user and a password", "alice", "s3cret",
       "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
      {"an empty password", "alice", "", "Proxy-Authorization: Basic YWxpY2U6\r\n"},
      {"a password without a user name", "", "s3cret", ""},
      // Line breaks in either text are encoded with the rest: they start no line of their own.
      {"line breaks in the user name and the password", "a\r\nX-Injected: 1",
       "p\r\n\r\nGET /evil HTTP/1.1",
       "Proxy-Authorization: Basic YQ0KWC1JbmplY3RlZDogMTpwDQoNCkdFVCAvZXZpbCBIVFRQLzEuMQ==\r\n"},
  };
  for (const CredentialRow& row : rows) {
    for (const CredentialCase& credentials : cases) {
      for (const bool viaProxy : {true, false}) {
        const std::string name = std::string(row.name) + ", " + credentials.name +
                                 (viaProxy ? ", through the proxy" : ", direct");
        TempDir dir;
        HttpComp comp;
        test::ScriptedConnections server(comp, AnswerTo);
        if (viaProxy) {
          comp.PutProxyDetails(server.Address());
          comp.PutPort(8080);
        } else {
          comp.PutPort(server.Port());
        }
        const std::string host = viaProxy ? "example.test" : "127.0.0.1";
        EXPECT_TRUE(row.call(comp, dir, host, credentials.user, credentials.password))
            << name << ": " << comp.GetShowErrorMessage();
        std::vector<std::string> expected;
        for (const std::string& request : viaProxy ? row.proxied : row.direct) {
          expected.push_back(WithAuth(request, credentials.line));
        }
        EXPECT_EQ(server.Requests(), expected) << name;
        for (const std::string& sent : server.Requests()) {
          EXPECT_EQ(sent.find("\r\nX-Injected"), std::string::npos) << name;
          EXPECT_EQ(sent.find("GET /evil"), std::string::npos) << name;
        }
        for (const ConnectTarget& target : server.Targets()) {
          EXPECT_EQ(target.viaProxy, viaProxy) << name;
        }
        EXPECT_TRUE(server.AllClosed()) << name;
      }
    }
  }
}

TEST(OperationRequests, GetHttpFileTakesItsProxyCredentialsWithoutLeadingWhiteSpace) {
  struct Row {
    const char* name;
    std::string user;
    std::string password;
    std::string line;
  };
  const Row rows[] = {
      {"blanks and tabs before both", " \talice", "  s3cret",
       "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
      {"white space after them stays", "alice ", "s3cret\t",
       "Proxy-Authorization: Basic YWxpY2UgOnMzY3JldAk=\r\n"},
      {"a user name of white space only is none", " \r\n", "s3cret", ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    HttpComp comp;
    test::ScriptedConnections server(comp, AnswerTo);
    comp.PutProxyDetails(server.Address());
    comp.PutMakeOffLine(1);
    EXPECT_EQ(comp.GetHttpFile("example.test", "/page.htm", dir.File("page.htm"), row.user,
                               row.password),
              0)
        << row.name << ": " << comp.GetShowErrorMessage();
    // The page and the image its mirror fetches carry the same line.
    const std::string get = " HTTP/1.1\r\nHost: example.test\r\n" + row.line + "\r\n";
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET http://example.test/page.htm" + get,
                                                           "GET http://example.test/a.gif" + get}))
        << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

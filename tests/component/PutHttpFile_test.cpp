// PutHttpFile: argument checks, the streamed upload, failures while reading or sending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::OneConnectionServer;
using test::Script;
using test::ScriptedServer;
using test::TempDir;
using test::WriteFile;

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
    HttpComp comp;
    // The undefined-behaviour sanitizer checks an object's dynamic type with the help of a
    // pipe and caches what it checked: check the socket's while descriptors are still free.
    test::Peer(comp).Socket.Close();
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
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
      "127.0.0.1:" + std::to_string(server.Port()) + "\r\nContent-Length: " +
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
      EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name;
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
       "The web server answered with status 413."},
      {"404 before closing", HttpReply(404, {"Connection: close"}, "<p>no</p>"), 20,
       "The web server answered with status 404."},
      {"an unlisted status before closing", HttpReply(429, {"Connection: close"}, ""), 429,
       "The web server answered with status 429."},
      {"a success status cannot hide the broken upload", HttpReply(200, {"Connection: close"}, ""),
       10054, "Failed to send request to the remote webserver"},
      {"closing without an answer", "", 10054, "Failed to send request to the remote webserver"},
  };
  // Over loopback, where closing with unread data resets the connection and the client's
  // send fails once the socket buffers are full.
  for (const Row& row : rows) {
    OneConnectionServer server([&](int fd) {
      std::string head;
      if (!OneConnectionServer::ReadHeader(fd, head)) return;
      OneConnectionServer::SendText(fd, row.answer);
    });
    HttpComp comp;
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("big.bin"), "b.bin", "", ""), row.result)
        << row.name;
    EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name;
  }
  // On an in-memory connection whose sends fail with the reset right after the header block:
  // the same results, one connection, closed, that took the header block and no body byte.
  for (const Row& row : rows) {
    HttpComp comp;
    test::ScriptedConnections server(comp, Script().Send(row.answer));
    server.FailSendsAfterHeader(net::kWsaEconnreset);
    comp.PutPort(server.Port());
    EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("big.bin"), "b.bin", "", ""), row.result)
        << row.name << " (memory)";
    EXPECT_EQ(comp.GetShowErrorMessage(), row.text) << row.name << " (memory)";
    EXPECT_FALSE(test::Peer(comp).Socket.IsOpen()) << row.name << " (memory)";
    EXPECT_EQ(server.Connections(), 1u) << row.name << " (memory)";
    EXPECT_TRUE(server.AllClosed()) << row.name << " (memory)";
    EXPECT_EQ(server.RequestLine(), "PUT /b.bin HTTP/1.1") << row.name << " (memory)";
    EXPECT_EQ(server.RequestBody(), "") << row.name << " (memory)";
  }
}

}  // namespace
}  // namespace tarnwick

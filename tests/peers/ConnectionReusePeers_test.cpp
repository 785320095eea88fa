// The object's kept-alive connections against nginx (keep-alive on): nginx logs the serial
// number of the connection each request came on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/http/Download.h"
#include "component/operations/HttpComp.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/Peers.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick::test {
namespace {

// The connections of nginx's log lines, and how many lines it holds; waits (up to 5 s) until
// it holds lines lines.
std::set<std::string> LoggedConnections(const NginxPeer& nginx, std::size_t lines,
                                        std::size_t& logged) {
  std::set<std::string> connections;
  for (int attempt = 0; attempt < 100; ++attempt) {
    connections.clear();
    logged = 0;
    std::istringstream log(nginx.ConnectionLog());
    for (std::string line; std::getline(log, line);) {
      connections.insert(line.substr(0, line.find(' ')));
      ++logged;
    }
    if (logged >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return connections;
}

// nginx over a docroot of its own that logs its connections, and an object whose Port is
// nginx's.
struct LoggingNginx {
  TempDir docroot;
  TempDir out;
  NginxPeer nginx{docroot.Path()};
  HttpComp comp;

  // Starts nginx (closing idle connections after keepaliveSeconds when not 0).
  bool Start(int keepaliveSeconds = 0) {
    nginx.LogConnections();
    if (keepaliveSeconds > 0) nginx.SetKeepaliveTimeout(keepaliveSeconds);
    if (!nginx.Start()) return false;
    comp.PutPort(nginx.Port());
    return true;
  }

  // Starts nginx over TLS with a server certificate of a test authority made in out; the
  // object trusts that authority. Fills error when it fails.
  bool StartTls(std::string& error) {
    if (!certificates.Make(out.Path(), error)) return false;
    nginx.SetTls(certificates.server.certificate, certificates.server.key);
    comp.PutCertificateAuthorityFile(certificates.authorityFile);
    if (Start()) return true;
    error = nginx.Error();
    return false;
  }
  TestCertificates certificates;
};

TEST(ConnectionReusePeers, HundredDownloadsOnOneObjectUseOneConnection) {
  LoggingNginx served;
  const std::string small(1024, 'x');
  WriteFile(served.docroot.File("small.txt"), small);
  ASSERT_TRUE(served.Start()) << served.nginx.Error();
  HttpComp& comp = served.comp;
  const TempDir& out = served.out;
  const NginxPeer& nginx = served.nginx;
  for (int i = 0; i < 100; ++i) {
    switch (i % 4) {
      case 0:
        ASSERT_EQ(comp.GetHttpFileIntoString("127.0.0.1", "/small.txt", "", ""), small) << i;
        break;
      case 1:
        ASSERT_EQ(comp.GetHttpFileIntoVar("127.0.0.1", "/small.txt", "", "")->Size(), 1024u)
            << i;
        break;
      case 2:
        ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/small.txt", out.File("s.txt"), "", ""), 0)
            << i << comp.GetShowErrorMessage();
        break;
      case 3:
        ASSERT_EQ(comp.GetHeaders("127.0.0.1", "/small.txt", "", ""), 0) << i;
        break;
    }
  }
  std::size_t logged = 0;
  const std::set<std::string> connections = LoggedConnections(nginx, 100, logged);
  EXPECT_EQ(logged, 100u);
  EXPECT_EQ(connections.size(), 1u) << nginx.ConnectionLog();
}

// A mirror of a page with 20 images over one connection (MirrorConnections 1) fetches the page
// and every image on that one kept-alive connection.
TEST(ConnectionReusePeers, AMirrorFetchesItsPageAndImagesOnOneConnection) {
  LoggingNginx served;
  const TempDir& docroot = served.docroot;
  std::string page = "<html><body>";
  for (int i = 0; i < 20; ++i) {
    const std::string name = "i" + std::to_string(i) + ".gif";
    WriteFile(docroot.File(name), "GIF89a" + std::to_string(i));
    page += "<img src=\"" + name + "\">";
  }
  page += "</body></html>";
  WriteFile(docroot.File("page.htm"), page);
  ASSERT_TRUE(served.Start()) << served.nginx.Error();
  HttpComp& comp = served.comp;
  const NginxPeer& nginx = served.nginx;
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(1);
  const TempDir& out = served.out;
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/page.htm", out.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  std::size_t logged = 0;
  const std::set<std::string> connections = LoggedConnections(nginx, 21, logged);
  EXPECT_EQ(logged, 21u) << nginx.ConnectionLog();
  EXPECT_EQ(connections.size(), 1u) << nginx.ConnectionLog();
}

// nginx closes a connection idle for 1 s: the next call of each kind costs a new connection
// and nothing else.
TEST(ConnectionReusePeers, AnIdleConnectionNginxClosedCostsTheNextCallANewConnectionOnly) {
  LoggingNginx served;
  WriteFile(served.docroot.File("small.txt"), "small");
  const TempDir& local = served.out;
  WriteFile(local.File("up.txt"), "upload");
  ASSERT_TRUE(served.Start(1)) << served.nginx.Error();
  HttpComp& comp = served.comp;
  const NginxPeer& nginx = served.nginx;
  ASSERT_TRUE(comp.GetHttpFileIntoString("127.0.0.1", "/small.txt", "", "").has_value());
  struct Row {
    const char* name;
    std::function<bool()> call;
  };
  const Row rows[] = {
      {"GET", [&] { return comp.GetHttpFileIntoString("127.0.0.1", "/small.txt", "", "") ==
                           std::optional<std::string>("small"); }},
      {"HEAD", [&] { return comp.GetHeaders("127.0.0.1", "/small.txt", "", "") == 0; }},
      {"PUT",
       [&] { return comp.PutHttpFile("127.0.0.1", local.File("up.txt"), "/dav/up.txt", "", "") == 0; }},
      {"DELETE", [&] { return comp.DeleteFile("127.0.0.1", "/dav/up.txt", "", "") == 0; }},
  };
  for (const Row& row : rows) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_TRUE(row.call()) << row.name << ": " << comp.GetShowErrorMessage();
  }
  std::size_t logged = 0;
  const std::set<std::string> connections = LoggedConnections(nginx, 5, logged);
  EXPECT_EQ(logged, 5u) << nginx.ConnectionLog();
  EXPECT_EQ(connections.size(), 5u) << nginx.ConnectionLog();
}

// Over TLS the object keeps its connection too, and a new connection to the same server
// resumes the session of the last one instead of a full handshake.
TEST(ConnectionReusePeers, ANewTlsConnectionResumesTheSessionOfTheLastOne) {
  LoggingNginx served;
  WriteFile(served.docroot.File("small.txt"), "small");
  std::string error;
  ASSERT_TRUE(served.StartTls(error)) << error;
  HttpComp& comp = served.comp;
  const std::string origin = "https://localhost:" + std::to_string(served.nginx.Port());
  for (int call = 0; call < 3; ++call) {
    // The second call goes on the kept connection; the third on a new one.
    if (call == 2) comp.ConnectionPool().CloseAll();
    ASSERT_EQ(comp.GetHttpFileIntoString(origin, "/small.txt", "", ""),
              std::optional<std::string>("small"))
        << call << ": " << comp.GetShowErrorMessage();
  }
  std::size_t logged = 0;
  const std::set<std::string> connections = LoggedConnections(served.nginx, 3, logged);
  EXPECT_EQ(connections.size(), 2u) << served.nginx.ConnectionLog();
  std::istringstream log(served.nginx.ConnectionLog());
  std::vector<std::string> reused;
  for (std::string line; std::getline(log, line);) reused.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(reused, (std::vector<std::string>{".", ".", "r"})) << served.nginx.ConnectionLog();
}

// Downloads on several threads share one pool over TLS: each new connection offers the session
// the pool keeps while other threads replace it with their own. The session offered stays the
// connection's own reference (under the address sanitizer a freed one fails this test).
TEST(ConnectionReusePeers, NewTlsConnectionsOnSeveralThreadsOfferSessionsOthersReplace) {
  LoggingNginx served;
  WriteFile(served.docroot.File("small.txt"), "small");
  std::string error;
  ASSERT_TRUE(served.StartTls(error)) << error;
  DownloadSettings settings;
  settings.connection.port = served.nginx.Port();
  settings.connection.certificateAuthorityFile = served.certificates.authorityFile;
  NormalisedAddress address =
      NormaliseAddress(AddressOperation::GetHttpFileIntoVar, "https://localhost", "/small.txt");
  const Target target = TargetOf(address, "", served.nginx.Port());
  Transport transport;
  net::CancelSignal cancel;
  const ProgressMeter::Hook noProgress;
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ByteBuffer bytes;
        ByteArraySink sink(bytes);
        const DownloadResult result =
            Download({settings, transport, cancel, noProgress}, target, kByteArrayDownload, sink);
        if (result.code != 0 || bytes.Size() != 5) {
          failures[t].push_back("round " + std::to_string(round) + ": " +
                                std::to_string(result.code) + " " + result.errorText);
        }
        // The next download of this thread makes a new connection, with the session the pool
        // holds now.
        transport.CloseAll();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << t << ": " << failures[t][0];
  // Most of the new connections resumed a session ("r" in nginx's log).
  std::istringstream log(served.nginx.ConnectionLog());
  int resumed = 0;
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) resumed += line.back() == 'r';
  EXPECT_GT(resumed, 0) << served.nginx.ConnectionLog();
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace tarnwick::test

// The download engine called as a free function: two downloads at once on two threads, each
// with its own sink, pool and progress hook, share nothing but the settings and the cancel
// signal, and each gets its own whole result.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component/http/Download.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedServer;
using test::TempDir;

// Holds each reply until the requests of both downloads have arrived, so that a reply is
// sent only while the other download is in flight too; a request still alone after 5 s is
// answered with 503, and the download that sent it fails.
class BothInFlight {
 public:
  bool Wait(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.insert(path);
    changed_.notify_all();
    return changed_.wait_for(lock, 5s, [this] { return arrived_.size() >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> arrived_;
};

struct Outcome {
  DownloadResult result;
  std::vector<double> received;  // the progress counts told, in order
};

TEST(Download, TwoDownloadsAtOnceOnTwoThreadsEachGetTheirOwnResult) {
  const std::string fileBody = test::PatternBytes(200000);
  const std::string bytesBody = test::PatternBytes(150000, 777);
  BothInFlight barrier;
  ScriptedServer server([&](const std::string& request) {
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/file") return Script().Send(HttpReply(302, {"Location: /moved/file"}, ""));
    if (!barrier.Wait(path)) return Script().Send(HttpReply(503, {}, "alone"));
    const std::string& body = path == "/moved/file" ? fileBody : bytesBody;
    // The body in pieces with pauses: the two replies arrive interleaved.
    const std::size_t half = body.size() / 2;
    return Script()
        .Send(HttpReply(200, {"Content-Length: " + std::to_string(body.size())}, "", false))
        .Send(body.substr(0, half), 20ms)
        .Send(body.substr(half), 20ms);
  });

  DownloadSettings settings;
  settings.connection.port = server.Port();
  settings.userAgent = "User-Agent: Two/1\r\n";
  net::CancelSignal cancel;
  const Target file = TargetOf(
      NormaliseAddress(AddressOperation::Download, "127.0.0.1", "/file"), "", server.Port());
  const Target bytes = TargetOf(
      NormaliseAddress(AddressOperation::GetHttpFileIntoVar, "127.0.0.1", "/bytes"), "",
      server.Port());

  TempDir dir;
  Outcome fileOutcome, bytesOutcome;
  ByteBuffer array;
  auto run = [&](Outcome& outcome, const Target& target, const DownloadRow& row,
                 DownloadSink& sink) {
    Transport transport;
    const ProgressMeter::Hook progress = [&outcome](double received, double) {
      outcome.received.push_back(received);
    };
    outcome.result = Download({settings, transport, cancel, progress}, target, row, sink);
  };
  FileSink fileSink(dir.File("saved.bin"), false, false);
  ByteArraySink arraySink(array);
  std::thread first([&] { run(fileOutcome, file, kPageDownload, fileSink); });
  std::thread second([&] { run(bytesOutcome, bytes, kByteArrayDownload, arraySink); });
  first.join();
  second.join();

  const std::string prefix = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Expected {
    const char* name;
    const Outcome& outcome;
    std::string finalUrl;
    std::string redirectedTo;  // empty: none followed
    std::size_t size;
  };
  const Expected rows[] = {
      {"file, after a redirect", fileOutcome, prefix + "/moved/file", "/moved/file",
       fileBody.size()},
      {"byte array", bytesOutcome, prefix + "/bytes", "", bytesBody.size()},
  };
  for (const Expected& row : rows) {
    const DownloadResult& result = row.outcome.result;
    EXPECT_EQ(result.code, 0) << row.name << ": " << result.errorText;
    EXPECT_EQ(result.status, 200) << row.name;
    EXPECT_EQ(result.finalUrl, row.finalUrl) << row.name;
    EXPECT_EQ(result.redirectedTo.has_value(), !row.redirectedTo.empty()) << row.name;
    if (result.redirectedTo) {
      EXPECT_EQ(result.redirectedTo->path, row.redirectedTo) << row.name;
    }
    EXPECT_EQ(result.errorText, "") << row.name;
    EXPECT_EQ(result.errorDetail, "") << row.name;
    ASSERT_FALSE(row.outcome.received.empty()) << row.name << ": no progress told";
    EXPECT_EQ(row.outcome.received.front(), 0) << row.name;
    EXPECT_EQ(row.outcome.received.back(), static_cast<double>(row.size)) << row.name;
  }
  EXPECT_TRUE(ReadFile(dir.File("saved.bin")) == fileBody) << "the file holds its own body";
  ASSERT_EQ(array.Size(), bytesBody.size());
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(array.Data()), array.Size()) == bytesBody)
      << "the array holds its own body";
  // Each request carried the settings' stored line.
  for (const std::string& request : server.Requests()) {
    EXPECT_NE(request.find("\r\nUser-Agent: Two/1\r\n"), std::string::npos) << request;
  }
}

// Each operation's row of the policy table decides which final statuses fail its download, with
// which code and text, and whether the failure is one a mirror lists; the sink and the reply
// are the same for every row.
TEST(Download, EachRowOfThePolicyTableJudgesTheFinalReplyItsOwnWay) {
  struct Row {
    const char* name;
    const DownloadRow& row;
    std::string reply;
    bool allowRedirect;
    int code;
    std::string text;  // the failure text; empty after a success
    bool listed;
  };
  const std::string page = "<p>page</p>";
  const std::string notFound = HttpReply(404, {}, page);
  const std::string notModified = "HTTP/1.1 304 Not Modified\r\n\r\n";
  const std::string moved = HttpReply(302, {}, page);  // no Location to follow
  const std::string answered = "The web server answered with status ";
  const Row rows[] = {
      {"page, 404", kPageDownload, notFound, true, 20, answered + "404.", false},
      {"page, 304", kPageDownload, notModified, true, 0, "", false},
      {"page, 302 not followed", kPageDownload, moved, false, 0, "", false},
      {"page, 302 without Location", kPageDownload, moved, true, 302,
       answered + "302 without an address to follow.", false},
      {"entry, 404", kEntryDownload, notFound, true, 20, answered + "404.", true},
      {"entry, 304", kEntryDownload, notModified, true, 304, answered + "304.", true},
      {"entry, 302 not followed", kEntryDownload, moved, false, 302, answered + "302.", true},
      {"entry, 302 without Location", kEntryDownload, moved, true, 302,
       answered + "302 without an address to follow.", true},
      {"byte array, 404", kByteArrayDownload, notFound, true, -1, answered + "404.", false},
      {"byte array, 302 not followed", kByteArrayDownload, moved, false, 0, "", false},
  };
  for (const Row& row : rows) {
    ScriptedServer server(Script().Send(row.reply));
    DownloadSettings settings;
    settings.connection.port = server.Port();
    settings.allowRedirect = row.allowRedirect;
    net::CancelSignal cancel;
    Transport transport;
    const ProgressMeter::Hook none;
    TextSink sink;
    const DownloadResult result = Download(
        {settings, transport, cancel, none},
        TargetOf(NormaliseAddress(AddressOperation::Download, "127.0.0.1", "/r"), "",
                 server.Port()),
        row.row, sink);
    EXPECT_EQ(result.code, row.code) << row.name;
    EXPECT_EQ(result.code == 0 ? std::string() : result.errorText, row.text) << row.name;
    EXPECT_EQ(result.listed, row.listed) << row.name;
    EXPECT_EQ(result.body, row.code == 0 && row.reply != notModified ? page : "") << row.name;
    EXPECT_EQ(result.status, std::stoi(row.reply.substr(9, 3))) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick

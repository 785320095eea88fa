// The complete-page mirror's entries fetched over several connections at once, against a
// scripted loopback server that holds the replies and lets them go in a chosen order: the
// same files, page, failure list and result as over one connection, whatever the finishing
// order; at most MirrorConnections connections at once; the call's byte bound across them;
// progress as one sequence on the calling thread; Abort ending every fetch at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/mirror/MirrorCall.h"
#include "component/operations/HttpComp.h"
#include "component/operations/ResultCode.h"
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

std::string TargetOf(const std::string& request) {
  if (request.rfind("GET ", 0) != 0) return "(not a GET)";
  const std::size_t end = request.find(' ', 4);
  return request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

// Every file below root (relative, folders ending in "/") with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    files[entry.is_directory() ? name + "/" : name] =
        entry.is_directory() ? "" : ReadFile(entry.path().string());
  }
  return files;
}

// What a mirror left: result, failure list, detail and every file (the page's text among them).
struct Outcome {
  int result = -1;
  std::string failures;
  std::string detail;
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "result " << o.result << ", failures \"" << o.failures << "\", detail \"" << o.detail
      << "\", files:";
  for (const auto& [name, bytes] : o.files) out << " " << name << "(" << bytes.size() << ")";
  return out;
}

// A site whose replies to the held targets wait until as many of them were asked for as the
// client may ask at once (all of them, or `atOnce`), then go out one by one in the order given,
// a moment apart; every other target is answered at once.
// A target's reply: its body with 200, "404" for a 404, "close" for a connection closed
// without a reply.
class HeldSite {
 public:
  HeldSite(std::map<std::string, std::string> site, std::vector<std::string> order,
           std::size_t atOnce = SIZE_MAX)
      : site_(std::move(site)),
        order_(std::move(order)),
        atOnce_(std::min(atOnce, order_.size())),
        server_([this](const std::string& request) { return Answer(request); }) {}

  ScriptedServer& Server() { return server_; }
  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    for (const std::string& request : server_.Requests()) targets.push_back(TargetOf(request));
    return targets;
  }

 private:
  Script Answer(const std::string& request) {
    const std::string target = TargetOf(request);
    const auto held = std::find(order_.begin(), order_.end(), target);
    if (held != order_.end()) {
      const std::size_t turn = static_cast<std::size_t>(held - order_.begin());
      std::unique_lock lock(mutex_);
      ++asked_;
      changed_.notify_all();
      // Held until the client asked for all it may at once (a guard ends a wait that a fault
      // would make endless), then released in turn.
      changed_.wait_for(lock, 5s, [&] { return asked_ >= atOnce_; });
      changed_.wait_for(lock, 5s, [&] { return released_ == turn; });
      lock.unlock();
      std::this_thread::sleep_for(15ms);
      lock.lock();
      ++released_;
      changed_.notify_all();
    }
    const auto it = site_.find(target);
    if (it == site_.end() || it->second == "404") {
      return Script().Send(HttpReply(404, {"Content-Type: text/plain"}, "gone"));
    }
    if (it->second == "close") return Script();
    return Script().Send(HttpReply(200, {"Content-Type: text/html"}, it->second));
  }

  std::map<std::string, std::string> site_;
  std::vector<std::string> order_;
  std::size_t atOnce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t asked_ = 0;
  std::size_t released_ = 0;
  ScriptedServer server_;
};

Outcome MirrorOf(const std::map<std::string, std::string>& site,
                 const std::vector<std::string>& order, int connections,
                 std::vector<std::string>* targets = nullptr) {
  TempDir dir;
  HeldSite held(site, order, static_cast<std::size_t>(connections));
  HttpComp comp;
  comp.PutPort(held.Server().Port());
  comp.PutMakeOffLine(1);
  comp.PutMirrorConnections(connections);
  Outcome out;
  out.result = comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", "");
  out.failures = comp.GetShowErrorMessage();
  out.detail = comp.GetErrorDetail();
  // The folder and the server's port differ from run to run; the outcome names them "{dir}"
  // and "{port}".
  const auto replaceAll = [](std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  };
  replaceAll(out.failures, dir.Path() + "/", "{dir}/");
  replaceAll(out.detail, ":" + std::to_string(held.Server().Port()) + "/", ":{port}/");
  out.files = Files(dir.Path());
  if (targets != nullptr) *targets = held.Targets();
  return out;
}

// A page with images, a sheet naming an image of its own, a frame between them, and entries
// that fail (404, a connection closed without a reply, an address named twice).
const std::map<std::string, std::string> kSite = {
    {"/index.htm",
     "<img src=\"a.gif\"><img src=\"gone.gif\"><link rel=stylesheet href=\"s.css\">"
     "<img src=\"cut.gif\"><img src=\"b.gif\"><frame src=\"f.htm\"><img src=\"c.gif\">"
     "<img src=\"gone2.gif\"><img src=\"a.gif\"><img src=\"d.gif\">"},
    {"/a.gif", "GIF89a a"},
    {"/b.gif", "GIF89a b"},
    {"/c.gif", "GIF89a c"},
    {"/d.gif", "GIF89a d"},
    {"/s.css", "body{background:url(bg.png)} p{background:url(gone3.png)}"},
    {"/bg.png", "PNG bg"},
    {"/f.htm", "<p>frame</p><img src=\"fi.gif\"><img src=\"cut2.gif\">"},
    {"/fi.gif", "GIF89a fi"},
    {"/gone.gif", "404"},
    {"/gone2.gif", "404"},
    {"/cut.gif", "close"},
    {"/cut2.gif", "close"},
};

TEST(ParallelMirror, EveryFinishingOrderGivesTheSameFilesPageFailuresAndResult) {
  const Outcome one = MirrorOf(kSite, {}, 1);
  // The failures are listed in naming order, the frame's own between the entries around it.
  ASSERT_EQ(one.result, kResultSuccess);
  EXPECT_EQ(one.failures,
            "Failed to retrieve the following images or files."
            "127.0.0.1/gone.gif*{dir}/index_Figs/gone.gif\r\n"
            "127.0.0.1/cut.gif*{dir}/index_Figs/cut.gif\r\n"
            "127.0.0.1/cut2.gif*{dir}/index_Figs/f_Figs/cut2.gif\r\n"
            "127.0.0.1/gone2.gif*{dir}/index_Figs/gone2.gif\r\n"
            "127.0.0.1/gone3.png*{dir}/index_Figs/gone3.png\r\n");
  EXPECT_EQ(one.files.at("index_Figs/a.gif"), "GIF89a a");
  EXPECT_EQ(one.files.at("index_Figs/bg.png"), "PNG bg");
  EXPECT_FALSE(one.files.contains("index_Figs/gone.gif"));
  // The first wave's entries before the frame, and after it, released in these orders.
  const std::vector<std::vector<std::string>> orders = {
      {"/a.gif", "/gone.gif", "/s.css", "/cut.gif", "/b.gif"},
      {"/b.gif", "/cut.gif", "/s.css", "/gone.gif", "/a.gif"},
      {"/s.css", "/a.gif", "/b.gif", "/gone.gif", "/cut.gif"},
      {"/gone.gif", "/b.gif", "/a.gif", "/cut.gif", "/s.css"},
      {"/d.gif", "/gone2.gif", "/c.gif"},
      {"/c.gif", "/d.gif", "/gone2.gif"},
  };
  // Enough connections to hold every entry of a row at once; over two, as they come.
  for (const int connections : {6, 16}) {
    for (const std::vector<std::string>& order : orders) {
      std::string name = std::to_string(connections) + " connections, released";
      for (const std::string& target : order) name += " " + target;
      EXPECT_EQ(MirrorOf(kSite, order, connections), one) << name;
    }
  }
  EXPECT_EQ(MirrorOf(kSite, {}, 2), one) << "2 connections";
}

// Over one connection the requests go exactly in naming order, a wave at a time: the page's
// entries up to the frame, the frame and its own, the page's after it, then the sheet's.
TEST(ParallelMirror, OneConnectionAsksInNamingOrder) {
  std::vector<std::string> targets;
  MirrorOf(kSite, {}, 1, &targets);
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/index.htm", "/a.gif", "/gone.gif", "/s.css", "/cut.gif",
                                      "/b.gif", "/f.htm", "/fi.gif", "/cut2.gif", "/c.gif",
                                      "/gone2.gif", "/d.gif", "/bg.png", "/gone3.png"}));
}

// A site of kept-alive replies that counts the requests in its hands at once (each held a
// moment).
class CountingSite {
 public:
  explicit CountingSite(int images)
      : server_([this](const std::string& request) {
          const int now = ++inHand_;
          int peak = peak_.load();
          while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
          }
          std::this_thread::sleep_for(40ms);
          --inHand_;
          return Script().Send(HttpReply(200, {}, Body(TargetOf(request)))).ThenKeepOpen(10s);
        }),
        images_(images) {}
  std::string Body(const std::string& target) const {
    if (target != "/index.htm") return "GIF89a " + target;
    std::string page;
    for (int i = 0; i < images_; ++i) page += "<img src=\"i" + std::to_string(i) + ".gif\">";
    return page;
  }
  ScriptedServer& Server() { return server_; }
  int Peak() const { return peak_; }

 private:
  std::atomic<int> inHand_{0};
  std::atomic<int> peak_{0};
  ScriptedServer server_;
  int images_;
};

TEST(ParallelMirror, AtMostMirrorConnectionsConnectionsAtOnce) {
  constexpr int kImages = 24;
  struct Row {
    std::int32_t set;
    int used;  // as the mirror holds it to 1 ... 16
  };
  for (const Row row : {Row{1, 1}, Row{3, 3}, Row{6, 6}, Row{0, 1}, Row{40, 16}}) {
    SCOPED_TRACE("MirrorConnections " + std::to_string(row.set));
    TempDir dir;
    CountingSite site(kImages);
    {
      HttpComp comp;
      comp.PutPort(site.Server().Port());
      comp.PutMakeOffLine(1);
      comp.PutMirrorConnections(row.set);
      ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", ""), 0);
      EXPECT_EQ(comp.GetShowErrorMessage(), "");
    }
    for (int i = 0; i < kImages; ++i) {
      const std::string name = "i" + std::to_string(i) + ".gif";
      EXPECT_EQ(ReadFile(dir.File("index_Figs/" + name)), "GIF89a /" + name);
    }
    // The page's kept-alive connection is taken up by the entries: no more connections than
    // the entries may use at once, one more at most while the page's was not yet idle.
    const std::size_t accepted = site.Server().Connections();
    EXPECT_LE(accepted, static_cast<std::size_t>(row.used) + 1);
    EXPECT_LE(site.Peak(), row.used);
    if (row.used > 1) {
      EXPECT_GE(site.Peak(), 2) << "the entries were fetched one by one";
    }
  }
}

// The call's byte bound holds for all the connections together: with room for two images
// left, at most two of eight are saved (the others listed), whatever the order they came in.
// The bound is brought within reach by presetting what the call already wrote.
TEST(ParallelMirror, TheCallsByteBoundHoldsAcrossConnections) {
  constexpr int kImages = 8;
  const std::string image(400, 'I');
  std::string pageText;
  std::map<std::string, std::string> site;
  for (int i = 0; i < kImages; ++i) {
    pageText += "<img src=\"i" + std::to_string(i) + ".gif\">";
    site["/i" + std::to_string(i) + ".gif"] = image;
  }
  site["/index.htm"] = pageText;
  for (const int connections : {1, 8}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TempDir dir;
    HeldSite held(site, {});
    HttpComp comp;
    comp.PutPort(held.Server().Port());
    comp.PutMakeOffLine(1);
    comp.PutMirrorConnections(connections);
    MirrorCall call;
    // Room for the page, its rewritten copy and two images and a half.
    const std::uint64_t room = 2 * pageText.size() + 200 + 2 * image.size() + image.size() / 2;
    call.bytesWritten = kMaxBytesPerCall - room;
    ASSERT_EQ(comp.FetchAndMirror(call, "127.0.0.1", "/index.htm", dir.File("index.htm"),
                                  TransferMode::Text, 0),
              0);
    EXPECT_LE(call.bytesWritten, kMaxBytesPerCall);
    int saved = 0;
    for (int i = 0; i < kImages; ++i) {
      bool exists = false;
      const std::string bytes =
          ReadFile(dir.File("index_Figs/i" + std::to_string(i) + ".gif"), &exists);
      if (!exists) continue;
      EXPECT_EQ(bytes, image) << "i" << i << ".gif is whole";
      ++saved;
    }
    EXPECT_EQ(saved, 2);
    std::size_t listed = 0;
    for (std::size_t at = 0; (at = call.failures.find("\r\n", at)) != std::string::npos; at += 2) {
      ++listed;
    }
    EXPECT_EQ(listed, static_cast<std::size_t>(kImages - saved)) << call.failures;
  }
}

// Progress: the page's body as its own sequence, then the entries of the call as one, all on
// the calling thread; Received grows to the bytes of every entry, Total is -1 while a length
// is unknown (a chunked reply) and the sum of all once known.
TEST(ParallelMirror, ProgressTellsThePageThenTheEntriesAsOneSequence) {
  const std::string page = "<img src=\"a.gif\"><img src=\"b.gif\"><img src=\"c.gif\">";
  const std::string a(30000, 'a');
  const std::string b(50000, 'b');
  const std::string c(20000, 'c');
  ScriptedServer server([&](const std::string& request) {
    const std::string target = TargetOf(request);
    if (target == "/index.htm") return Script().Send(HttpReply(200, {}, page));
    if (target == "/a.gif") return Script().Send(HttpReply(200, {}, a));
    if (target == "/b.gif") {
      return Script().Send(
          HttpReply(200, {"Transfer-Encoding: chunked"}, test::Chunked(b, 4096), false));
    }
    return Script().Send(HttpReply(200, {}, c));
  });
  for (const int connections : {1, 3}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TempDir dir;
    HttpComp comp;
    comp.PutPort(server.Port());
    comp.PutMakeOffLine(1);
    comp.PutMirrorConnections(connections);
    std::vector<std::pair<double, double>> events;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    comp.SetProgressHook([&](double received, double total) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      events.emplace_back(received, total);
    });
    ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", ""), 0);
    EXPECT_FALSE(elsewhere) << "an event came on another thread";
    const double pageSize = static_cast<double>(page.size());
    const double all = static_cast<double>(a.size() + b.size() + c.size());
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], std::make_pair(0.0, pageSize));
    // The page's sequence ends where the entries' starts: (0, -1), nothing announced yet.
    const auto start = std::find(events.begin() + 1, events.end(), std::make_pair(0.0, -1.0));
    ASSERT_NE(start, events.end());
    EXPECT_EQ(*(start - 1), std::make_pair(pageSize, pageSize));
    double received = 0;
    for (auto it = start; it != events.end(); ++it) {
      EXPECT_GE(it->first, received) << "Received went down";
      received = it->first;
      EXPECT_TRUE(it->second == -1 || it->second == all) << "Total " << it->second;
      EXPECT_LE(it->first, all);
    }
    EXPECT_EQ(events.back(), std::make_pair(all, all));
  }
}

// An Abort while several fetches are blocked in their bodies ends the call within 200 ms with
// 48: the image finished before stays, the half ones go.
TEST(ParallelMirror, AbortEndsEveryBlockedFetchAtOnce) {
  const std::string page =
      "<img src=\"done.gif\"><img src=\"s1.gif\"><img src=\"s2.gif\"><img src=\"s3.gif\">"
      "<img src=\"s4.gif\">";
  std::mutex mutex;
  int stalled = 0;
  ScriptedServer server([&](const std::string& request) {
    const std::string target = TargetOf(request);
    if (target == "/index.htm") return Script().Send(HttpReply(200, {}, page));
    if (target == "/done.gif") return Script().Send(HttpReply(200, {}, "GIF89a done"));
    {
      std::lock_guard lock(mutex);
      ++stalled;
    }
    return Script()
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nGIF89a half")
        .ThenKeepOpen(30s);
  });
  TempDir dir;
  HttpComp comp;
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  comp.PutReceiveTimeout(0);
  comp.PutMirrorConnections(6);
  std::future<int> result = std::async(std::launch::async, [&] {
    return comp.GetHttpFile("127.0.0.1", "/index.htm", dir.File("index.htm"), "", "");
  });
  const auto guard = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stalled == 4) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the fetches never all blocked";
    std::this_thread::sleep_for(2ms);
  }
  // The stalled bodies' first bytes have arrived by now.
  std::this_thread::sleep_for(100ms);
  const auto aborted = std::chrono::steady_clock::now();
  comp.Abort();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "Abort did not end the call";
  const auto took = std::chrono::steady_clock::now() - aborted;
  EXPECT_EQ(result.get(), kResultCancelled);
  EXPECT_LT(took, 200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
  EXPECT_EQ(comp.GetShowErrorMessage(), "The operation was cancelled.");
  const std::map<std::string, std::string> files = Files(dir.Path());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.htm", "index_Figs/", "index_Figs/done.gif"}));
  EXPECT_EQ(files.at("index_Figs/done.gif"), "GIF89a done");
}

}  // namespace
}  // namespace tarnwick

// The operations' progress (HttpComp::OnProgress) on in-memory connections: the sequence of
// each download over bodies of every framing and size, the throttle under a fake clock, what
// tells nothing (no body, a redirect's body, an error reply), failed bodies, uploads, the
// mirror's one sequence per file, and a hook that throws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/operations/HttpComp.h"
#include "component/text/TextDecoding.h"
#include "tests/component/OperationTestSupport.h"
#include "tests/fixtures/ScriptedConnections.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/fixtures/TempDir.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Chunked;
using test::HttpReply;
using test::ReadFile;
using test::Script;
using test::ScriptedConnections;
using test::TempDir;
using test::WriteFile;
using TimePoint = std::chrono::steady_clock::time_point;

// The progress throttle's clock in these tests: every reading moves it on by step.
struct FakeClock {
  static inline TimePoint now{};
  static inline std::chrono::milliseconds step{0};
  static TimePoint Read() {
    now += step;
    return now;
  }
};

struct Event {
  double received;
  double total;
  std::size_t delivered;  // reply bytes the connection had handed out (uploads: bytes taken)
  TimePoint at;           // the fake clock's time
};

std::string Describe(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events) {
    text += "(" + std::to_string(static_cast<long long>(e.received)) + ", " +
            std::to_string(static_cast<long long>(e.total)) + ") ";
  }
  return text;
}

// Records every event of comp's operations with what the in-memory server had delivered.
class Recorder {
 public:
  Recorder(HttpComp& comp, const ScriptedConnections& server, std::chrono::milliseconds step,
           bool uploads = false) {
    FakeClock::step = step;
    comp.SetProgressClock(&FakeClock::Read);
    comp.SetProgressHook([this, &server, uploads](double received, double total) {
      const std::size_t last = server.Connections() - 1;
      const std::size_t delivered =
          uploads ? server.RequestBody(last).value_or(std::string()).size() : server.Delivered(last);
      events.push_back({received, total, delivered, FakeClock::now});
    });
  }
  std::vector<Event> events;
};

// Bytes without NUL, so that a text download into memory keeps them all.
std::string Body(std::size_t size) {
  std::string body = test::PatternBytes(size);
  for (char& c : body) {
    if (c == '\0') c = 'z';
  }
  return body;
}

// Checks one body's sequence: (0, announced) first, (size, size) last, counts that never go
// down nor pass the body bytes delivered by then (headBytes of what was delivered came before
// the body), every event but the last with the announced total.
void ExpectSequence(const std::vector<Event>& events, std::size_t size, double announced,
                    std::size_t headBytes, const std::string& what) {
  SCOPED_TRACE(what + ": " + Describe(events));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().received, 0);
  EXPECT_EQ(events.front().total, announced);
  EXPECT_EQ(events.back().received, static_cast<double>(size));
  EXPECT_EQ(events.back().total, static_cast<double>(size)) << "the end tells the whole";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(events[i].received, events[i - 1].received) << "event " << i;
    }
    if (i + 1 < events.size()) {
      EXPECT_EQ(events[i].total, announced) << "event " << i;
    }
    EXPECT_LE(events[i].received + static_cast<double>(headBytes),
              static_cast<double>(events[i].delivered))
        << "event " << i << " counts bytes that had not arrived";
  }
}

enum class Framing { Length, Close, Chunked };

struct BodyRow {
  const char* name;
  std::size_t size;
  Framing framing;
};

const BodyRow kBodies[] = {
    {"empty", 0, Framing::Length},
    {"1 byte", 1, Framing::Length},
    {"511 bytes", 511, Framing::Length},
    {"512 bytes", 512, Framing::Length},
    {"513 bytes", 513, Framing::Length},
    {"1 MiB", 1 << 20, Framing::Length},
    {"1 MiB to the close", 1 << 20, Framing::Close},
    {"100000 bytes chunked", 100000, Framing::Chunked},
    {"empty chunked", 0, Framing::Chunked},
};

// The reply to a download of body, and the bytes before its body.
std::string Reply(const BodyRow& row, const std::string& body, std::size_t& headBytes) {
  std::string reply;
  switch (row.framing) {
    case Framing::Length:
      reply = HttpReply(200, {}, body);
      break;
    case Framing::Close:
      reply = HttpReply(200, {}, body, false);
      break;
    case Framing::Chunked:
      reply = HttpReply(200, {"Transfer-Encoding: chunked"}, Chunked(body, 4096), false);
      break;
  }
  headBytes = reply.find("\r\n\r\n") + 4;
  return reply;
}

// One download by each operation that reads a body: what reached its file, string or array
// (for PostHttpFile the file's bytes after the reply's head), std::nullopt when it failed.
struct Download {
  const char* name;
  std::function<std::optional<std::string>(HttpComp&, const TempDir&, std::size_t headBytes)> run;
  // The download hands back the body's text (GetHttpFileIntoString), not its bytes.
  bool asText = false;
};

// What download hands back for body, a reply without a Content-Type.
std::string Expected(const Download& download, const std::string& body) {
  return download.asText ? text::ReplyText(body, "") : body;
}

const Download kDownloads[] = {
    {"GetHttpFile",
     [](HttpComp& comp, const TempDir& dir, std::size_t) -> std::optional<std::string> {
       if (comp.GetHttpFile("127.0.0.1", "/f", dir.File("page.htm"), "", "") != 0)
         return std::nullopt;
       return ReadFile(dir.File("page.htm"));
     }},
    {"GetHttpFile binary",
     [](HttpComp& comp, const TempDir& dir, std::size_t) -> std::optional<std::string> {
       comp.PutImageToFile(1);
       if (comp.GetHttpFile("127.0.0.1", "/f", dir.File("file.bin"), "", "") != 0)
         return std::nullopt;
       return ReadFile(dir.File("file.bin"));
     }},
    {"GetHttpFileIntoString",
     [](HttpComp& comp, const TempDir&, std::size_t) {
       return comp.GetHttpFileIntoString("127.0.0.1", "/f", "", "");
     },
     true},
    {"GetHttpFileIntoVar",
     [](HttpComp& comp, const TempDir&, std::size_t) -> std::optional<std::string> {
       std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/f", "", "");
       if (!bytes) return std::nullopt;
       return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
     }},
    {"PostHttpFile",
     [](HttpComp& comp, const TempDir& dir, std::size_t headBytes) -> std::optional<std::string> {
       if (comp.PostHttpFile("127.0.0.1", "/f", dir.File("reply.txt"), "data", "", "") != 0)
         return std::nullopt;
       return ReadFile(dir.File("reply.txt")).substr(headBytes);
     }},
};

// Every download over every body, with a clock that has always moved on by the next look:
// the throttle tells at every look, so the events count the looks.
TEST(Progress, EveryDownloadTellsItsBodyFromStartToEnd) {
  for (const Download& download : kDownloads) {
    for (const BodyRow& row : kBodies) {
      const std::string what = std::string(download.name) + ", " + row.name;
      const std::string body = Body(row.size);
      std::size_t headBytes = 0;
      const std::string reply = Reply(row, body, headBytes);
      HttpComp comp;
      ScriptedConnections server(comp, row.framing == Framing::Close
                                           ? Script().Send(reply)
                                           : Script().Send(reply).ThenKeepOpen());
      comp.PutPort(server.Port());
      Recorder recorder(comp, server, 200ms);
      TempDir dir;
      std::optional<std::string> got = download.run(comp, dir, headBytes);
      ASSERT_TRUE(got) << what << ": " << comp.GetShowErrorMessage();
      EXPECT_TRUE(*got == Expected(download, body)) << what;
      const double announced = row.framing == Framing::Length ? static_cast<double>(row.size) : -1;
      ExpectSequence(recorder.events, body.size(), announced, headBytes, what);
      // The clock is looked at once per receive at most, not per byte or per chunk handed on.
      EXPECT_LE(recorder.events.size(), server.Receives(0) + 2) << what;
      if (row.size >= (1 << 20)) {
        EXPECT_GT(recorder.events.size(), 2u) << what << ": nothing told while it arrived";
      }
    }
  }
}

// A string ends at the body's first NUL, but the count is the body's: the bytes read.
TEST(Progress, GetHttpFileIntoStringCountsTheBodyPastANul) {
  std::string body = Body(5000);
  body[1000] = '\0';
  HttpComp comp;
  ScriptedConnections server(comp, Script().Send(HttpReply(200, {}, body)).ThenKeepOpen());
  comp.PutPort(server.Port());
  Recorder recorder(comp, server, 200ms);
  std::optional<std::string> text = comp.GetHttpFileIntoString("127.0.0.1", "/f", "", "");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, text::ReplyText(body.substr(0, 1000), ""));
  ExpectSequence(recorder.events, body.size(), static_cast<double>(body.size()),
                 HttpReply(200, {}, body).size() - body.size(), "a NUL at 1000");
}

// The throttle: with a clock that stands still only the start and the end are told; with one
// that moves, the events between are at least 100 ms apart, also for a body that trickles in.
TEST(Progress, EventsWhileABodyArrivesAreAtLeastAHundredMillisecondsApart) {
  const std::string body = Body(1 << 20);
  Script slow;
  std::string trickle = HttpReply(200, {}, body.substr(0, 2000));
  for (std::size_t at = 0; at < trickle.size(); at += 10) slow.Send(trickle.substr(at, 10));
  const struct {
    const char* name;
    Script script;
    std::size_t size;
  } scripts[] = {
      {"one piece", Script().Send(HttpReply(200, {}, body)).ThenKeepOpen(), body.size()},
      {"ten bytes a receive", slow.ThenKeepOpen(), 2000},
  };
  const std::chrono::milliseconds steps[] = {0ms, 30ms, 70ms, 200ms};
  for (const auto& row : scripts) {
    for (std::chrono::milliseconds step : steps) {
      const std::string what = std::string(row.name) + ", the clock moving " +
                               std::to_string(step.count()) + " ms a look";
      HttpComp comp;
      ScriptedConnections server(comp, row.script);
      comp.PutPort(server.Port());
      Recorder recorder(comp, server, step);
      std::optional<ByteBuffer> bytes = comp.GetHttpFileIntoVar("127.0.0.1", "/f", "", "");
      ASSERT_TRUE(bytes) << what;
      ASSERT_EQ(bytes->Size(), row.size) << what;
      const auto& events = recorder.events;
      ASSERT_GE(events.size(), 2u) << what;
      if (step == 0ms) {
        EXPECT_EQ(events.size(), 2u) << what << ": " << Describe(events);
        continue;
      }
      for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i].at - events[i - 1].at, 100ms) << what << ", event " << i;
      }
      EXPECT_GT(events.size(), 2u) << what << ": nothing told while it arrived";
      EXPECT_LE(events.size(), server.Receives(0) + 2) << what;
    }
  }
}

// A body that fails tells its end with what arrived; an unknown total stays -1 then.
TEST(Progress, AFailedBodyEndsWithWhatArrivedAndAnUnknownTotalStaysUnknown) {
  const std::string part = Body(3000);
  const struct {
    const char* name;
    Script script;
    double total;
  } rows[] = {
      {"cut short", Script().Send(HttpReply(200, {"Content-Length: 9000"}, part, false)), 9000},
      {"reset before the close", Script().Send(HttpReply(200, {}, part, false)).ThenReset(), -1},
      {"chunked coding cut short",
       Script().Send(HttpReply(200, {"Transfer-Encoding: chunked"}, "bb8\r\n" + part, false)), -1},
  };
  for (const Download& download : kDownloads) {
    for (const auto& row : rows) {
      const std::string what = std::string(download.name) + ", " + row.name;
      HttpComp comp;
      ScriptedConnections server(comp, row.script);
      comp.PutPort(server.Port());
      Recorder recorder(comp, server, 200ms);
      TempDir dir;
      EXPECT_FALSE(download.run(comp, dir, 0)) << what;
      const auto& events = recorder.events;
      ASSERT_GE(events.size(), 2u) << what;
      EXPECT_EQ(events.front().received, 0) << what;
      EXPECT_EQ(events.front().total, row.total) << what;
      EXPECT_EQ(events.back().received, static_cast<double>(part.size())) << what;
      EXPECT_EQ(events.back().total, row.total) << what << ": " << Describe(events);
    }
  }
}

// The request target of a GET on connection bytes.
std::string TargetOf(const std::string& request) {
  const std::size_t end = request.find(' ', 4);
  return request.rfind("GET ", 0) == 0 ? request.substr(4, end - 4) : std::string();
}

// A redirect's own body is never read: only the final reply's body is told.
TEST(Progress, ARedirectsOwnBodyTellsNothing) {
  const std::string moved = Body(7000);
  const std::string body = Body(1500);
  for (const Download& download : kDownloads) {
    if (std::string(download.name) == "PostHttpFile") continue;  // follows no redirect
    HttpComp comp;
    ScriptedConnections server(comp, [&](const std::string& request) {
      if (TargetOf(request) == "/f")
        return Script().Send(HttpReply(302, {"Location: /g"}, moved)).ThenKeepOpen();
      return Script().Send(HttpReply(200, {}, body)).ThenKeepOpen();
    });
    comp.PutPort(server.Port());
    Recorder recorder(comp, server, 200ms);
    TempDir dir;
    std::optional<std::string> got = download.run(comp, dir, 0);
    ASSERT_TRUE(got) << download.name << ": " << comp.GetShowErrorMessage();
    ASSERT_EQ(server.Connections(), 2u) << download.name;
    ExpectSequence(recorder.events, body.size(), static_cast<double>(body.size()),
                   HttpReply(200, {}, body).size() - body.size(), download.name);
  }
}

// Operations and replies without a body to read tell nothing.
TEST(Progress, NothingIsToldWithoutABodyToRead) {
  const std::string page = "<html>gone</html>";
  const struct {
    const char* name;
    Script script;
    std::function<void(HttpComp&, const TempDir&)> run;
  } rows[] = {
      {"GetHeaders", Script().Send(HttpReply(200, {"Content-Length: 5000"}, "", false)),
       [](HttpComp& comp, const TempDir&) { EXPECT_EQ(comp.GetHeaders("127.0.0.1", "/", "", ""), 0); }},
      {"DeleteFile", Script().Send(HttpReply(200, {}, page)),
       [](HttpComp& comp, const TempDir&) { EXPECT_EQ(comp.DeleteFile("127.0.0.1", "/f", "", ""), 0); }},
      {"GetHttpFile of a 404 page", Script().Send(HttpReply(404, {}, page)),
       [](HttpComp& comp, const TempDir& dir) {
         EXPECT_NE(comp.GetHttpFile("127.0.0.1", "/f", dir.File("f"), "", ""), 0);
       }},
      {"GetHttpFileIntoVar of a 404 page", Script().Send(HttpReply(404, {}, page)),
       [](HttpComp& comp, const TempDir&) {
         EXPECT_FALSE(comp.GetHttpFileIntoVar("127.0.0.1", "/f", "", ""));
       }},
      {"GetHttpFileIntoString of a reply cut off in its head",
       Script().Send("HTTP/1.1 200 OK\r\nContent-Len"),
       [](HttpComp& comp, const TempDir&) {
         EXPECT_FALSE(comp.GetHttpFileIntoString("127.0.0.1", "/f", "", ""));
       }},
      {"GetHttpFileIntoVar refused", Script(),
       [](HttpComp& comp, const TempDir&) {
         comp.PutPort(1);
         EXPECT_FALSE(comp.GetHttpFileIntoVar("127.0.0.1", "/f", "", ""));
       }},
  };
  for (const auto& row : rows) {
    HttpComp comp;
    ScriptedConnections server(comp, row.script);
    comp.PutPort(server.Port());
    int calls = 0;
    comp.SetProgressHook([&calls](double, double) { ++calls; });
    TempDir dir;
    row.run(comp, dir);
    EXPECT_EQ(calls, 0) << row.name;
  }
}

// PutHttpFile counts the file's bytes as they go out: the server has taken each count by the
// time it is told, and the last is the file's size.
TEST(Progress, AnUploadTellsTheBytesSentOfTheFile) {
  const std::size_t sizes[] = {0, 1, 65536, 65537, (1 << 20) + 3};
  for (std::size_t size : sizes) {
    const std::string what = std::to_string(size) + " bytes";
    TempDir dir;
    const std::string content = test::PatternBytes(size);
    WriteFile(dir.File("up.bin"), content);
    HttpComp comp;
    ScriptedConnections server(comp, Script().Send(HttpReply(201, {}, "")).ThenKeepOpen());
    comp.PutPort(server.Port());
    Recorder recorder(comp, server, 200ms, true);
    ASSERT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("up.bin"), "/dav/up.bin", "", ""), 0) << what;
    ASSERT_EQ(server.RequestBody(0), content) << what;
    ExpectSequence(recorder.events, size, static_cast<double>(size), 0, what);
    // One look per block sent.
    EXPECT_LE(recorder.events.size(), size / 65536 + 3) << what;
    if (size > (1 << 20)) {
      EXPECT_GT(recorder.events.size(), 2u) << what;
    }
  }

  // Sends that fail: the end tells what the server took.
  TempDir dir;
  WriteFile(dir.File("up.bin"), test::PatternBytes(200000));
  HttpComp comp;
  ScriptedConnections server(comp, Script().Send(HttpReply(201, {}, "")));
  server.FailSendsAfterHeader(net::kWsaEconnreset);
  comp.PutPort(server.Port());
  Recorder recorder(comp, server, 200ms, true);
  EXPECT_NE(comp.PutHttpFile("127.0.0.1", dir.File("up.bin"), "/dav/up.bin", "", ""), 0);
  ASSERT_EQ(recorder.events.size(), 2u) << Describe(recorder.events);
  EXPECT_EQ(recorder.events.back().received, 0);
  EXPECT_EQ(recorder.events.back().total, 200000);
  EXPECT_EQ(server.RequestBody(0), "");
}

// The described mirror (MirrorCompletePages 0) tells one sequence per file it downloads: the
// page, then each frame and resource (a resource named twice is fetched, and told, once).
TEST(Progress, AMirrorTellsEachDownloadedFileOnItsOwn) {
  const std::string image = test::PatternBytes(70000);
  const std::string frame = "<p>frame</p>";
  const std::string page = "<html><frame src=\"f.htm\"><img src=\"a.gif\"><img src=\"a.gif\"></html>";
  const std::map<std::string, std::string> site = {
      {"/page.htm", page}, {"/f.htm", frame}, {"/a.gif", image}};
  HttpComp comp;
  ScriptedConnections server(comp, [&](const std::string& request) {
    auto it = site.find(TargetOf(request));
    return it == site.end() ? Script() : Script().Send(HttpReply(200, {}, it->second));
  });
  comp.PutPort(server.Port());
  comp.PutMakeOffLine(1);
  comp.PutMirrorCompletePages(0);
  std::vector<std::pair<double, double>> events;
  comp.SetProgressHook(
      [&](double received, double total) { events.emplace_back(received, total); });
  TempDir dir;
  ASSERT_EQ(comp.GetHttpFile("127.0.0.1", "/page.htm", dir.File("page.htm"), "", ""), 0)
      << comp.GetShowErrorMessage();
  ASSERT_EQ(server.Connections(), 3u);
  // Split at each start.
  std::vector<std::vector<std::pair<double, double>>> files;
  for (const auto& event : events) {
    if (event.first == 0 && (files.empty() || files.back().size() > 1)) files.emplace_back();
    ASSERT_FALSE(files.empty());
    files.back().push_back(event);
  }
  const std::size_t sizes[] = {page.size(), frame.size(), image.size()};
  ASSERT_EQ(files.size(), std::size(sizes));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const double size = static_cast<double>(sizes[i]);
    EXPECT_EQ(files[i].front(), std::make_pair(0.0, size)) << "file " << i;
    EXPECT_EQ(files[i].back(), std::make_pair(size, size)) << "file " << i;
  }
}

// A hook that throws does not disturb the transfer, nor the events after it.
TEST(Progress, AHookThatThrowsNeverBreaksTheTransfer) {
  const std::string body = Body(300000);
  const std::function<void()> throwers[] = {
      [] { throw std::runtime_error("listener"); },
      [] { throw 7; },
      [] { throw std::bad_alloc(); },
  };
  for (const auto& thrower : throwers) {
    for (const Download& download : kDownloads) {
      HttpComp comp;
      ScriptedConnections server(comp, Script().Send(HttpReply(200, {}, body)).ThenKeepOpen());
      comp.PutPort(server.Port());
      FakeClock::step = 200ms;
      comp.SetProgressClock(&FakeClock::Read);
      std::vector<double> heard;
      comp.SetProgressHook([&](double received, double) {
        heard.push_back(received);
        thrower();
      });
      TempDir dir;
      std::optional<std::string> got =
          download.run(comp, dir, HttpReply(200, {}, body).size() - body.size());
      ASSERT_TRUE(got) << download.name << ": " << comp.GetShowErrorMessage();
      EXPECT_TRUE(*got == Expected(download, body)) << download.name;
      ASSERT_GT(heard.size(), 2u) << download.name;
      EXPECT_EQ(heard.front(), 0) << download.name;
      EXPECT_EQ(heard.back(), static_cast<double>(body.size())) << download.name;
    }

    TempDir dir;
    WriteFile(dir.File("up.bin"), body);
    HttpComp comp;
    ScriptedConnections server(comp, Script().Send(HttpReply(201, {}, "")).ThenKeepOpen());
    comp.PutPort(server.Port());
    int calls = 0;
    comp.SetProgressHook([&](double, double) {
      ++calls;
      thrower();
    });
    EXPECT_EQ(comp.PutHttpFile("127.0.0.1", dir.File("up.bin"), "/dav/up.bin", "", ""), 0);
    EXPECT_EQ(server.RequestBody(0), body);
    EXPECT_GE(calls, 2);
  }
}

// Without a hook an operation reads no clock at all.
TEST(Progress, AnEmptyHookReadsNoClock) {
  HttpComp comp;
  ScriptedConnections server(comp, Script().Send(HttpReply(200, {}, Body(1 << 20))).ThenKeepOpen());
  comp.PutPort(server.Port());
  static int readings = 0;
  readings = 0;
  comp.SetProgressClock([] {
    ++readings;
    return TimePoint{};
  });
  ASSERT_TRUE(comp.GetHttpFileIntoVar("127.0.0.1", "/f", "", ""));
  EXPECT_EQ(readings, 0);
}

}  // namespace
}  // namespace tarnwick

// One HttpComp object shared by threads: every operation and accessor holds the object's lock,
// so calls from several threads run one after another and each gets its own resource (before,
// two threads closed each other's socket, 10009, or waited for a reply the other had read,
// 10060, or hung). The lock is re-entrant for the calling thread: a sink reached by Progress
// reads the object's properties during the call and advises and unadvises sinks. Abort takes
// no lock: from a third thread it ends the running call within 200 ms while a second thread
// waits for the object, and that second call then runs as usual; the connection point's Advise
// from another thread does not wait for the running call either. Run against a scripted
// loopback server, with objects made in-process and by ProgID.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/component_automation/ComponentFixture.h"
#include "tests/fixtures/ScriptedServer.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;
using automation::Bstr;
using automation::Variant;

// The body the server gives for a request: its target, so that a file names the resource it
// came from.
std::string BodyFor(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return "resource " + request.substr(start, request.find(' ', start) - start);
}

class SharedObject : public ComponentTest {};

// Threads share one object, each downloading resources of its own into files of its own
// (through the vtable and by name, alternately): every call gives 0 and every file holds its
// own resource. The time limits make a call that waits for a reply another thread took fail
// with 10060 rather than hang.
TEST_P(SharedObject, ThreadsCallingOneObjectEachGetTheirOwnResources) {
  struct Row {
    int threads;
    int calls;  // by each thread
  };
  for (const Row row : {Row{2, 150}, Row{8, 40}}) {
    const std::string name = std::to_string(row.threads) + " threads";
    ScriptedServer server(
        [](const std::string& request) { return Script().Send(HttpReply(200, {}, BodyFor(request))); });
    IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
    ASSERT_NE(comp, nullptr);
    ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
    ASSERT_EQ(comp->put_ConnectTimeout(10000), S_OK);
    ASSERT_EQ(comp->put_ReceiveTimeout(10000), S_OK);
    TempDir dir;
    std::vector<std::vector<int>> results(row.threads);
    std::vector<int> wrongFiles(row.threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < row.threads; ++t) {
      threads.emplace_back([&, t] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        for (int n = 0; n < row.calls; ++n) {
          const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(n);
          const std::string file = dir.File("t" + std::to_string(t) + ".htm");
          const Binding binding = n % 2 ? Binding::Late : Binding::Early;
          results[t].push_back(CallGetHttpFile(comp, binding, "127.0.0.1", path, file));
          if (ReadFile(file) != "resource " + path) ++wrongFiles[t];
        }
        CoUninitialize();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < row.threads; ++t) {
      std::string failures;
      for (int n = 0; n < row.calls; ++n) {
        if (results[t][n] != 0) failures += " call " + std::to_string(n) + ": " +
                                            std::to_string(results[t][n]) + ";";
      }
      EXPECT_EQ(failures, "") << name << ", thread " << t;
      EXPECT_EQ(wrongFiles[t], 0) << name << ", thread " << t << ": files of another resource";
    }
    EXPECT_EQ(server.Connections(), static_cast<std::size_t>(row.threads * row.calls)) << name;
    comp->Release();
  }
}

// A sink reached by Progress during GetHttpFile, on the calling thread, reads ShowErrorMessage
// and HttpStatus (through the vtable and by name) and, in its first call, advises a second sink
// and unadvises itself: none of it waits for the call that holds the object, and the second
// sink hears the rest of the download.
TEST_P(SharedObject, ASinkUsesTheObjectDuringItsCall) {
  ScriptedServer server(Script()
                            .Send("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nfirst")
                            .Send("second", 150ms));
  IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
  IConnectionPoint* point = EventsPoint(comp);
  ASSERT_NE(point, nullptr);

  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> reads;  // what the sinks read, in order
  auto read = [&](const char* who) {
    EXPECT_EQ(std::this_thread::get_id(), caller) << who;
    Bstr text;
    LONG status = 0;
    Variant byName;
    const HRESULT early = comp->get_ShowErrorMessage(text.Out());
    const HRESULT statusRead = comp->get_HttpStatus(&status);
    const HRESULT late = automation::InvokeByName(comp, "ShowErrorMessage", DISPATCH_PROPERTYGET,
                                                  automation::CallArguments({}), byName.Get());
    reads.push_back(std::string(who) + ": " + std::to_string(early) + " " +
                    std::to_string(statusRead) + " " + std::to_string(late) + ", status " +
                    std::to_string(status) + ", text \"" + text.Utf8() + "\"");
  };
  DWORD secondCookie = 0, firstCookie = 0;
  int secondHeard = 0;
  auto* second = new ProgressCallbackSink([&](double, double) {
    read("second");
    ++secondHeard;
  });
  bool moved = false;
  auto* first = new ProgressCallbackSink([&](double, double) {
    read("first");
    if (moved) return;
    moved = true;
    EXPECT_EQ(point->Advise(second, &secondCookie), S_OK);
    EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
  });
  ASSERT_EQ(point->Advise(first, &firstCookie), S_OK);

  TempDir dir;
  EXPECT_EQ(CallGetHttpFile(comp, Binding::Early, "127.0.0.1", "/p", dir.File("p.htm")), 0);
  EXPECT_EQ(ReadFile(dir.File("p.htm")), "firstsecond");
  ASSERT_FALSE(reads.empty()) << "no Progress reached the sinks";
  EXPECT_EQ(reads[0], "first: 0 0 0, status 200, text \"\"");
  EXPECT_GE(secondHeard, 1) << "the sink advised during the call hears its end";
  for (std::size_t n = 1; n < reads.size(); ++n) {
    EXPECT_EQ(reads[n], "second: 0 0 0, status 200, text \"\"") << "read " << n;
  }

  EXPECT_EQ(point->Unadvise(secondCookie), S_OK);
  first->Release();
  second->Release();
  point->Release();
  comp->Release();
}

// A call stalls (the server sent a head and part of the body); a second thread waits for the
// object with a call of its own; a third thread advises a sink on the object's connection point,
// which does not wait for the stalled call, and then calls Abort. The stalled call ends with 48
// within 200 ms of the Abort; the waiting call then runs and gets its resource.
TEST_P(SharedObject, AbortFromAThirdThreadEndsTheRunningCallWhileAnotherWaits) {
  std::atomic<int> requests{0};
  ScriptedServer server([&requests](const std::string& request) {
    if (requests++ == 0) {
      return Script()
          .Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first bytes")
          .ThenKeepOpen(30s);
    }
    return Script().Send(HttpReply(200, {}, BodyFor(request)));
  });
  IHttpComp2* comp = Create<IHttpComp2>(kIidIHttpComp2);
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(comp->put_Port(server.Port()), S_OK);
  ASSERT_EQ(comp->put_ReceiveTimeout(0), S_OK);  // nothing but the Abort ends the stall
  IConnectionPoint* point = EventsPoint(comp);
  ASSERT_NE(point, nullptr);
  TempDir dir;

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stalledEnded{false};
  std::atomic<bool> waiterStarted{false};
  Clock::time_point abortedAt{}, endedAt{};
  int stalledResult = -1, waitingResult = -1;
  bool advisedDuringTheCall = false;
  HRESULT aborted = E_FAIL;

  std::thread stalled([&] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    stalledResult = CallGetHttpFile(comp, Binding::Early, "127.0.0.1", "/stalled", dir.File("a"));
    endedAt = Clock::now();
    stalledEnded = true;
    CoUninitialize();
  });
  std::thread waiting([&] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    const auto deadline = Clock::now() + 20s;
    while (requests.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    waiterStarted = true;
    waitingResult = CallGetHttpFile(comp, Binding::Late, "127.0.0.1", "/waiting", dir.File("b"));
    CoUninitialize();
  });
  std::thread third([&] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    const auto deadline = Clock::now() + 20s;
    while (!waiterStarted && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);  // the waiting thread is inside its call by now
    auto* sink = new ProgressCallbackSink(nullptr);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    advisedDuringTheCall = !stalledEnded;
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    sink->Release();
    abortedAt = Clock::now();
    aborted = comp->Abort();
    CoUninitialize();
  });
  third.join();
  stalled.join();
  waiting.join();

  EXPECT_EQ(aborted, S_OK);
  EXPECT_TRUE(advisedDuringTheCall) << "Advise waited for the stalled call";
  EXPECT_EQ(stalledResult, 48);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - abortedAt);
  EXPECT_LT(took.count(), 200) << "the stalled call ended " << took.count() << " ms after Abort";
  EXPECT_EQ(waitingResult, 0) << "the Abort reached the waiting call";
  EXPECT_EQ(ReadFile(dir.File("b")), "resource /waiting");
  point->Release();
  comp->Release();
}

INSTANTIATE_TEST_SUITE_P(BothCreations, SharedObject,
                         ::testing::Values(Creation::InProcess, Creation::ByProgId), CreationName);

}  // namespace

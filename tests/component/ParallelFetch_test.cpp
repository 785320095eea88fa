// The fetches of a mirror's entries, several at once (component/mirror/ParallelFetch.h): results
// in index order whatever order the fetches finish in, at most the connections allowed at once,
// one connection on the calling thread in order, progress on the calling thread only, a cancel
// and an exception that end the batch, and eight entries over four kept-alive connections to a
// scripted server.
#include "component/mirror/ParallelFetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/http/ReplyReader.h"
#include "component/http/Transport.h"
#include "platform/net/CancelSignal.h"
#include "platform/net/StreamSocket.h"
#include "tests/fixtures/ScriptedServer.h"

namespace tarnwick::mirror {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Far longer than anything here takes: a wait that reaches it fails its test instead of hanging.
constexpr auto kGuard = std::chrono::seconds(10);

// A clock the tests move by hand.
std::atomic<long long> fakeMs{0};
steady_clock::time_point FakeNow() { return steady_clock::time_point(milliseconds(fakeMs.load())); }

// Progress events as a sink saw them, with the thread that told each.
struct Event {
  double received;
  double total;
  bool operator==(const Event&) const = default;
};
void PrintTo(const Event& event, std::ostream* out) {
  *out << "(" << event.received << ", " << event.total << ")";
}
struct Recorder {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<Event> events;
  std::set<std::thread::id> threads;

  EntryFetcher::Sink Sink() {
    return [this](double received, double total) {
      std::lock_guard lock(mutex);
      events.push_back({received, total});
      threads.insert(std::this_thread::get_id());
      told.notify_all();
    };
  }
  // Waits until an event with this many bytes was told; the event, or none within kGuard.
  std::optional<Event> AwaitReceived(double received) {
    std::unique_lock lock(mutex);
    std::optional<Event> seen;
    told.wait_for(lock, kGuard, [&] {
      for (const Event& event : events) {
        if (event.received == received) seen = event;
      }
      return seen.has_value();
    });
    return seen;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
};

std::string Describe(const std::vector<Event>& events) {
  std::string text;
  for (const Event& event : events) {
    text += "(" + std::to_string(static_cast<long long>(event.received)) + ", " +
            std::to_string(static_cast<long long>(event.total)) + ") ";
  }
  return text;
}

// The fetches wait on gates that the test opens in an order of its choosing.
class Gates {
 public:
  explicit Gates(std::size_t count) : open_(count, false) {}
  // In a fetch: says it started, waits until its gate opens, says it finished.
  bool Pass(std::size_t index) {
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    const bool opened = changed_.wait_for(lock, kGuard, [&] { return bool(open_[index]); });
    finished_.push_back(index);
    changed_.notify_all();
    return opened;
  }
  // Waits until started fetches began; false when they did not within kGuard.
  bool AwaitStarted(std::size_t started) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return started_ >= started; });
  }
  // Opens index's gate and waits until its fetch finished.
  bool OpenAndAwait(std::size_t index) {
    std::unique_lock lock(mutex_);
    open_[index] = true;
    changed_.notify_all();
    return changed_.wait_for(lock, kGuard, [&] {
      return std::find(finished_.begin(), finished_.end(), index) != finished_.end();
    });
  }
  std::vector<std::size_t> Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> open_;
  std::size_t started_ = 0;
  std::vector<std::size_t> finished_;
};

TEST(ParallelFetch, ResultsComeInIndexOrderWhateverOrderTheFetchesFinishIn) {
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 0, 1, 2},
  };
  for (const std::vector<std::size_t>& order : orders) {
    std::string name;
    for (std::size_t index : order) name += std::to_string(index);
    const std::size_t count = order.size();
    Gates gates(count);
    EntryFetcher fetcher(static_cast<int>(count), nullptr, nullptr);
    std::atomic<bool> opened{true};
    std::thread opener([&] {
      if (!gates.AwaitStarted(count)) opened = false;
      for (std::size_t index : order) {
        if (!gates.OpenAndAwait(index)) opened = false;
      }
    });
    const auto results = fetcher.Run(count, [&](std::size_t index, EntryProgress&) {
      return gates.Pass(index) ? "entry " + std::to_string(index) : std::string("gate shut");
    });
    opener.join();
    EXPECT_TRUE(opened) << name;
    EXPECT_EQ(gates.Finished(), order) << name << ": the fetches did not finish in the chosen order";
    ASSERT_EQ(results.size(), count) << name;
    for (std::size_t index = 0; index < count; ++index) {
      EXPECT_EQ(results[index], "entry " + std::to_string(index)) << name << ", index " << index;
    }
  }
}

TEST(ParallelFetch, OneConnectionRunsTheFetchesInOrderOnTheCallingThread) {
  EntryFetcher fetcher(1, nullptr, nullptr);
  std::vector<std::size_t> ran;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  int peak = 0;
  const auto results = fetcher.Run(6, [&](std::size_t index, EntryProgress&) {
    peak = std::max(peak, ++running);
    ran.push_back(index);
    threads.insert(std::this_thread::get_id());
    std::this_thread::sleep_for(milliseconds(2));
    --running;
    return static_cast<int>(index) * 7;
  });
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(peak, 1);
  ASSERT_EQ(results.size(), 6u);
  for (std::size_t index = 0; index < results.size(); ++index) {
    EXPECT_EQ(results[index], static_cast<int>(index) * 7) << "index " << index;
  }
}

TEST(ParallelFetch, NeverMoreFetchesRunAtOnceThanTheConnectionsAllow) {
  struct Row {
    int connections;
    std::size_t count;
    int peak;  // the most running at once
  };
  const Row rows[] = {{2, 10, 2}, {3, 7, 3}, {6, 3, 3}, {16, 40, 16}, {40, 20, 16}, {0, 3, 1}};
  for (const Row& row : rows) {
    const std::string name =
        std::to_string(row.connections) + " connections, " + std::to_string(row.count) + " entries";
    EntryFetcher fetcher(row.connections, nullptr, nullptr);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto results = fetcher.Run(row.count, [&](std::size_t index, EntryProgress&) {
      const int now = ++running;
      for (int seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      // The first fetches wait for each other, however slowly threads start, and then stay a
      // while, so that one started beyond the limit is seen.
      const auto giveUp = steady_clock::now() + kGuard;
      while (peak.load() < row.peak && steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      std::this_thread::sleep_for(milliseconds(20));
      --running;
      return index;
    });
    EXPECT_EQ(peak.load(), row.peak) << name;
    EXPECT_LE(threads.size(), static_cast<std::size_t>(row.peak)) << name;
    ASSERT_EQ(results.size(), row.count) << name;
    for (std::size_t index = 0; index < row.count; ++index) {
      EXPECT_EQ(results[index], index) << name << ", index " << index;
    }
  }
}

// One connection: every event and its time are known, so the whole sequence is checked, over
// two batches of one call. Entry 0 announces 100 bytes, entry 1 an unknown length that its end
// makes known, entry 2 never gets a head; in the second batch one entry announces 40 and one
// is made known by its end alone.
TEST(ParallelFetch, ProgressOfOneConnectionIsOneThrottledSequenceOverTheBatches) {
  Recorder recorder;
  fakeMs = 1000;
  EntryFetcher fetcher(1, nullptr, recorder.Sink(), &FakeNow);
  const auto step = [](EntryProgress& progress, std::size_t n) {
    fakeMs += 60;
    progress.Add(n);
  };
  fetcher.Run(3, [&](std::size_t index, EntryProgress& progress) {
    if (index == 0) {
      progress.Announce(100);
      step(progress, 50);   // 60 ms after the start: too soon
      step(progress, 50);   // 120 ms: told
      progress.Announce(5000);  // only the first announcement counts
      progress.Complete();      // a known length stays
    } else if (index == 1) {
      progress.Announce(-1);
      step(progress, 30);   // 60 ms after the last event
      step(progress, 30);   // 120 ms: told, the length still unknown
      progress.Complete();
    }
    return index;
  });
  const std::vector<Event> first = recorder.Events();
  EXPECT_EQ(first, (std::vector<Event>{{0, -1}, {100, 100}, {160, -1}, {160, 160}}))
      << Describe(first);
  fetcher.Run(2, [&](std::size_t index, EntryProgress& progress) {
    if (index == 0) {
      progress.Announce(40);
      step(progress, 40);
    } else {
      // A body without a head that its end makes known; an announcement after it is too late.
      step(progress, 5);  // 120 ms after the first batch's end: told, the length unknown
      progress.Complete();
      progress.Announce(70);
    }
    return 0;
  });
  const std::vector<Event> all = recorder.Events();
  EXPECT_EQ(all, (std::vector<Event>{{0, -1}, {100, 100}, {160, -1}, {160, 160}, {205, -1}, {205, 205}}))
      << Describe(all);
  EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Several connections: the workers' counts reach the sink on the calling thread only; the
// total is -1 while a running entry's length is unknown and the sum once all are known.
TEST(ParallelFetch, ProgressOfSeveralConnectionsIsToldOnTheCallingThread) {
  Recorder recorder;
  fakeMs = 1000;
  EntryFetcher fetcher(3, nullptr, recorder.Sink(), &FakeNow);
  std::optional<Event> whileUnknown;
  std::optional<Event> whileKnown;
  std::mutex mutex;
  std::condition_variable phase;
  int arrived = 0;
  const auto meet = [&](int parties) {
    std::unique_lock lock(mutex);
    ++arrived;
    phase.notify_all();
    phase.wait_for(lock, kGuard, [&] { return arrived >= parties; });
  };
  const auto results = fetcher.Run(3, [&](std::size_t index, EntryProgress& progress) {
    if (index == 0) progress.Announce(1000);
    if (index == 1) progress.Announce(-1);
    if (index == 2) progress.Announce(10);
    progress.Add(100);
    meet(3);
    if (index == 0) {
      fakeMs += 200;
      whileUnknown = recorder.AwaitReceived(300);
      // The next bytes come when an event would be due: still the calling thread tells it.
      fakeMs += 200;
    }
    meet(6);
    if (index == 1) {
      progress.Add(50);
      progress.Complete();
    }
    if (index == 2) progress.Add(10);  // more than it announced: counted all the same
    meet(9);
    if (index == 0) {
      fakeMs += 200;
      whileKnown = recorder.AwaitReceived(360);
    }
    return index;
  });
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(whileUnknown.has_value()) << Describe(recorder.Events());
  EXPECT_EQ(*whileUnknown, (Event{300, -1}));
  ASSERT_TRUE(whileKnown.has_value()) << Describe(recorder.Events());
  EXPECT_EQ(*whileKnown, (Event{360, 1160}));
  const std::vector<Event> events = recorder.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (Event{0, -1}));
  EXPECT_EQ(events.back(), (Event{360, 1160}));
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i].received, events[i - 1].received) << Describe(events);
  }
  EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFetch, ASinkThatThrowsChangesNothingForTheFetches) {
  for (int connections : {1, 3}) {
    const std::string name = std::to_string(connections) + " connections";
    fakeMs = 0;
    int calls = 0;
    EntryFetcher fetcher(connections, nullptr, [&calls](double, double) {
      ++calls;
      throw std::runtime_error("listener failed");
    }, &FakeNow);
    const auto results = fetcher.Run(5, [](std::size_t index, EntryProgress& progress) {
      progress.Announce(10);
      fakeMs += 150;
      progress.Add(10);
      return index;
    });
    EXPECT_EQ(results, (std::vector<std::optional<std::size_t>>{0, 1, 2, 3, 4})) << name;
    EXPECT_GE(calls, 2) << name << ": the start and the end are told all the same";
  }
}

// The fetches that run wait on the signal as a network wait does; Cancel comes once they all
// run. The batch ends soon after, the running entries with their results and the rest not run.
TEST(ParallelFetch, ACancelEndsTheBatchSoonAndLeavesTheEntriesNotStartedNotRun) {
  for (int connections : {1, 3, 8}) {
    const std::string name = std::to_string(connections) + " connections";
    constexpr std::size_t kCount = 12;
    net::CancelSignal signal;
    net::CancelSignal::Scope operation(signal);
    EntryFetcher fetcher(connections, &signal, nullptr);
    std::atomic<int> started{0};
    steady_clock::time_point cancelledAt{};
    std::thread canceller([&] {
      const auto giveUp = steady_clock::now() + kGuard;
      while (started.load() < connections && steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      std::this_thread::sleep_for(milliseconds(20));
      cancelledAt = steady_clock::now();
      signal.Cancel();
    });
    const auto results = fetcher.Run(kCount, [&](std::size_t index, EntryProgress&) {
      ++started;
      const auto giveUp = steady_clock::now() + kGuard;
      while (!signal.IsCancelled() && steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      return signal.IsCancelled() ? static_cast<int>(index) : -1;
    });
    const auto returnedAt = steady_clock::now();
    canceller.join();
    EXPECT_LT(returnedAt - cancelledAt, milliseconds(200)) << name;
    EXPECT_EQ(started.load(), connections) << name << ": a fetch started after the cancel";
    ASSERT_EQ(results.size(), kCount) << name;
    for (std::size_t index = 0; index < kCount; ++index) {
      if (index < static_cast<std::size_t>(connections)) {
        EXPECT_EQ(results[index], static_cast<int>(index)) << name << ", index " << index;
      } else {
        EXPECT_FALSE(results[index].has_value()) << name << ", index " << index;
      }
    }
  }
}

TEST(ParallelFetch, WhatAFetchThrowsReachesTheCallerOnceEveryFetchEnded) {
  for (int connections : {1, 4}) {
    const std::string name = std::to_string(connections) + " connections";
    EntryFetcher fetcher(connections, nullptr, nullptr);
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<bool> thrown{false};
    int runningWhenCaught = -1;
    try {
      fetcher.Run(20, [&](std::size_t index, EntryProgress&) {
        ++started;
        ++running;
        if (index == 2) {
          --running;
          thrown = true;
          throw std::bad_alloc();
        }
        // Beside the failing fetch, the others end only well after it threw.
        const auto giveUp = steady_clock::now() + kGuard;
        while (connections > 1 && !thrown && steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(milliseconds(1));
        }
        std::this_thread::sleep_for(milliseconds(30));
        --running;
        return index;
      });
      ADD_FAILURE() << name << ": nothing was thrown";
    } catch (const std::bad_alloc&) {
      runningWhenCaught = running.load();
    }
    EXPECT_EQ(runningWhenCaught, 0) << name;
    EXPECT_LE(started.load(), std::max(3, connections)) << name << ": fetches went on after the failure";
    // The fetcher serves the call's next batch.
    const auto again = fetcher.Run(3, [](std::size_t index, EntryProgress&) { return index; });
    EXPECT_EQ(again, (std::vector<std::optional<std::size_t>>{0, 1, 2})) << name;
  }
}

// Eight GETs over four connections of one transport to a scripted server that answers them
// after different pauses: each entry gets its own body, no more than four connections are
// made, and the progress ends at the sum of the bodies.
TEST(ParallelFetch, EightEntriesOverFourKeptConnectionsEachGetTheirBody) {
  constexpr std::size_t kCount = 8;
  const auto bodyOf = [](std::size_t index) {
    return std::string(1000 + 337 * index, static_cast<char>('a' + index));
  };
  test::ScriptedServer server([&](const std::string& request) {
    const std::size_t at = request.find("GET /entry");
    const std::size_t index = at == std::string::npos ? 99 : std::stoul(request.substr(at + 10));
    test::Script script;
    if (index >= kCount) return script.Send(test::HttpReply(404, {}, "no"));
    return script.Send(test::HttpReply(200, {}, bodyOf(index)), milliseconds(37 * (7 - index) % 50))
        .ThenKeepOpen(std::chrono::seconds(10));
  });
  const ConnectionKey key{false, "127.0.0.1", server.Port(), "", "", "", false};
  Transport transport;
  net::CancelSignal signal;
  net::CancelSignal::Scope operation(signal);
  Recorder recorder;
  EntryFetcher fetcher(4, &signal, recorder.Sink());
  const auto results = fetcher.Run(kCount, [&](std::size_t index, EntryProgress& progress) {
    std::unique_ptr<Connection> connection = transport.TakeIdle(key);
    if (!connection) {
      net::StreamSocket socket;
      if (socket.Create() != 0 || socket.Connect("127.0.0.1", server.Port()) != 0) {
        return std::string("no connection");
      }
      connection = std::make_unique<Connection>(std::move(socket));
    }
    connection->Arm(5000, 5000, &signal);
    const std::string request = "GET /entry" + std::to_string(index) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                "\r\n\r\n";
    if (connection->Stream().SendAll(request) != 0) return std::string("send failed");
    ReplyReader reader(connection->Stream(), false);
    if (reader.ReadHead() != 0) return std::string("no head");
    progress.Announce(reader.BodyLength());
    std::string body;
    const int ended = reader.ReadBody([&](std::string_view chunk) {
      body.append(chunk);
      progress.Add(chunk.size());
      return true;
    });
    if (ended != 0) return std::string("body failed");
    progress.Complete();
    if (reader.KeepsConnection()) transport.PutIdle(key, std::move(connection));
    return body;
  });
  ASSERT_EQ(results.size(), kCount);
  double total = 0;
  for (std::size_t index = 0; index < kCount; ++index) {
    EXPECT_EQ(results[index], bodyOf(index)) << "entry " << index;
    total += static_cast<double>(bodyOf(index).size());
  }
  EXPECT_LE(server.Connections(), 4u);
  EXPECT_EQ(transport.IdleCount(), server.Connections());
  const std::vector<Event> events = recorder.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Event{total, total})) << Describe(events);
}

// A server that reads each request and never answers: the fetches wait for their heads on
// the call's signal, each on a thread of its own, and one Cancel ends them all soon.
TEST(ParallelFetch, ACancelEndsFetchesThatWaitOnTheNetwork) {
  constexpr std::size_t kCount = 8;
  constexpr int kConnections = 4;
  test::ScriptedServer server(test::Script().ThenKeepOpen(std::chrono::seconds(20)));
  net::CancelSignal signal;
  net::CancelSignal::Scope operation(signal);
  EntryFetcher fetcher(kConnections, &signal, nullptr);
  std::atomic<int> sent{0};
  steady_clock::time_point cancelledAt{};
  std::thread canceller([&] {
    const auto giveUp = steady_clock::now() + kGuard;
    while (sent.load() < kConnections && steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    std::this_thread::sleep_for(milliseconds(50));
    cancelledAt = steady_clock::now();
    signal.Cancel();
  });
  const auto results = fetcher.Run(kCount, [&](std::size_t, EntryProgress&) {
    net::StreamSocket socket;
    socket.SetTimeouts(5000, 5000);
    socket.SetCancelSignal(&signal);
    if (socket.Create() != 0 || socket.Connect("127.0.0.1", server.Port()) != 0) return -1;
    if (socket.SendAll("GET / HTTP/1.1\r\nHost: x\r\n\r\n") != 0) return -1;
    ++sent;
    ReplyReader reader(socket, false);
    return reader.ReadHead();
  });
  const auto returnedAt = steady_clock::now();
  canceller.join();
  EXPECT_LT(returnedAt - cancelledAt, milliseconds(200));
  ASSERT_EQ(results.size(), kCount);
  for (std::size_t index = 0; index < kCount; ++index) {
    if (index < static_cast<std::size_t>(kConnections)) {
      EXPECT_EQ(results[index], net::kWsaEcancelled) << "index " << index;
    } else {
      EXPECT_FALSE(results[index].has_value()) << "index " << index;
    }
  }
}

}  // namespace
}  // namespace tarnwick::mirror

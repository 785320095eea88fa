// The fetches of a mirror's entries, several at once: an EntryFetcher, made once per call, runs
// a fetch for every index of a batch on up to `connections` worker threads and hands back the
// results in index order, whatever order they finish in.
//
// Progress of all the entries of the call is one sequence, told on the calling thread only:
// Received the body bytes of every entry so far (all batches of the call), Total the sum of the
// lengths the entries announced, -1 while any entry that runs or ran has a length still
// unknown (no head yet, or a body whose end alone tells). An entry that ended without a head
// (it could not be fetched) adds nothing to either; an unknown length becomes the count of its
// bytes once its body ended where its framing says (EntryProgress::Complete). The sequence
// starts with the first batch, gives (Received, Total) at most every 100 ms while fetches run,
// and once more when a batch ends; the counts never go down. The first event is (0, -1):
// nothing is announced yet. A sink that throws is ignored.
//
// Cancelling: once the call's cancel signal fired, no further fetch starts; the running ones
// watch the same signal in their own waits and end within moments, and Run returns with their
// results and "not run" (an empty optional) for every entry that never started. What a fetch
// throws (std::bad_alloc) ends the batch the same way, and is rethrown on the calling thread
// once every worker ended.
//
// The calling thread owns the signal (it armed it); the workers only watch it. Every worker
// thread is joined before Run returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "component/http/Progress.h"

namespace tarnwick::net {
class CancelSignal;
}  // namespace tarnwick::net

namespace tarnwick::mirror {

class EntryFetcher;

// What one fetch tells about its entry, from the thread it runs on.
class EntryProgress {
 public:
  EntryProgress(const EntryProgress&) = delete;
  EntryProgress& operator=(const EntryProgress&) = delete;

  // The entry's reply head arrived: length is the body length its framing announces, -1 when
  // only the body's end will tell. Only the first call counts.
  void Announce(std::int64_t length) noexcept;
  // n more body bytes arrived.
  void Add(std::size_t n) noexcept;
  // The body ended where its framing says: a length left unknown becomes the bytes added.
  void Complete() noexcept;

 private:
  friend class EntryFetcher;
  explicit EntryProgress(EntryFetcher& fetcher) noexcept : fetcher_(fetcher) {}
  // The fetch returned (or threw): an entry without a head stops counting as unknown.
  void Ended() noexcept;

  EntryFetcher& fetcher_;
  std::uint64_t count_ = 0;
  bool announced_ = false;
  bool unknown_ = true;  // the entry's length is still unknown
};

class EntryFetcher {
 public:
  using Clock = std::chrono::steady_clock::time_point (*)();
  using Sink = std::function<void(double received, double total)>;
  static constexpr int kMaxConnections = 16;
  static constexpr std::chrono::milliseconds kInterval = ProgressMeter::kInterval;
  // How long the calling thread sleeps at most before it looks at the cancel signal again.
  static constexpr std::chrono::milliseconds kCancelLook{20};

  // connections is held to 1 to 16; cancel may be null (nothing cancels); sink may be empty
  // (nothing told); clock, when set, stands for the steady clock in the progress throttle
  // (HttpComp::ProgressClock).
  EntryFetcher(int connections, const net::CancelSignal* cancel, Sink sink,
               Clock clock = nullptr);
  EntryFetcher(const EntryFetcher&) = delete;
  EntryFetcher& operator=(const EntryFetcher&) = delete;

  int Connections() const noexcept { return connections_; }

  // Runs fetch(index, progress) for every index of [0, count) and returns what each gave, in
  // index order; an empty optional for an entry that never started (cancelled, or after a
  // fetch threw). With one connection the fetches run on the calling thread, one after
  // another in index order; with more, on worker threads, at most Connections() at once and
  // started in index order, so fetch must be safe to call from several threads at once.
  template <class Fetch>
  auto Run(std::size_t count, Fetch&& fetch)
      -> std::vector<std::optional<std::invoke_result_t<Fetch&, std::size_t, EntryProgress&>>> {
    using Result = std::invoke_result_t<Fetch&, std::size_t, EntryProgress&>;
    std::vector<std::optional<Result>> results(count);
    RunEach(count, [&results, &fetch](std::size_t index, EntryProgress& progress) {
      results[index].emplace(fetch(index, progress));
    });
    return results;
  }

 private:
  friend class EntryProgress;
  using Job = std::function<void(std::size_t index, EntryProgress& progress)>;

  void RunEach(std::size_t count, const Job& job);
  void RunHere(std::size_t count, const Job& job);
  void RunOnWorkers(std::size_t count, std::size_t threads, const Job& job);
  // One worker: takes the next index while the batch goes on.
  void Work(std::size_t count, const Job& job) noexcept;
  // Runs job for index and counts its entry; an exception is kept for the caller (workers) or
  // passed on (the calling thread).
  void RunOne(std::size_t index, const Job& job);
  bool Cancelled() const noexcept;

  // The progress counts, from any thread: entry's length is known now; n more bytes came.
  void Announced(EntryProgress& entry, std::int64_t length) noexcept;
  void Added(std::size_t n) noexcept;
  // Tells (Received, Total) when it changed and kInterval passed since the last event, or
  // whatever the time when forced. Calling thread only.
  void Look(bool forced) noexcept;
  void Tell(std::uint64_t received, std::int64_t total) noexcept;
  std::chrono::steady_clock::time_point Now() const noexcept;

  const int connections_;
  const net::CancelSignal* const cancel_;
  const Sink sink_;
  const Clock clock_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a worker ended
  std::uint64_t received_ = 0;
  std::int64_t known_ = 0;       // the sum of the lengths known
  std::size_t unknown_ = 0;      // entries that run or ran with a length still unknown
  bool onCaller_ = false;        // fetches run on the calling thread: Add may tell at once
  bool started_ = false;         // the sequence told its start
  std::uint64_t toldReceived_ = 0;
  std::int64_t toldTotal_ = 0;
  std::chrono::steady_clock::time_point last_{};

  // The batch the workers run (mutex_ held).
  std::size_t next_ = 0;
  std::size_t working_ = 0;  // workers not yet ended
  bool stop_ = false;
  std::exception_ptr failure_;
};

}  // namespace tarnwick::mirror

#include "component/mirror/ParallelFetch.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/net/CancelSignal.h"

namespace tarnwick::mirror {

void EntryProgress::Announce(std::int64_t length) noexcept {
  if (announced_) return;
  announced_ = true;
  if (length >= 0 && unknown_) fetcher_.Announced(*this, length);
}

void EntryProgress::Add(std::size_t n) noexcept {
  count_ += n;
  fetcher_.Added(n);
}

void EntryProgress::Complete() noexcept {
  announced_ = true;
  if (unknown_) fetcher_.Announced(*this, static_cast<std::int64_t>(count_));
}

void EntryProgress::Ended() noexcept {
  if (!announced_ && unknown_) fetcher_.Announced(*this, 0);
}

EntryFetcher::EntryFetcher(int connections, const net::CancelSignal* cancel, Sink sink,
                           Clock clock)
    : connections_(std::clamp(connections, 1, kMaxConnections)),
      cancel_(cancel),
      sink_(std::move(sink)),
      clock_(clock) {}

bool EntryFetcher::Cancelled() const noexcept { return cancel_ != nullptr && cancel_->IsCancelled(); }

std::chrono::steady_clock::time_point EntryFetcher::Now() const noexcept {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void EntryFetcher::Announced(EntryProgress& entry, std::int64_t length) noexcept {
  entry.unknown_ = false;
  std::lock_guard lock(mutex_);
  --unknown_;
  known_ += length;
}

void EntryFetcher::Added(std::size_t n) noexcept {
  {
    std::lock_guard lock(mutex_);
    received_ += n;
  }
  if (onCaller_) Look(false);
}

void EntryFetcher::Look(bool forced) noexcept {
  if (!sink_) return;
  std::uint64_t received = 0;
  std::int64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    received = received_;
    total = unknown_ > 0 ? -1 : known_;
  }
  if (!forced && received == toldReceived_ && total == toldTotal_) return;
  const auto now = Now();
  if (!forced && now - last_ < kInterval) return;
  last_ = now;
  Tell(received, total);
}

void EntryFetcher::Tell(std::uint64_t received, std::int64_t total) noexcept {
  toldReceived_ = received;
  toldTotal_ = total;
  try {
    sink_(static_cast<double>(received), static_cast<double>(total));
  } catch (...) {
    // What a listener does never reaches the fetches.
  }
}

void EntryFetcher::RunEach(std::size_t count, const Job& job) {
  if (!started_) {
    started_ = true;
    if (sink_) {
      // Nothing is announced yet: the total is unknown.
      last_ = Now();
      Tell(received_, -1);
    }
  }
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(connections_), count);
  if (threads <= 1) {
    RunHere(count, job);
  } else {
    RunOnWorkers(count, threads, job);
  }
}

void EntryFetcher::RunOne(std::size_t index, const Job& job) {
  EntryProgress progress(*this);
  {
    std::lock_guard lock(mutex_);
    ++unknown_;
  }
  try {
    job(index, progress);
  } catch (...) {
    progress.Ended();
    throw;
  }
  progress.Ended();
}

void EntryFetcher::RunHere(std::size_t count, const Job& job) {
  // The batch's end is told on every way out, an exception's too.
  struct End {
    EntryFetcher& fetcher;
    ~End() {
      fetcher.onCaller_ = false;
      fetcher.Look(true);
    }
  } end{*this};
  onCaller_ = true;
  for (std::size_t index = 0; index < count && !Cancelled(); ++index) RunOne(index, job);
}

void EntryFetcher::Work(std::size_t count, const Job& job) noexcept {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_ || next_ >= count || Cancelled()) break;
      index = next_++;
    }
    try {
      RunOne(index, job);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
    }
  }
  std::lock_guard lock(mutex_);
  --working_;
  changed_.notify_all();
}

void EntryFetcher::RunOnWorkers(std::size_t count, std::size_t threads, const Job& job) {
  {
    std::lock_guard lock(mutex_);
    next_ = 0;
    working_ = 0;
    stop_ = false;
    failure_ = nullptr;
  }
  std::vector<std::thread> workers;
  // Every worker is joined on every way out; one still running is told to take nothing more.
  struct Join {
    EntryFetcher& fetcher;
    std::vector<std::thread>& workers;
    ~Join() {
      {
        std::lock_guard lock(fetcher.mutex_);
        fetcher.stop_ = true;
      }
      for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
      }
    }
  } join{*this, workers};
  workers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    {
      std::lock_guard lock(mutex_);
      ++working_;
    }
    try {
      workers.emplace_back(&EntryFetcher::Work, this, count, std::cref(job));
    } catch (const std::system_error&) {
      // No thread to be had: the ones made do the batch.
      std::lock_guard lock(mutex_);
      --working_;
      break;
    }
  }
  if (workers.empty()) {
    RunHere(count, job);
    return;
  }
  std::unique_lock lock(mutex_);
  while (working_ > 0) {
    changed_.wait_for(lock, kCancelLook);
    // The workers look too; this makes a cancelled batch take nothing more at once.
    if (Cancelled()) stop_ = true;
    lock.unlock();
    Look(false);
    lock.lock();
  }
  std::exception_ptr failure = std::move(failure_);
  failure_ = nullptr;
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
  Look(true);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarnwick::mirror

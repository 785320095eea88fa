// The progress of one body, told to HttpComp::OnProgress by the rules every operation keeps:
//
// - (0, total) when the body starts, total being the length its framing announces
//   (Content-Length; 0 for a reply that has no body by its status) or -1 when it is unknown
//   (chunked coding, a body that ends with the server's close, a reply without a status line);
// - (received, total) while it arrives, at most every 100 ms: the clock is read at most once
//   per block received (or sent), never per byte or per chunk handed on;
// - once at its end, (received, total): received is every byte the body gave; a total left
//   unknown at the start becomes the count when the body ended where its framing says, and
//   stays -1 when it failed, so that a host tells a whole body from a broken one.
//
// The counts never go down. A hook that throws is ignored: the transfer goes on and later
// events are still told. Nothing is told when the hook is empty, and then the meter only adds.
// One meter serves one body on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarnwick {

class HttpComp;

class ProgressMeter {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  // Tells (0, total) when comp's hook is set. block is the count of blocks received so far
  // (ReplyReader::Receives()): the bytes of the block at hand do not make the meter read the
  // clock again.
  ProgressMeter(const HttpComp& comp, std::int64_t total, std::uint64_t block = 0) noexcept;
  // The same with the hook and clock given (an empty hook tells nothing, a null clock is
  // steady_clock::now); hook must outlive the meter.
  using Hook = std::function<void(double received, double total)>;
  using Clock = std::chrono::steady_clock::time_point (*)();
  ProgressMeter(const Hook& hook, Clock clock, std::int64_t total,
                std::uint64_t block = 0) noexcept;
  // A body left without End (an exception on its way) ends as failed.
  ~ProgressMeter() {
    if (!ended_) End(false);
  }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // n more bytes of the body. block is the count of blocks received (or sent) so far: only when
  // it moved on since the last call is the clock read, and (received, total) told when 100 ms
  // have passed since the last event.
  void Add(std::size_t n, std::uint64_t block) noexcept {
    count_ += n;
    if (block != block_) {
      block_ = block;
      if (hook_) Look();
    }
  }

  // Tells the end of the body (see above); complete: it ended where its framing says. Only the
  // first call tells anything.
  void End(bool complete) noexcept;

 private:
  void Look() noexcept;
  void Tell(std::uint64_t received, std::int64_t total) noexcept;
  std::chrono::steady_clock::time_point Now() const noexcept;

  const std::function<void(double, double)>* hook_;  // null when the hook is empty
  std::chrono::steady_clock::time_point (*clock_)();
  std::int64_t total_;
  std::uint64_t count_ = 0;
  std::uint64_t block_;
  std::chrono::steady_clock::time_point last_{};
  bool ended_ = false;
};

}  // namespace tarnwick

/*
 * Reports a body's byte counts to a listener. The constructor tells the first event and starts the
 * interval, Look tells later ones, and End tells the last. They share Tell, which dereferences the
 * hook, so each caller makes sure beforehand that one is set.
 */
#include "component/http/Progress.h"

#include "component/operations/HttpComp.h"

namespace tarnwick {

ProgressMeter::ProgressMeter(const HttpComp& comp, std::int64_t total, std::uint64_t block) noexcept
    : ProgressMeter(comp.OnProgress, comp.ProgressClock, total, block) {}

ProgressMeter::ProgressMeter(const Hook& hook, Clock clock, std::int64_t total,
                             std::uint64_t block) noexcept
    : hook_(hook ? &hook : nullptr), clock_(clock), total_(total < 0 ? -1 : total), block_(block) {
  if (!hook_) return;
  last_ = Now();
  Tell(0, total_);
}

std::chrono::steady_clock::time_point ProgressMeter::Now() const noexcept {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ProgressMeter::Look() noexcept {
  const auto now = Now();
  // last_ moves only when an event is told: looks at 60 ms and 120 ms tell only the second.
  if (now - last_ < kInterval) return;
  last_ = now;
  Tell(count_, total_);
}

void ProgressMeter::End(bool complete) noexcept {
  if (ended_) return;
  ended_ = true;
  if (!hook_) return;
  std::int64_t total = total_;
  if (total < 0 && complete) total = static_cast<std::int64_t>(count_);
  Tell(count_, total);
}

void ProgressMeter::Tell(std::uint64_t received, std::int64_t total) noexcept {
  try {
    (*hook_)(static_cast<double>(received), static_cast<double>(total));
  } catch (...) {
    // What a listener does never reaches the transfer.
  }
}

}  // namespace tarnwick

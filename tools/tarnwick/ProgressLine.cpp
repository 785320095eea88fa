/*
 * Formats a transfer's progress and redraws it as one line. ProgressDisplay::Update derives the
 * rate and the remaining bytes, joins the texts of ProgressLine and CallTimes, and passes the
 * result to write_. Output and clock are functions given by the caller, and only ProgressDisplay
 * keeps state between calls.
 */
#include "tools/tarnwick/ProgressLine.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tarnwick::tools {

std::string HumanBytes(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (!(bytes > 0)) bytes = 0;  // NaN too
  char text[48];
  if (bytes < 1024) {
    // "%.0f" rounds, so without the floor 1023.7 would read "1024 B".
    std::snprintf(text, sizeof text, "%.0f B", std::floor(bytes));
    return text;
  }
  double value = bytes / 1024;
  // value is already in KiB, the first unit. Past the last unit the number just grows, as in
  // "2048.0 TiB".
  std::size_t unit = 0;
  // The unit whose one-decimal value stays below 1024 ("1023.96 KiB" reads 1.0 MiB).
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ProgressLine(double received, double total, double bytesPerSecond) {
  std::string line = "  ";
  line += HumanBytes(received);
  line += " / ";
  if (total < 0) {
    line += "?";
  } else {
    line += HumanBytes(total);
    // Rounding down keeps 999 of 1000 at 99%, and a total of 0 gives 100 without a division.
    double share = total > 0 ? std::floor(received * 100 / total) : 100;
    if (!(share >= 0)) share = 0;
    if (share > 100) share = 100;
    char percent[16];
    std::snprintf(percent, sizeof percent, "  %.0f%%", share);
    line += percent;
  }
  line += "  ";
  line += HumanBytes(bytesPerSecond);
  line += "/s";
  return line;
}

std::string ClockTime(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  // A tiny rate can make the estimate huge or infinite; this bound keeps the conversion to long
  // long in range.
  if (seconds >= 99999.0 * 3600) return "--:--";
  const auto whole = static_cast<long long>(std::floor(seconds));
  char text[32];
  if (whole >= 3600) {
    // 3723 seconds give 1 hour, 62 % 60 = 2 minutes and 3 seconds: "1:02:03".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string CallTimes(double elapsed, double remainingBytes, double bytesPerSecond) {
  std::string text = "  " + ClockTime(elapsed) + " elapsed";
  if (remainingBytes >= 0) {
    text += "  ";
    text += bytesPerSecond > 0 ? ClockTime(remainingBytes / bytesPerSecond) : "--:--";
    text += " left";
  }
  return text;
}

// start_ calls seconds_, so seconds_ must stay declared before start_ in the class.
ProgressDisplay::ProgressDisplay(std::function<void(const std::string&)> write,
                                 std::function<double()> seconds)
    : write_(std::move(write)), seconds_(std::move(seconds)), start_(seconds_()) {}

void ProgressDisplay::Update(double received, double total) {
  if (finished_) return;
  if (!(received >= 0)) received = 0;
  // A drop means a new body: after 300, a count of 50 moves 300 into earlierBodies_, and the rate
  // then uses 350. An equal count does not start one.
  if (received < received_) earlierBodies_ += received_;
  received_ = received;
  const double elapsed = seconds_() - start_;
  const double rate = elapsed > 0 ? (earlierBodies_ + received_) / elapsed : 0;
  std::string text = "\r";
  // -1 tells CallTimes that the total is unknown; a body that exceeds its total has 0 left.
  const double remaining = total < 0 ? -1 : (received < total ? total - received : 0);
  const std::string line =
      ProgressLine(received, total, rate) + CallTimes(elapsed, remaining, rate);
  text += line;
  // Blanks over the end of a longer line drawn before.
  if (line.size() < width_) text.append(width_ - line.size(), ' ');
  // The width never shrinks, so each shorter line is padded to the longest one drawn.
  if (line.size() > width_) width_ = line.size();
  write_(text);
}

void ProgressDisplay::Finish() {
  // A second call returns here, so the newline is written at most once.
  if (finished_) return;
  finished_ = true;
  if (width_ > 0) write_("\n");
}

}  // namespace tarnwick::tools

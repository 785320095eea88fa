// tarnwick's progress meter: one line on stderr, drawn again in place (a carriage return, the
// line, then blanks as far as the longest line drawn before reached) each time the object reports progress,
// and ended with a newline after the call when anything was drawn.
//
//   "  12.3 MiB / 50.0 MiB  24%  8.1 MiB/s  0:02 elapsed  0:05 left"
//       the body so far, its size, the share, the rate, the time since the call began and an
//       estimate of the time the rest of this body takes at that rate ("--:--" before any rate)
//   "  12.3 MiB / ?  8.1 MiB/s  0:02 elapsed"  a body whose size is not known (Total < 0)
//
// The rate counts every byte of the call (a call that reads several bodies, a mirror, starts
// each at 0 again) over the time since the meter was made. The line is drawn only when an event
// comes, so the object's own pace (Progress at most every 100 ms) sets how often.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarnwick::tools {

// A byte count for people: "0 B", "1023 B", "1.0 KiB", "12.3 MiB", "2.0 GiB" (binary units up
// to TiB, one decimal from KiB on). A negative count reads as 0. Throws std::bad_alloc only.
std::string HumanBytes(double bytes);

// The meter's text for one update, without the carriage return: received of total ("?" when
// total < 0), the whole percent received (rounded down, at most 100; 100 for a total of 0)
// when the total is known, and the rate in HumanBytes per second. Throws std::bad_alloc only.
std::string ProgressLine(double received, double total, double bytesPerSecond);

// A duration for people, rounded down to the second: "0:07", "12:05", "1:02:03" (hours from an
// hour on); negative or NaN reads as 0:00, and past 99999 hours as "--:--". Throws std::bad_alloc
// only.
std::string ClockTime(double seconds);

// The times after the rate: "  ELAPSED elapsed", then for a known total "  LEFT left" (the
// remaining bytes over the rate; "--:--" for a rate of 0). left < 0: no total. Throws
// std::bad_alloc only.
std::string CallTimes(double elapsed, double remainingBytes, double bytesPerSecond);

class ProgressDisplay {
 public:
  // write: puts text on the terminal (stderr) as it is; seconds: the time since an origin of its
  // own, steady. The meter's clock starts when it is made.
  ProgressDisplay(std::function<void(const std::string&)> write, std::function<double()> seconds);

  // One Progress(Received, Total): draws the line again. A Received below the one before starts
  // another body (the bytes before it still count for the rate).
  void Update(double received, double total);

  // After the call: a newline when a line was drawn, so that what follows starts a line of its
  // own; nothing otherwise. Updates after it draw nothing.
  void Finish();

  bool Drawn() const { return width_ > 0; }

 private:
  std::function<void(const std::string&)> write_;
  std::function<double()> seconds_;
  double start_;
  double earlierBodies_ = 0;  // the bytes of the bodies before the current one
  double received_ = 0;       // the current body's
  std::size_t width_ = 0;     // the length of the longest line drawn
  bool finished_ = false;
};

}  // namespace tarnwick::tools

/*
 * Turns reports of bytes and time into a bar position and a line of text. Report keeps the latest
 * figures and the start of the current body; BarPosition and Text only compute from them.
 */
#include "sample/DorviltaDlg/ProgressReadout.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace dorvilta {

std::string ByteCountText(double bytes) {
  if (bytes < 0 || std::isnan(bytes)) return "unknown";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[48];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%.0f B", std::floor(bytes));
    return text;
  }
  double scaled = bytes / 1024;
  size_t unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": such a count is shown in the next unit.
  while (unit + 1 < std::size(kUnits) && scaled >= 1023.95) {
    scaled /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", scaled, kUnits[unit]);
  return text;
}

void ProgressReadout::Reset() { *this = ProgressReadout(); }

void ProgressReadout::Report(double done, double total, double seconds) {
  // If done falls from 5000 to 200, the rate is measured from 200 on.
  if (!reported_ || done < done_) {
    bodyStartDone_ = done;
    bodyStartSeconds_ = seconds;
  }
  reported_ = true;
  done_ = done;
  total_ = total;
  latestSeconds_ = seconds;
}

int ProgressReadout::BarPosition() const {
  if (!reported_ || total_ < 0 || std::isnan(total_)) return -1;
  // Testing for a zero total first avoids dividing by it.
  if (total_ == 0 || done_ >= total_) return kBarScale;
  if (done_ <= 0) return 0;
  // Truncated, so 2999 of 3000 gives 999 and the bar is full only at the end.
  return static_cast<int>(done_ / total_ * kBarScale);
}

std::string ProgressReadout::Text() const {
  if (!reported_) return {};
  std::string text = ByteCountText(done_);
  text += " / ";
  text += ByteCountText(total_);
  double elapsed = latestSeconds_ - bodyStartSeconds_;
  if (elapsed > 0) {
    text += ", ";
    // From 4096 to 12288 bytes in 2 seconds gives "4.0 KiB/s".
    text += ByteCountText((done_ - bodyStartDone_) / elapsed);
    text += "/s";
  }
  return text;
}

}  // namespace dorvilta

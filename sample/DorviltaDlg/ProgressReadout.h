// What the progress strip of the Dorvilta window shows for the running operation's reports: the
// bar's position and the text beside it, "received / total, rate". Free of any toolkit: the
// window passes the time of each report from its own clock.
#pragma once

#include <string>

namespace dorvilta {

// Byte counts as people read them: "512 B", "1.5 KiB", "3.0 MiB", "2.1 GiB" (binary units, one
// decimal beyond bytes). A negative count is "unknown". Pure.
std::string ByteCountText(double bytes);

class ProgressReadout {
 public:
  // The bar's scale: a known total maps to 0 ... kBarScale.
  static constexpr int kBarScale = 1000;

  // Forgets every report: the next one starts a body.
  void Reset();
  // A report of the running call: done bytes of total (-1 when unknown) at seconds on a steady
  // clock. A report with fewer bytes than the one before starts a new body (a mirror's next
  // file), whose rate is measured from its own first report.
  void Report(double done, double total, double seconds);

  // The bar's position from 0 to kBarScale when the total is known (a total of 0 is full), -1
  // when it is unknown or nothing was reported yet (a busy bar).
  int BarPosition() const;
  // "1.2 MiB / 3.0 MiB, 512.0 KiB/s"; "unknown" for an unknown total; without the rate until a
  // report comes later than the body's first one; empty before any report.
  std::string Text() const;

 private:
  bool reported_ = false;
  double done_ = 0;
  double total_ = -1;
  // The body's first report: its bytes and time, and the time of the latest one.
  double bodyStartDone_ = 0;
  double bodyStartSeconds_ = 0;
  double latestSeconds_ = 0;
};

}  // namespace dorvilta

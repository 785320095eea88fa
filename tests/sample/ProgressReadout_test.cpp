// What the progress strip shows for a run of reports: the bar's position and the text beside it,
// with the rate measured from each body's first report on the times given.
#include "sample/DorviltaDlg/ProgressReadout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvilta::test {
namespace {

// Whole bytes carry no decimal, larger units carry one. The unit is chosen by the rounded figure:
// 1023.9 KiB keeps its unit, but 1023.97 KiB would print as 1024.0 and so becomes "1.0 MiB". TiB
// is the last unit, so 2048 TiB stays as it is.
TEST(ByteCountTextTest, BinaryUnitsWithOneDecimal) {
  const struct {
    double Bytes;
    const char* Text;
  } rows[] = {{0, "0 B"},
              {1, "1 B"},
              {1023, "1023 B"},
              {1024, "1.0 KiB"},
              {1536, "1.5 KiB"},
              {1023.9 * 1024, "1023.9 KiB"},
              {1023.97 * 1024, "1.0 MiB"},
              {1048576, "1.0 MiB"},
              {3.3 * 1048576, "3.3 MiB"},
              {5.0 * 1073741824, "5.0 GiB"},
              {3.0 * 1099511627776, "3.0 TiB"},
              {2048.0 * 1099511627776, "2048.0 TiB"},
              {-1, "unknown"}};
  for (const auto& row : rows) EXPECT_EQ(ByteCountText(row.Bytes), row.Text) << row.Bytes;
}

// One report and what the readout must show right after it. Seconds is a point in time, not a
// duration, and Bar counts thousandths: 512 of 2048 gives 250.
struct Report {
  double Done, Total, Seconds;
  int Bar;           // the bar's position afterwards, -1 busy
  const char* Text;  // the text afterwards
};

// The rate is the average since the body's first report, not since the previous one: in the first
// case the last row is 2048 bytes over 2.0 - 1.0 s, hence 2.0 KiB/s, where the last step alone
// would give 3.0 KiB/s.
TEST(ProgressReadoutTest, BarAndTextFollowTheReports) {
  const struct {
    const char* Name;
    std::vector<Report> Reports;
  } cases[] = {
      {"a known total: the bar fills, the rate comes from the second report on",
       {{0, 2048, 1.0, 0, "0 B / 2.0 KiB"},
        {512, 2048, 1.5, 250, "512 B / 2.0 KiB, 1.0 KiB/s"},
        {2048, 2048, 2.0, 1000, "2.0 KiB / 2.0 KiB, 2.0 KiB/s"}}},
      {"an unknown total keeps the bar busy; the end may tell the total",
       {{0, -1, 0.0, -1, "0 B / unknown"},
        {1048576, -1, 2.0, -1, "1.0 MiB / unknown, 512.0 KiB/s"},
        {1048576, 1048576, 2.0, 1000, "1.0 MiB / 1.0 MiB, 512.0 KiB/s"}}},
      {"a body that starts with bytes counts its rate from them",
       {{4096, 8192, 3.0, 500, "4.0 KiB / 8.0 KiB"},
        {8192, 8192, 5.0, 1000, "8.0 KiB / 8.0 KiB, 2.0 KiB/s"}}},
      {"fewer bytes than before start the next body (a mirror's next file) and its rate",
       {{0, 100, 0.0, 0, "0 B / 100 B"},
        {100, 100, 1.0, 1000, "100 B / 100 B, 100 B/s"},
        {0, 4000, 1.0, 0, "0 B / 3.9 KiB"},
        {1000, 4000, 3.0, 250, "1000 B / 3.9 KiB, 500 B/s"}}},
      {"an empty body is a full bar", {{0, 0, 7.0, 1000, "0 B / 0 B"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ProgressReadout readout;
    EXPECT_EQ(readout.BarPosition(), -1) << "busy before any report";
    EXPECT_EQ(readout.Text(), "");
    for (const Report& report : row.Reports) {
      readout.Report(report.Done, report.Total, report.Seconds);
      EXPECT_EQ(readout.BarPosition(), report.Bar) << report.Done << " of " << report.Total;
      EXPECT_EQ(readout.Text(), report.Text) << report.Done << " of " << report.Total;
    }
    readout.Reset();
    EXPECT_EQ(readout.BarPosition(), -1) << "Reset forgets the reports";
    EXPECT_EQ(readout.Text(), "");
    // After most cases 10 bytes is a drop, which starts a body anyway. After the empty body it is
    // a rise, so there the missing rate depends on Reset.
    readout.Report(10, 20, 100.0);
    EXPECT_EQ(readout.Text(), "10 B / 20 B") << "and the next report starts a body";
  }
}

}  // namespace
}  // namespace dorvilta::test

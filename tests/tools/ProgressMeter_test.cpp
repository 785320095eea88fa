// tarnwick's progress meter without a process: the byte counts for people, the line of one
// update, the display drawing in place on a clock of the test's own, and which command lines
// draw it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/tarnwick/CommandLine.h"
#include "tools/tarnwick/ProgressLine.h"

namespace {

using namespace tarnwick::tools;

constexpr double kKiB = 1024;
constexpr double kMiB = 1024 * kKiB;
constexpr double kGiB = 1024 * kMiB;
constexpr double kTiB = 1024 * kGiB;

TEST(ProgressMeter, HumanBytes) {
  const struct {
    double Bytes;
    const char* Text;
  } rows[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1023.7, "1023 B"},  // a count is whole bytes
      {kKiB, "1.0 KiB"},
      {1.5 * kKiB, "1.5 KiB"},
      {kMiB - 1, "1.0 MiB"},  // 1023.999 KiB would read "1024.0 KiB"
      {12.3 * kMiB, "12.3 MiB"},
      {50 * kMiB, "50.0 MiB"},
      {2 * kGiB, "2.0 GiB"},
      {5 * kTiB, "5.0 TiB"},
      {2048 * kTiB, "2048.0 TiB"},  // TiB is the largest unit
      {-5, "0 B"},
      {std::nan(""), "0 B"},
  };
  for (const auto& row : rows) EXPECT_EQ(HumanBytes(row.Bytes), row.Text) << row.Bytes;
}

TEST(ProgressMeter, LineOfOneUpdate) {
  const struct {
    double Received, Total, Rate;
    const char* Line;
  } rows[] = {
      {12.3 * kMiB, 50 * kMiB, 8.1 * kMiB, "  12.3 MiB / 50.0 MiB  24%  8.1 MiB/s"},
      {12.3 * kMiB, -1, 8.1 * kMiB, "  12.3 MiB / ?  8.1 MiB/s"},
      {0, -1, 0, "  0 B / ?  0 B/s"},
      {0, 1000, 0, "  0 B / 1000 B  0%  0 B/s"},
      {kMiB - 1, kMiB, 200 * kKiB, "  1.0 MiB / 1.0 MiB  99%  200.0 KiB/s"},  // rounded down
      {kMiB, kMiB, 200 * kKiB, "  1.0 MiB / 1.0 MiB  100%  200.0 KiB/s"},
      {0, 0, 0, "  0 B / 0 B  100%  0 B/s"},  // an empty body is all there
      {900, 500, 10, "  900 B / 500 B  100%  10 B/s"},  // more than announced
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProgressLine(row.Received, row.Total, row.Rate), row.Line)
        << row.Received << " of " << row.Total;
  }
}

// A display on a clock the test sets, writing into a list of pieces.
struct Drawn {
  double Now = 100;  // any origin
  std::vector<std::string> Pieces;
  ProgressDisplay Display{[this](const std::string& text) { Pieces.push_back(text); },
                          [this] { return Now; }};
};

TEST(ProgressMeter, DrawsEachUpdateInPlaceAndEndsTheLineOnce) {
  Drawn drawn;
  drawn.Display.Update(0, 1000);
  drawn.Now += 2;
  drawn.Display.Update(500, 1000);
  drawn.Now += 2;
  drawn.Display.Update(1000, 1000);
  EXPECT_TRUE(drawn.Display.Drawn());
  drawn.Display.Finish();
  drawn.Display.Update(1000, 1000);  // after the call: nothing more
  drawn.Display.Finish();
  EXPECT_EQ(drawn.Pieces,
            (std::vector<std::string>{"\r  0 B / 1000 B  0%  0 B/s  0:00 elapsed  --:-- left",
                                      "\r  500 B / 1000 B  50%  250 B/s  0:02 elapsed  0:02 left",
                                      "\r  1000 B / 1000 B  100%  250 B/s  0:04 elapsed  0:00 left",
                                      "\n"}));
}

TEST(ProgressMeter, BlanksCoverWhatALongerLineLeft) {
  Drawn drawn;
  drawn.Now += 1;
  drawn.Display.Update(1000 * kKiB, 2 * kMiB);
  drawn.Display.Update(0, 10);  // a new body, a shorter line
  drawn.Display.Update(10, 10);
  ASSERT_EQ(drawn.Pieces.size(), 3u);
  const std::string longest = "\r  1000.0 KiB / 2.0 MiB  48%  1000.0 KiB/s  0:01 elapsed  0:01 left";
  EXPECT_EQ(drawn.Pieces[0], longest);
  for (std::size_t n = 1; n < drawn.Pieces.size(); ++n) {
    EXPECT_EQ(drawn.Pieces[n].size(), longest.size()) << drawn.Pieces[n];
    EXPECT_EQ(drawn.Pieces[n].find_last_not_of(' ') + 1,
              drawn.Pieces[n].find(" left") + 5) << "only blanks after the line: " << drawn.Pieces[n];
  }
  EXPECT_EQ(drawn.Pieces[1].rfind("\r  0 B / 10 B  0%  ", 0), 0u) << drawn.Pieces[1];
}

// The rate counts the bytes of every body of the call over the whole time: a mirror's page and
// then its frames.
TEST(ProgressMeter, RateCountsEveryBodyOfTheCall) {
  Drawn drawn;
  drawn.Display.Update(0, 100);
  drawn.Now += 1;
  drawn.Display.Update(100, 100);  // 100 B in 1 s
  drawn.Now += 1;
  drawn.Display.Update(0, 300);  // another body: still 100 B, in 2 s
  drawn.Now += 2;
  drawn.Display.Update(300, 300);  // 400 B in 4 s
  ASSERT_EQ(drawn.Pieces.size(), 4u);
  EXPECT_EQ(drawn.Pieces[1], "\r  100 B / 100 B  100%  100 B/s  0:01 elapsed  0:00 left");
  EXPECT_EQ(drawn.Pieces[2], "\r  0 B / 300 B  0%  50 B/s  0:02 elapsed  0:06 left     ");
  EXPECT_EQ(drawn.Pieces[3], "\r  300 B / 300 B  100%  100 B/s  0:04 elapsed  0:00 left");
}

// The time left is the rest of the current body at the rate so far; an unknown size has none,
// and a long call counts in hours.
TEST(ProgressMeter, ElapsedAndLeft) {
  const struct {
    double Seconds;
    const char* Text;
  } clocks[] = {{0, "0:00"},       {7.9, "0:07"},         {725, "12:05"},
                {3723, "1:02:03"}, {-5, "0:00"},          {std::nan(""), "0:00"},
                {1e12, "--:--"},   {99 * 3600.0, "99:00:00"}};
  for (const auto& row : clocks) EXPECT_EQ(ClockTime(row.Seconds), row.Text) << row.Seconds;

  const struct {
    double Elapsed, Remaining, Rate;
    const char* Text;
  } times[] = {
      {3, 900, 100, "  0:03 elapsed  0:09 left"},
      {3, -1, 100, "  0:03 elapsed"},  // no total
      {0, 900, 0, "  0:00 elapsed  --:-- left"},
      {65, 0, 100, "  1:05 elapsed  0:00 left"},
  };
  for (const auto& row : times) {
    EXPECT_EQ(CallTimes(row.Elapsed, row.Remaining, row.Rate), row.Text) << row.Elapsed;
  }

  Drawn drawn;
  drawn.Display.Update(0, -1);
  drawn.Now += 90;
  drawn.Display.Update(9000, -1);
  ASSERT_EQ(drawn.Pieces.size(), 2u);
  EXPECT_EQ(drawn.Pieces[0], "\r  0 B / ?  0 B/s  0:00 elapsed");
  EXPECT_EQ(drawn.Pieces[1], "\r  8.8 KiB / ?  100 B/s  1:30 elapsed");
}

TEST(ProgressMeter, NothingDrawnNothingEnded) {
  Drawn drawn;
  EXPECT_FALSE(drawn.Display.Drawn());
  drawn.Display.Finish();
  EXPECT_TRUE(drawn.Pieces.empty());
}

// Which command lines draw the meter, on a pipe and on a terminal.
TEST(HostCommandLine, ProgressAndQuiet) {
  const struct {
    std::vector<std::string> Words;
    bool Progress, Quiet;
    bool OnPipe, OnTerminal;
  } rows[] = {
      {{"M"}, false, false, false, true},
      {{"--progress", "M"}, true, false, true, true},
      {{"--quiet", "M"}, false, true, false, false},
      {{"--progress", "--quiet", "M"}, true, true, false, false},
      {{"--quiet", "--progress", "M"}, true, true, false, false},
      {{"M", "--progress"}, false, false, false, true},  // an argument after MEMBER
  };
  for (const auto& row : rows) {
    HostCommand command;
    ASSERT_EQ(ParseHostCommand(row.Words, &command), "") << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Progress, row.Progress) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(command.Quiet, row.Quiet) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(ShowsProgress(command, false), row.OnPipe) << ::testing::PrintToString(row.Words);
    EXPECT_EQ(ShowsProgress(command, true), row.OnTerminal) << ::testing::PrintToString(row.Words);
  }
}

}  // namespace

// The progress display: the bar's and the plain line's text, the clock
// format, and what verbose and non-terminal output print.
#include "arena/tournament/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Checks the progress display at two levels: the text builders are called with fixed numbers, then
// whole displays write into string streams that the tests search. The last constructor argument is
// the match total, and finish() comes after the matches reported so far, here one of two.
TEST(ProgressText, ClockAndStatus) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 59.6 has to be rounded before it is split into minutes and seconds; otherwise it would show as
  // 0:60.
  for (const Case& c : std::vector<Case>{{0, "0:00"},
                                         {59.6, "1:00"},
                                         {65, "1:05"},
                                         {3600, "1:00:00"},
                                         {43203, "12:00:03"},
                                         {-3, "0:00"}}) {
    EXPECT_EQ(Progress::clockText(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(Progress::statusText(3, 12, 30, 0), "3/12 matches, 0:30 elapsed, about 1:30 left");
  EXPECT_EQ(Progress::statusText(0, 12, 5, 0), "0/12 matches, 0:05 elapsed");
  EXPECT_EQ(Progress::statusText(12, 12, 50, 0), "12/12 matches, 0:50 elapsed");
  // A quarter of 8 cells is 2 filled ones. One match took 10 seconds, so the 3 left take about 30.
  EXPECT_EQ(Progress::statusText(1, 4, 10, 8),
            "[##......] 1/4 matches, 0:10 elapsed, about 0:30 left");
}

TEST(ProgressOutput, PlainLinesAndVerbose) {
  std::ostringstream quiet;
  Progress plain(quiet, false, false, 2);
  plain.matchFinished("match 1/2: a beat b");
  plain.finish();
  EXPECT_EQ(quiet.str().find("a beat b"), std::string::npos);
  EXPECT_NE(quiet.str().find("tournament: 1/2 matches"), std::string::npos);
  EXPECT_EQ(quiet.str().find('\r'), std::string::npos);  // no bar off a terminal

  std::ostringstream loud;
  Progress verbose(loud, true, true, 2);
  verbose.matchFinished("match 1/2: a beat b");
  verbose.finish();
  EXPECT_NE(loud.str().find("match 1/2: a beat b\n"), std::string::npos);
  EXPECT_NE(loud.str().find("] 1/2 matches"), std::string::npos);
  EXPECT_EQ(loud.str().back(), '\n');
}

}  // namespace

// The match runner's pieces that judge a client, on their own with exact
// inputs: the output limiter in virtual time, the CPU guard on given
// samples, which lines are error lines, and which result an outcome has.
#include "arena/match/client_limits.h"

#include <gtest/gtest.h>

#include "arena/match/client_outcome.h"
#include "arena/match/error_lines.h"
#include "arena/match/output_limiter.h"

namespace {

using Clock = OutputLimiter::Clock;
using std::chrono::milliseconds;

// The limiter takes the time as an argument, so the test moves through seconds without sleeping.
// Its limits are 3 lines a second and 1000 bytes a line.
TEST(OutputLimiter, DropsPastTheRateAndSaysSoOncePerSecond) {
  OutputLimiter limiter(3, 1000);
  const Clock::time_point t0{};
  std::string line;
  int admitted = 0;
  for (int i = 0; i < 5; ++i) {
    // Set again on each round because admit may shorten the string it is given.
    line = "line";
    admitted += limiter.admit(line, t0 + milliseconds(i)) ? 1 : 0;
  }
  // Five lines arrive within 4 ms; the first 3 pass and 2 are dropped.
  EXPECT_EQ(admitted, 3);
  // The second that holds the drops is not over, so the count is held back until it can be final.
  EXPECT_EQ(limiter.notice(t0 + milliseconds(500)), std::nullopt);
  EXPECT_EQ(limiter.notice(t0 + milliseconds(1000)),
            std::optional<std::string>("2 lines dropped: more than 3 lines in a second"));
  // Reporting the drops clears them, so the same two are not announced again.
  EXPECT_EQ(limiter.notice(t0 + milliseconds(1001)), std::nullopt);
  // A new second admits again; one more drop waits for its own second.
  for (int i = 0; i < 4; ++i) {
    // Of these four lines three pass and one is dropped, which the notice below words in the
    // singular.
    line = "again";
    limiter.admit(line, t0 + milliseconds(1100));
  }
  EXPECT_EQ(limiter.notice(t0 + milliseconds(1500)), std::nullopt);
  // The true asks for the notice without waiting for the second to end, so at 1500 ms the drop
  // from 1100 ms is already reported.
  EXPECT_EQ(limiter.notice(t0 + milliseconds(1500), true),
            std::optional<std::string>("1 line dropped: more than 3 lines in a second"));
  // The total runs over the limiter's whole life, 2 + 1 = 3; giving a notice does not reset it.
  EXPECT_EQ(limiter.droppedTotal(), 3u);
}

TEST(OutputLimiter, CutsLongLinesOnACharacterBoundary) {
  OutputLimiter limiter(100, 5);
  // The line has 4 + 2 + 4 = 10 bytes and the limit is 5. Byte 5 is the first half of the two-byte
  // character, so the cut moves back to 4 and the notice counts 10 - 4 = 6 bytes.
  std::string line = "abcd\xC3\xA9zzzz";  // "abcdé" then more: the cut falls inside é
  ASSERT_TRUE(limiter.admit(line, Clock::time_point{}));
  EXPECT_EQ(line, "abcd [... 6 more bytes cut]");
  std::string shortLine = "abc";
  ASSERT_TRUE(limiter.admit(shortLine, Clock::time_point{}));
  EXPECT_EQ(shortLine, "abc");
}

// The samples are running totals, as a process reports them, so the guard has to judge the
// differences between neighbouring rows.
struct GuardCase {
  const char* what;
  std::vector<std::array<double, 3>> samples;  // wall s, cpu s, voluntary switches
  bool stuck;
};

// With a limit of 2 s, a stretch counts as busy when CPU time grows while the voluntary switches
// stand still. In the break case the switches go from 1 to 50, which starts a new stretch; the 1 s
// from 1.5 to 2.5 is then too short. The idle case shows that unchanged switches without CPU time
// are no reason to stop a client.
TEST(CpuGuard, NamesABusyStretchOfTheLimit) {
  const GuardCase cases[] = {
      {"a full core for 2 s", {{0, 0, 10}, {1, 1, 10}, {2, 2, 10}}, true},
      {"half a core that never waits (a loaded machine)",
       {{0, 0, 10}, {1, 0.3, 10}, {2, 0.6, 10}},
       true},
      {"a healthy client sleeps between steps", {{0, 0, 10}, {1, 0.05, 400}, {2, 0.1, 800}}, false},
      {"busy, then a break, then busy again",
       {{0, 0, 1}, {1, 1, 1}, {1.5, 1.01, 50}, {2.5, 2.01, 50}},
       false},
      {"idle and waiting", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.what);
    CpuGuard guard(2.0);
    bool stuck = false;
    // Each answer replaces the one before, so only the verdict after the last sample is compared.
    for (const auto& s : c.samples) stuck = guard.sample(s[0], s[1], static_cast<uint64_t>(s[2]));
    EXPECT_EQ(stuck, c.stuck);
  }
  // A limit of zero turns the guard off: even 100 s of CPU in 100 s without a switch is not
  // reported.
  CpuGuard off(0.0);
  EXPECT_FALSE(off.sample(0, 0, 0));
  EXPECT_FALSE(off.sample(100, 100, 0));
}

// A script error needs a file name that ends in .js, a line number and a message, so "bot.js:12:"
// and "bot.js:x: nope" fail, as does notes.txt. The name may contain spaces. A warning has the
// same shape but is no error, and the words "out of memory" count only inside an error line.
TEST(ErrorLines, TheClientsErrorShapesOnly) {
  const struct {
    const char* line;
    bool error;
    bool outOfMemory;
  } cases[] = {
      {"/tmp/x/bot.js:12: ReferenceError: foo is not defined", true, false},
      {"my bot.js:3: Error: Not enough money", true, false},
      {"bot.js:7: out of memory", true, true},
      {"(unknown):0: uncaught exception: out of memory", true, true},
      {"librobot: think failed: TypeError: x is null (bot.js:4)", true, false},
      {"Unable to open script file 'gone.js'", true, false},
      {"Error in library script librobot.js", true, false},
      {"bot.js:5: graphics.circle expects 7 arguments, got 6; the call was stopped", true, false},
      {"bot.js:5: warning: robot.throtle is not a member of robot, so the arena never sees it "
       "(a typo?)",
       false, false},
      {"hunter: hunting with 6 money left", false, false},
      {"bot.js:12:", false, false},
      {"bot.js:x: nope", false, false},
      {"notes.txt:3: not a script", false, false},
      {"I ran out of memory once", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isErrorLine(c.line), c.error) << c.line;
    EXPECT_EQ(reportsOutOfMemory(c.line), c.outOfMemory) << c.line;
  }
}

// The plain starting point for the cases: connected, no errors and a 100 MiB memory limit. Each
// case then changes only the fields it is about.
ClientOutcome outcome(ClientEnd end) {
  ClientOutcome o;
  o.name = "bot";
  o.end = end;
  o.connected = true;
  o.memoryLimitBytes = 100 << 20;
  return o;
}

// Several conditions can hold at once, and the cases fix which one wins. Running out of memory
// comes before a script error, and a script error before never having connected.
TEST(ClientResult, TheFirstThatAppliesNamesTheEnd) {
  struct Case {
    const char* what;
    ClientOutcome o;
    ClientResult result;
  };
  std::vector<Case> cases;
  cases.push_back({"stopped at the end", outcome(ClientEnd::Stopped), ClientResult::StoppedAtEnd});
  cases.push_back({"exited cleanly", outcome(ClientEnd::Exited), ClientResult::Exited});
  {
    ClientOutcome o = outcome(ClientEnd::Exited);
    o.lastError = "bot.js:2: SyntaxError: x";
    o.connected = false;
    cases.push_back({"an error beats never connected", o, ClientResult::ScriptError});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Stopped);
    o.lastError = "bot.js:2: ReferenceError: y";
    // Even 40 error lines do not matter for a client that was still running when the match stopped
    // it.
    o.errorLines = 40;
    cases.push_back({"errors while running to the end", o, ClientResult::StoppedAtEnd});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Stopped);
    o.connected = false;
    cases.push_back({"ran without connecting", o, ClientResult::NeverConnected});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Stopped);
    // The guard's reason decides the result, although the end is Stopped as for an ordinary
    // finish.
    o.stuckReason = "kept a core busy for 5.0 s";
    o.signal = 9;
    cases.push_back({"stopped by the guard", o, ClientResult::Stuck});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Exited);
    // Both marks are set, as one line supplies them; the more specific one gives the result.
    o.outOfMemory = true;
    o.lastError = "bot.js:4: out of memory";
    cases.push_back({"reported out of memory", o, ClientResult::OverMemory});
  }
  {
    // Its leaving ended the match, and the stop came while it ended.
    ClientOutcome o = outcome(ClientEnd::Stopped);
    // The end is Stopped, which would otherwise read as a normal finish, so the memory mark has to
    // be looked at first.
    o.outOfMemory = true;
    o.lastError = "bot.js:4: out of memory";
    o.errorLines = 1;
    cases.push_back({"stopped while ending out of memory", o, ClientResult::OverMemory});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Crashed);
    o.signal = 6;
    // The peak of 99 MiB is close enough to the 100 MiB limit for the crash to count as running
    // out of memory, without any line that says so.
    o.peakDataBytes = 99 << 20;
    cases.push_back({"crashed at its limit", o, ClientResult::OverMemory});
  }
  {
    ClientOutcome o = outcome(ClientEnd::Crashed);
    o.signal = 11;
    // At 10 MiB of 100 memory is not the cause, so the result stays a plain crash.
    o.peakDataBytes = 10 << 20;
    cases.push_back({"crashed far from its limit", o, ClientResult::Crashed});
  }
  {
    ClientOutcome o = outcome(ClientEnd::FailedToStart);
    o.detail = "no script file x.js";
    cases.push_back({"never started", o, ClientResult::FailedToStart});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // On a mismatch the result's name is printed as well.
    EXPECT_EQ(resultOf(c.o), c.result) << resultName(resultOf(c.o));
    EXPECT_FALSE(describeOutcome(c.o).empty());
  }
  ClientOutcome o = outcome(ClientEnd::Exited);
  o.lastError = "bot.js:2: SyntaxError: missing variable name";
  // Exactly halfway between 0.2 and 0.3, and exact in binary; the expected text shows it as 0.2.
  o.seconds = 0.25;
  EXPECT_EQ(describeOutcome(o),
            "stopped after a script error (exited with status 0 after 0.2 s): bot.js:2: "
            "SyntaxError: missing variable name");
}

}  // namespace

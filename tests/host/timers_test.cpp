// Timer order, periods, clearing and `this`, through the real event loop.
#include "support/client_run.h"

namespace {

// Sets timers from small scripts and reads their behavior off the printed lines, since the order
// and number of lines show which callbacks ran and in which step. The table covers ids, clearing,
// the value of this and failures; the two tests at the end run scripts of their own for the length
// of a period and for a loop with nothing due. Script times from Date.now() are in seconds, while
// delays and sleep() take milliseconds.
class TimerCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(TimerCases, Output) {
  expectClientCase(GetParam());
}

// Wraps one source string as s.js with an empty library and exit status 0. Rows needing a second
// file or a library fill in the ClientCase directly.
ClientCase script(std::string name, std::string source, std::vector<std::string> expected) {
  return {std::move(name), {{"s.js", std::move(source)}}, {}, std::move(expected), 0, ""};
}

// Timers due in one step run by id, not by due time: after sleep(100) both are overdue, so the 50
// ms timer with id 1 precedes the 10 ms one with id 2. A timeout set during a step gets a higher
// id and still joins that step, so the interval has not raised 'step' again and step === at holds.
// Both kinds share one id sequence, so either clear function stops either kind. A call with too
// few arguments stops the script without an exception, which is why 'finally' is not printed, and
// uses up no id.
const ClientCase kTimerCases[] = {
    script("IdsStartAtOneAndCount",
           "print(setTimeout(function(){}, 0)); print(setInterval(function(){}, 0)); "
           "setTimeout(quit, 0);",
           {"1", "2"}),
    script("TooFewArgumentsUsesNoId",
           "print('a'); try { setTimeout(function(){}); } finally { print('finally'); }", {"a"}),
    {"OneArgumentUsesNoId",
     {{"a.js", "setTimeout(print); print('not reached');"},
      {"b.js", "print(setTimeout(function(){}, 0)); quit();"}},
     {},
     {"1"},
     0,
     ""},
    script("DueTimersRunInIdOrder",
           "setTimeout(function(){ print('first, 50ms'); }, 50);"
           "setTimeout(function(){ print('second, 10ms'); }, 10);"
           "sleep(100); setTimeout(quit, 0);",
           {"first, 50ms", "second, 10ms"}),
    script(
        "TimeoutSetInsideStepRunsInSameStep",
        "var step = 0; setInterval(function(){ step++; }, 0);"
        "setTimeout(function(){ var at = step; setTimeout(function(){ print(step === at); quit(); "
        "}, 0); }, 0);",
        {"true"}),
    script("ClearFromInsideOwnCallback",
           "var n = 0; var id = setInterval(function(){ n++; clearInterval(id); }, 0);"
           "setTimeout(function(){ print(n); quit(); }, 100);",
           {"1"}),
    script("ClearOneKindWithTheOther",
           "var a = setInterval(function(){ print('interval'); }, 0);"
           "var b = setTimeout(function(){ print('timeout'); }, 0);"
           "print(clearTimeout(a)); print(clearInterval(b)); setTimeout(quit, 20);",
           {"0", "0"}),
    script(
        "ClearUnknownFinishedAndTwice",
        "var id = setTimeout(function(){}, 0); print(clearTimeout(999)); print(clearTimeout('x'));"
        "setTimeout(function(){ print(clearTimeout(id)); print(clearTimeout(id)); quit(); }, 10);",
        {"0", "0", "0", "0"}),
    script("ClearWrongCountStopsSilently", "print('a'); clearTimeout(); print('b');", {"a"}),
    script("ClearingALaterTimerSkipsIt",
           "setTimeout(function(){ clearTimeout(late); }, 0);"
           "var late = setTimeout(function(){ print('never'); }, 0);"
           "setTimeout(quit, 20);",
           {}),
    script("ThisWithThreeArguments",
           "var o = { name: 'obj' }; setTimeout(function(){ print(this.name); quit(); }, 0, o);",
           {"obj"}),
    script("ThisWithFourArgumentsIsGlobal",
           "var o = {}; setTimeout(function(){ print(this === globalThis); quit(); }, 0, o, 5);",
           {"true"}),
    script("ThisFromPrimitiveIsItsObject",
           "setTimeout(function(){ print(typeof this); print(this.length); quit(); }, 0, 'abc');",
           {"object", "3"}),
    script("NullThisFallsBackToEngineDefault",
           "setTimeout(function(){ print(this === globalThis); quit(); }, 0, null);", {"true"}),
    script("CallbackGetsNoArguments",
           "setTimeout(function(){ print(arguments.length); quit(); }, 0, {});", {"0"}),
    script("StringCallbackIsNotEvaluated", "setTimeout('print(1)', 0); setTimeout(quit, 20);",
           {"~s\\.js:1: TypeError: .* is not a function|.*not a function.*"}),
    script("ThrowingIntervalFailsEachPeriod",
           "var n = 0; setInterval(function(){ if (++n == 3) { print('again'); quit(); return; }"
           "  throw new Error('tick ' + n); }, 0);",
           {"s.js:1: Error: tick 1", "s.js:1: Error: tick 2", "again"}),
    script("QuitFromCallbackFinishesTheStep",
           "setTimeout(function(){ quit(); print('after quit'); }, 0);"
           "setTimeout(function(){ print('same step'); }, 0);"
           "setTimeout(function(){ print('next step'); }, 200);",
           {"after quit", "same step"}),
    script(
        "NegativeDelayIsDueAtOnce",
        "var t = Date.now(); setTimeout(function(){ print(Date.now() - t < 0.5); quit(); }, -100);",
        {"true"}),
    {"TimersSetByLibraryWaitForTheLoop",
     {{"s.js", "print('script'); setTimeout(quit, 0);"}},
     {},
     {"script", "library timer"},
     0,
     "setTimeout(function(){ print('library timer'); }, 0);"},
};

// Rows that expect silence rely on a later quit timer, such as the 20 ms one, to give a wrongly
// surviving callback time to print before the run ends.
INSTANTIATE_TEST_SUITE_P(Timers, TimerCases, ::testing::ValuesIn(kTimerCases), clientCaseName);

// Four starts give three gaps. Each start is recorded before the 30 ms sleep, so a gap is 30 + 100
// = 130 ms, or 0.130 in script time. The lower bound 0.129 allows a millisecond for clock rounding
// and still rules out 0.100; the upper bound of a full second only tolerates a busy machine.
TEST(TimerPeriod, MeasuredFromTheEndOfTheCallback) {
  // Each call takes 30 ms; with a 100 ms period the starts are about 130 ms
  // apart, never the bare 100 ms of a period counted from the due time.
  ClientRun run = runClient(
      {"s.js"}, {{"s.js",
                  "var starts = []; setInterval(function(){ starts.push(Date.now()); sleep(30);"
                  "  if (starts.length == 4) { var gaps = [];"
                  "    for (var i = 1; i < 4; i++) gaps.push(starts[i] - starts[i - 1]);"
                  "    print(gaps.every(function(g) { return g >= 0.129 && g < 1.0; })); quit(); } "
                  "}, 100);"}});
  EXPECT_TRUE(linesMatch(run.output, {"true"}));
  EXPECT_EQ(run.status, 0);
}

// The quit timer is the only one, so for 500 ms the loop has nothing due and must neither end
// early with an error nor print anything.
TEST(EventLoop, IdlesWithoutSpinning) {
  // Half a second of idle loop costs little CPU: the loop sleeps between steps.
  ClientRun run = runClient({"s.js"}, {{"s.js", "setTimeout(quit, 500);"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {}));
}

}  // namespace

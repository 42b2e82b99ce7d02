// print, sleep, yield, quit, Date.now and the integer conversion they share.
#include "support/client_run.h"

namespace {

// Runs small JavaScript sources through the client and compares what they print with the expected
// lines. Each table row is a ClientCase, built by a helper or written out in full, and a
// parameterized test hands it to expectClientCase. The first table checks results printed by the
// script itself. The second observes number conversion indirectly, through when timers fire and
// which of them clearTimeout removes.
class GlobalCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(GlobalCases, Output) {
  expectClientCase(GetParam());
}

// The source runs ahead of quit() in the same file, so a row whose call stops the script, such as
// print() without arguments, never reaches that last line. The newline keeps quit() out of a
// trailing line comment in the source.
ClientCase script(std::string name, std::string source, std::vector<std::string> expected) {
  return {
      std::move(name), {{"s.js", std::move(source) + "\nquit();"}}, {}, std::move(expected), 0, ""};
}

// Date.now() counts seconds while sleep() takes milliseconds: sleep(50) must advance the clock by
// about 0.05, and the 0.045 bound leaves some slack. A step of ten microseconds is 0.00001, so
// times 100000 each reading must be whole, within 1e-3 for floating-point error.
const ClientCase kGlobalCases[] = {
    script("PrintConvertsLikeString",
           "print(42); print(1.5); print(undefined); print(null); print({}); print([1, 2]);",
           {"42", "1.5", "undefined", "null", "[object Object]", "1,2"}),
    script("PrintStopsAtZeroCharacter", "print('ab\\0cd'); print('next');", {"ab", "next"}),
    script("PrintKeepsUtf8", "print('h\\u00e9llo \\u2603');", {"h\xc3\xa9llo \xe2\x98\x83"}),
    script("PrintReturnsIntegerZero", "print(print('x') === 0);", {"x", "true"}),
    script("PrintWithoutArgumentsStopsSilently", "print('a'); print();", {"a"}),
    script("PrintConversionErrorIsReported",
           "try { print({toString() { throw new Error('no'); }}); } catch (e) { print('caught ' + "
           "e.message); }",
           {"caught no"}),
    script("SleepResults",
           "print(sleep(-5)); print(sleep('abc')); print(sleep(1.5)); print(sleep(NaN));",
           {"0", "0", "0", "0"}),
    script("SleepWithoutArgumentStopsSilently", "print('a'); sleep();", {"a"}),
    script("YieldAnywhere", "function f() { return yield(1, 2); } print(f()); print(yield());",
           {"0", "0"}),
    script("QuitReturnsZeroAndScriptGoesOn", "print(quit(1, 2)); print('still');", {"0", "still"}),
    script("DateNowStartsNearZero", "var t = Date.now(); print(typeof t); print(t >= 0 && t < 5);",
           {"number", "true"}),
    script("DateNowCountsSeconds",
           "var a = Date.now(); sleep(50); var d = Date.now() - a; print(d >= 0.045 && d < 2);",
           {"true"}),
    script("DateNowHasTenMicrosecondUnits",
           "var ok = true; for (var i = 0; i < 50; i++) { var t = Date.now() * 100000; "
           "if (Math.abs(t - Math.round(t)) > 1e-3) ok = false; } print(ok);",
           {"true"}),
    script("DatesKeepTheWallClock",
           "print(new Date().getFullYear() > 2000); print(Date.now.length);", {"true", "0"}),
    script("DateNowCanBeReplaced", "Date.now = function() { return 7; }; print(Date.now());",
           {"7"}),
    script("GlobalFunctionLengths",
           "print([print, setTimeout, setInterval, clearTimeout, clearInterval, sleep, yield, "
           "quit].map(function(f) { return f.length; }).join());",
           {"1,2,2,1,1,1,0,0"}),
};

INSTANTIATE_TEST_SUITE_P(Globals, GlobalCases, ::testing::ValuesIn(kGlobalCases), clientCaseName);

// The old integer conversion rounds half up and refuses what does not fit,
// where ECMAScript's ToInt32 would wrap. Timer delays show it: a delay that
// cannot be converted counts as 0, so the timer runs in the first step.
class IntegerConversionCases : public ::testing::TestWithParam<ClientCase> {};
TEST_P(IntegerConversionCases, Output) {
  expectClientCase(GetParam());
}

// The value is pasted in as JavaScript source, so a string argument needs its own quotes, as in
// "'abc'".
ClientCase delay(std::string name, std::string value, bool runsAtOnce) {
  // quit() sits inside the callback because the run must last until the timer has printed.
  std::string source =
      "var start = Date.now(); setTimeout(function() { print(Date.now() - start < "
      "0.5); quit(); }, " +
      value + ");";
  // The limit is 0.5 seconds: '600.4' waits about 0.6 and prints false. 4294968296 is 2^32 + 1000,
  // so wrapping would wait a full second and also print false; counted as 0 it prints true.
  return {std::move(name), {{"s.js", source}}, {}, {runsAtOnce ? "true" : "false"}, 0, ""};
}

// In RoundsHalfUp the ids start at 1, and 1.5, 0.6 and 3.49 become 2, 1 and 3, leaving only timer
// 4. Truncation would give 1, 0 and 3, and timer 2 would print too.
const ClientCase kIntegerConversionCases[] = {
    delay("OutOfRangeCountsAsZero", "4294968296", true),
    delay("InfinityCountsAsZero", "Infinity", true),
    delay("NaNCountsAsZero", "'abc'", true),
    delay("RoundsToNearest", "'600.4'", false),
    {"RoundsHalfUp",
     {{"s.js",
       "var ids = [1, 2, 3, 4].map(function(i) { return setTimeout(function() { print(i); }, 0); "
       "});"
       "clearTimeout(1.5); clearTimeout(0.6); clearTimeout(3.49); setTimeout(quit, 0);"}},
     {},
     {"4"},
     0,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Globals, IntegerConversionCases,
                         ::testing::ValuesIn(kIntegerConversionCases), clientCaseName);

}  // namespace

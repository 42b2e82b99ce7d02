// The client's start-up, file running and failure table, through the real binary.
#include "support/client_run.h"

namespace {

// Checks how the client gets from its command line to the event loop, and what a failure at each
// stage does to the stages after it. The table rows go through one parameterized test; the
// separate tests below need what a row does not give them, such as a missing library, no arguments
// at all or a short timeout. The rule running through the table is that a library failure ends the
// client with status 1 before any script runs, while a failing script only loses its own
// remainder.
class RunnerCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(RunnerCases, Output) {
  expectClientCase(GetParam());
}

// Fields are name, files, arguments, expected lines, status and library source. Empty arguments
// run the files as listed; rows naming a missing file or a directory must give them. An expected
// line starting with ~ is a pattern, used where the engine's wording may vary. The last file
// decides whether the loop starts: if it throws, a timer already set never fires, whereas an empty
// last file counts as success and its predecessors' timers run. A quit() in the library skips the
// loop but not the files. A wrong argument count, as in print(1, 2), ends that file without a
// message.
const ClientCase kRunnerCases[] = {
    {"RunsLibraryThenFilesInOrder",
     {{"a.js", "print('a ' + fromLib); var shared = 1;"},
      {"b.js", "print('b ' + shared); quit();"}},
     {},
     {"a lib", "b 1"},
     0,
     "var fromLib = 'lib';"},
    {"LibraryCompileError",
     {{"a.js", "print('a');"}},
     {},
     {"librobot.js:2: SyntaxError: unexpected token: identifier",
      "Compile error in library script librobot.js"},
     1,
     "var ok = 1;\nx y"},
    {"LibraryRunError",
     {{"a.js", "print('a');"}},
     {},
     {"librobot.js:1: Error: boom", "Error in library script librobot.js"},
     1,
     "throw new Error('boom');"},
    {"CompileErrorThenNextFileRuns",
     {{"a.js", "var = ;"}, {"b.js", "print('b'); quit();"}},
     {},
     {"~a\\.js:1: SyntaxError: .*", "Compile error in script.", "b"},
     0,
     ""},
    {"RunErrorReportsFileAndLine",
     {{"a.js", "\n\nnoSuchName;"}, {"b.js", "print('b'); quit();"}},
     {},
     {"a.js:3: ReferenceError: noSuchName is not defined", "b"},
     0,
     ""},
    {"LastScriptFailsTimersNeverRun",
     {{"a.js", "setTimeout(function(){ print('timer'); }, 0); throw 'x';"}},
     {},
     {"a.js:1: uncaught exception: x"},
     0,
     ""},
    {"UnopenableFileThenNextRuns",
     {{"b.js", "print('b'); quit();"}},
     {"missing.js", "b.js"},
     {"Unable to open script file 'missing.js'", "b"},
     0,
     ""},
    {"DirectoryIsNoScript",
     {{"b.js", "print('b'); quit();"}},
     {".", "b.js"},
     {"Unable to open script file '.'", "b"},
     0,
     ""},
    {"EmptyLastFileRunsEventLoop",
     {{"a.js", "setTimeout(function(){ print('t'); quit(); }, 0);"}, {"b.js", ""}},
     {},
     {"t"},
     0,
     ""},
    {"QuitInLibraryStillRunsFilesNoLoop",
     {{"a.js", "print('a'); setTimeout(function(){ print('never'); }, 0);"}},
     {},
     {"a"},
     0,
     "quit();"},
    {"SilentStopPrintsNothing",
     {{"a.js", "print('before'); print(1, 2); print('after');"}, {"b.js", "print('b'); quit();"}},
     {},
     {"before", "b"},
     0,
     ""},
    {"DeepRecursionIsAScriptError",
     {{"a.js", "function f() { f(); } f();"}, {"b.js", "print('b'); quit();"}},
     {},
     {"a.js:1: InternalError: too much recursion", "b"},
     0,
     ""},
    {"HashFirstByteIsTakenAsEncoded",
     {{"a.js", "#!/usr/bin/robot\nprint('plain');"}, {"b.js", "print('b'); quit();"}},
     {},
     {"b"},
     0,
     ""},
    {"InvalidUtf8IsACompileError",
     {{"a.js", "print('\xff');"}, {"b.js", "print('b'); quit();"}},
     {},
     {"~a\\.js:1: SyntaxError: .*", "Compile error in script.", "b"},
     0,
     ""},
    {"WarningGoesThroughReporter",
     {{"a.js", "function f() { return; 1; } f(); quit();"}},
     {},
     {"a.js:1: unreachable code after return statement"},
     0,
     ""},
    {"EncodeWordMustMatchExactly",
     {{"encoded", "print('runs'); quit();"}},
     {"encoded"},
     {"runs"},
     0,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Runner, RunnerCases, ::testing::ValuesIn(kRunnerCases), clientCaseName);

// Without a library the client must stop before a.js, so its 'a' is absent from the three lines
// expected here.
TEST(Library, MissingLibraryStopsWithStatus1) {
  ClientOptions options;
  options.noLibrary = true;
  ClientRun run = runClient({"a.js"}, {{"a.js", "print('a');"}}, options);
  EXPECT_EQ(run.status, 1);
  // Where it looked and how to get one.
  EXPECT_TRUE(
      linesMatch(run.output, {"~.*librobot\\.js.*", "Compile error in library script librobot.js",
                              "~librobot\\.js: not in /.* and this client is not an installed one, "
                              "so it has no copy of its own\\. Copy lib/librobot\\.js .*"}));
}

TEST(CommandLine, NoArgumentsPrintsUsageWithProgramName) {
  ClientRun run = runClient({}, {});
  EXPECT_EQ(run.status, 1);
  // The usage line repeats the program path as it was started, so the expected text is built from
  // ROBOT_BINARY.
  EXPECT_TRUE(linesMatch(
      run.output, {"No robot script specified.",
                   std::string("Usage: ") + ROBOT_BINARY + " [libscript.js, ...] robot.js"}));
}

// Asking for help is a success, unlike the same usage hint after a missing script, which gives
// status 1.
TEST(CommandLine, HelpAndVersionEndWithStatus0) {
  ClientRun help = runClient({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("[libscript.js, ...] robot.js"), std::string::npos);
  ClientRun version = runClient({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(linesMatch(version.output, {"~robot [0-9]+\\.[0-9]+\\.[0-9]+"}));
}

TEST(Output, ReachesAPipeBeforeTheProcessEnds) {
  // The client sleeps after printing; a block-buffered stdout would hold the
  // line back until exit, and the timeout would then kill it unprinted.
  ClientOptions options;
  // Far shorter than the 60-second sleep, so the timeout ends the run, yet long enough for the
  // client to start and print first.
  options.timeout = std::chrono::milliseconds(1500);
  ClientRun run = runClient({"a.js"}, {{"a.js", "print('early'); sleep(60000);"}}, options);
  // Without this check the test could pass on a client that returned early from sleep and flushed
  // its output at exit.
  EXPECT_TRUE(run.timedOut);
  EXPECT_TRUE(linesMatch(run.output, {"early"}));
}

}  // namespace

// Promises, async functions and the engine's other host hooks, through the
// real client: when promise jobs run (the checkpoint after each script file
// and each timer callback), how rejections nobody handles are reported,
// FinalizationRegistry cleanup and WeakRef, and import() without modules.
#include "support/client_run.h"

namespace {

// Feeds whole scripts to the client and compares what it prints, line by line and in order, so
// that the place of a line shows when a job, a report or a cleanup ran. The three tables below
// cover job order, rejections and engine hooks, and share the single parameterized test under this
// class. Rows stop the client themselves with quit(), except the two whose last file fails, since
// that ends the run without an event loop. Unhandled rejections do not change the exit status:
// every row here expects 0.
class PromiseCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(PromiseCases, Output) {
  expectClientCase(GetParam());
}

// Builds the usual row: a single file s.js, no explicit argument list, exit status 0 and an empty
// library. Rows that need several files or a library of their own spell out the whole ClientCase
// instead. The source is one string, so line numbers in expected reports count its \n escapes, not
// the literals it is split into.
ClientCase script(std::string name, std::string source, std::vector<std::string> expected) {
  return {std::move(name), {{"s.js", std::move(source)}}, {}, std::move(expected), 0, ""};
}

// Shared tail of both import() messages. The rows put the quoted specifier in front of it and
// compare the full line, so a change of wording in the client has to be repeated here.
const char* const kImportRefusal =
    "modules are not supported; name every script file on the command line instead";

// Jobs join the end of one queue, which is drained before anything else runs. In the first row
// 'job 1' queues another job, which lands behind 'job 2' but still ahead of 'timer 1'. The drain
// also happens between two timers due in the same step, between files, after the library, and
// after a file that threw, whose error is printed before its jobs run. The 5000-long chain keeps
// adding one job from inside the last, so a drain that stopped at a fixed count would show here. A
// quit() inside a job lets both the drain and the current step finish.
const ClientCase kOrderCases[] = {
    script("JobsRunAfterTheScriptAndBeforeTheFirstTimer",
           "print('script');\n"
           "setTimeout(function(){ print('timer 1');\n"
           "  Promise.resolve().then(function(){ print('job of timer 1'); }); }, 0);\n"
           "setTimeout(function(){ print('timer 2'); quit(); }, 0);\n"
           "Promise.resolve().then(function(){ print('job 1');\n"
           "  Promise.resolve().then(function(){ print('job queued by a job'); }); });\n"
           "Promise.resolve().then(function(){ print('job 2'); });\n"
           "print('end of script');",
           {"script", "end of script", "job 1", "job 2", "job queued by a job", "timer 1",
            "job of timer 1", "timer 2"}),
    {"EachFileDrainsBeforeTheNext",
     {{"a.js", "Promise.resolve().then(function(){ print('job of a'); }); print('a');"},
      {"b.js", "print('b'); quit();"}},
     {},
     {"library", "job of library", "a", "job of a", "b"},
     0,
     "Promise.resolve().then(function(){ print('job of library'); }); print('library');"},
    {"AFailedScriptStillRunsItsJobs",
     {{"a.js",
       "Promise.resolve().then(function(){ print('job of a'); });\n"
       "throw new Error('a fails');"},
      {"b.js", "print('b'); quit();"}},
     {},
     {"a.js:2: Error: a fails", "job of a", "b"},
     0,
     ""},
    script("AsyncAwaitAcrossTimers",
           "function delay(ms) { return new Promise(function (resolve) {\n"
           "  setTimeout(function () { print('timer ' + ms); resolve(ms); }, ms); }); }\n"
           "async function run() {\n"
           "  print('before');\n"
           "  var waited = await delay(20);\n"
           "  print('after ' + waited);\n"
           "  print('value ' + await Promise.resolve(7));\n"
           "  try { await Promise.reject(new Error('caught')); }\n"
           "  catch (e) { print('catch ' + e.message); }\n"
           "  await delay(10);\n"
           "  return 'done';\n"
           "}\n"
           "run().then(function (v) { print(v); quit(); });\n"
           "print('script returns');",
           {"before", "script returns", "timer 20", "after 20", "value 7", "catch caught",
            "timer 10", "done"}),
    script("AJobChainLongerThanOneBatch",
           "var n = 0; function step() { if (++n < 5000) return Promise.resolve().then(step);\n"
           "  print(n); quit(); }\n"
           "step();",
           {"5000"}),
    script("QuitInAJobEndsTheLoopAfterTheStep",
           "setTimeout(function(){ Promise.resolve().then(quit)\n"
           "  .then(function(){ print('rest of the checkpoint'); }); }, 0);\n"
           "setInterval(function(){ print('rest of the step'); }, 0);",
           {"rest of the checkpoint", "rest of the step"}),
    script("ASilentlyFailingNativeEndsOnlyItsChain",
           "setTimeout(function(){\n"
           "  Promise.resolve().then(function(){ print(); })\n"
           "    .then(function(){ print('never'); });\n"
           "  Promise.resolve().then(function(){ print('other job'); }); }, 0);\n"
           "setTimeout(function(){ print('next timer'); quit(); }, 10);",
           {"other job", "next timer"}),
};

// The first argument becomes the prefix of the test names, so Order/PromiseCases.* selects this
// table alone. googletest needs row names to be unique within one instantiation.
INSTANTIATE_TEST_SUITE_P(Order, PromiseCases, ::testing::ValuesIn(kOrderCases), clientCaseName);

const ClientCase kRejectionCases[] = {
    script("UnhandledRejectionIsReportedOnceAndTheLoopGoesOn",
           "Promise.reject(new Error('boom'));\n"
           "setTimeout(function(){ print('loop goes on'); }, 0);\n"
           "setTimeout(function(){ print('still'); quit(); }, 20);",
           {"s.js:1: unhandled rejection: Error: boom", "loop goes on", "still"}),
    script("AValueThatIsNoErrorIsPlacedWhereItWasRejected",
           "print('a');\n"
           "new Promise(function (resolve, reject) { reject(42); });\n"
           "quit();",
           {"a", "s.js:2: unhandled rejection: 42"}),
    script("AThrowingThen",
           "Promise.resolve(1)\n"
           "  .then(function(){ throw new TypeError('bad then'); });\n"
           "setTimeout(function(){ print('next timer'); quit(); }, 0);",
           {"s.js:2: unhandled rejection: TypeError: bad then", "next timer"}),
    script("AThrowingThenThatIsCaughtIsNotReported",
           "Promise.resolve().then(function(){ throw new Error('x'); })\n"
           "  .catch(function(e){ print('caught ' + e.message); });\n"
           "quit();",
           {"caught x"}),
    script("AThrowingAsyncFunction",
           "async function f() { await null;\n"
           "  throw new RangeError('late'); }\n"
           "f(); quit();",
           {"s.js:2: unhandled rejection: RangeError: late"}),
    script("HandledLaterInTheSameCheckpointIsNotReported",
           "var p = Promise.reject(new Error('x'));\n"
           "Promise.resolve().then(function(){\n"
           "  p.catch(function(e){ print('caught ' + e.message); }); });\n"
           "quit();",
           {"caught x"}),
    script("HandledOnlyInALaterTimerIsReportedFirst",
           "var p = Promise.reject(new Error('slow'));\n"
           "setTimeout(function(){ p.catch(function(e){ print('caught ' + e.message); });\n"
           "  setTimeout(quit, 0); }, 0);",
           {"s.js:1: unhandled rejection: Error: slow", "caught slow"}),
    script("ARejectionInATimerIsReportedBeforeTheNextTimer",
           "setTimeout(function(){ Promise.reject(new Error('in timer')); }, 0);\n"
           "setTimeout(function(){ print('next timer'); quit(); }, 0);",
           {"s.js:1: unhandled rejection: Error: in timer", "next timer"}),
    script("ReportsComeInTheOrderOfTheRejections",
           "Promise.resolve().then(function(){ return Promise.reject(new Error('second')); });\n"
           "Promise.reject(new Error('first'));\n"
           "quit();",
           {"s.js:2: unhandled rejection: Error: first",
            "s.js:1: unhandled rejection: Error: second"}),
};

// Rejections reuse the same test body as the order rows, since a report is just another output
// line whose place in the sequence matters.
INSTANTIATE_TEST_SUITE_P(Rejections, PromiseCases, ::testing::ValuesIn(kRejectionCases),
                         clientCaseName);

// The cleanup row cannot force a collection, so it allocates 20,000 objects per interval tick and
// gives up with 'no collection' after 2000 ticks rather than hang. Its callback sets the quit
// timer before it throws; that the run still ends properly shows that an error in a cleanup is
// reported and the loop goes on. A refused import() still returns a promise, so 'import returned'
// comes first and a missing handler gives an ordinary rejection report. WebAssembly.compile throws
// at the call instead, hence no 'unhandled rejection' in its line.
const ClientCase kHookCases[] = {
    // The target is made unreachable inside a function; allocation in a timer
    // brings the collection that finds it dead. The WeakRef keeps the target
    // only until the end of the turn that made it.
    script("FinalizationRegistryCleanupRunsAtACheckpoint",
           "var registry = new FinalizationRegistry(function (held) {\n"
           "  print('cleaned ' + held); print('deref ' + ref.deref());\n"
           "  clearInterval(id); setTimeout(quit, 0);\n"
           "  throw new Error('from cleanup'); });\n"
           "var ref;\n"
           "(function () { var o = {}; registry.register(o, 'token'); ref = new WeakRef(o); })();\n"
           "print('alive ' + (ref.deref() !== undefined));\n"
           "var rounds = 0;\n"
           "var id = setInterval(function () {\n"
           "  for (var i = 0, junk = []; i < 20000; i++) junk.push({ i: i });\n"
           "  if (++rounds > 2000) { print('no collection'); quit(); } }, 0);",
           {"alive true", "cleaned token", "deref undefined", "s.js:4: Error: from cleanup"}),
    script("ImportGivesARejectedPromise",
           "import('./other.js').then(function(){ print('loaded'); },\n"
           "  function(e){ print(e.name + ': ' + e.message); });\n"
           "print('import returned');\n"
           "quit();",
           {"import returned", std::string("Error: import('./other.js'): ") + kImportRefusal}),
    script(
        "AnUnhandledImportIsReportedAtItsCall",
        "print('a');\n"
        "import('lib');\n"
        "quit();",
        {"a", std::string("s.js:2: unhandled rejection: Error: import('lib'): ") + kImportRefusal}),
    {"AStaticImportIsACompileError",
     {{"s.js", "import x from 'y';"}},
     {},
     {"s.js:1: SyntaxError: import declarations may only appear at top level of a module",
      "Compile error in script."},
     0,
     ""},
    // The engine's asynchronous WebAssembly calls need helper-thread
    // dispatch, which this client does not offer; the synchronous ones work.
    script("WebAssemblyPromiseCallsThrow",
           "var bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);\n"
           "print(new WebAssembly.Module(bytes) instanceof WebAssembly.Module);\n"
           "WebAssembly.compile(bytes);",
           {"true", "s.js:3: Error: WebAssembly Promise APIs not supported in this runtime."}),
};

// Hooks rows mix run-time and compile-time failures, which is why some expected lines carry the
// client's own 'Compile error in script.' after the engine's message.
INSTANTIATE_TEST_SUITE_P(Hooks, PromiseCases, ::testing::ValuesIn(kHookCases), clientCaseName);

}  // namespace

// Script files are read as bytes and compiled as UTF-8 on the one global.
#include "host/script_runner.h"

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>

#include <cstdio>
#include <string>

#include "host/clock.h"
#include "host/encoded_script.h"
#include "host/error_reporter.h"
#include "host/host_duties.h"
#include "host/library_script_path.h"
#include "host/run_context.h"
#include "host/timers.h"

namespace {

constexpr const char* kLibraryScript = "librobot.js";

bool readWholeFile(const char* fileName, std::string* bytes) {
  std::FILE* file = std::fopen(fileName, "r");
  if (!file) return false;
  char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, n);
  // A directory opens but cannot be read: that is no script, not an empty one.
  bool readWhole = !std::ferror(file);
  std::fclose(file);
  return readWhole;
}

// A full parse up front: a lazily parsed function is parsed again on its first
// call, and each parse would report its warnings once more.
void setCompileOptions(JS::CompileOptions& options, const char* fileName) {
  options.setFileAndLine(fileName, 1).setForceFullParse();
}

}  // namespace

bool loadLibraryScript(JSContext* cx) {
  const std::string path = libraryScriptPath();
  JS::CompileOptions options(cx);
  setCompileOptions(options, path.c_str());
  JS::RootedScript script(cx, JS::CompileUtf8Path(cx, options, path.c_str()));
  if (!script) {
    reportPendingException(cx);
    std::printf("Compile error in library script %s\n", kLibraryScript);
    std::fputs(missingLibraryHint().c_str(), stdout);
    return false;
  }
  JS::RootedValue result(cx);
  if (!JS_ExecuteScript(cx, script, &result)) {
    reportPendingException(cx);
    std::printf("Error in library script %s\n", kLibraryScript);
    return false;
  }
  runJobCheckpoint(cx);
  return true;
}

bool runScriptFile(JSContext* cx, const char* fileName, bool isLast) {
  std::string bytes;
  if (!readWholeFile(fileName, &bytes)) {
    std::printf("Unable to open script file '%s'\n", fileName);
    return false;
  }
  std::string source = (!bytes.empty() && bytes[0] == '#') ? decodeScript(bytes) : std::move(bytes);

  JS::CompileOptions options(cx);
  setCompileOptions(options, fileName);
  JS::SourceText<mozilla::Utf8Unit> text;
  JS::RootedScript script(cx);
  if (text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
    script = JS::Compile(cx, options, text);
  }
  if (!script) {
    reportPendingException(cx);
    std::printf("Compile error in script.\n");
    return false;
  }
  JS::RootedValue result(cx);
  const bool ran = JS_ExecuteScript(cx, script, &result);
  if (!ran) reportPendingException(cx);
  // As on a web page, the jobs a script queued run even when it failed later.
  runJobCheckpoint(cx);
  if (!ran) return false;
  if (isLast) runEventLoop(cx);
  return true;
}

void runEventLoop(JSContext* cx) {
  while (!runContext(cx).flags.quitRequested) {
    runDueTimers(cx);
    runContext(cx).clock->waitForTimers(runContext(cx).timers.earliestDueTime());
  }
}

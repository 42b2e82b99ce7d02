// Uncaught exceptions become one console line each; the engine keeps them
// pending after a failed compile, run or call, and they are taken here.
#include "host/error_reporter.h"

#include <js/ErrorReport.h>
#include <js/Exception.h>

#include <cstdio>

#include "host/out_of_memory.h"

void reportError(const char* fileName, unsigned line, const char* message) {
  std::printf("%s:%u: %s\n", fileName ? fileName : "(unknown)", line, message ? message : "");
}

bool reportPendingException(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return false;
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) return false;
  if (reportOutOfMemory(cx, stack.exception())) return true;
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    reportError(nullptr, 0, "uncaught exception (no details)");
    return true;
  }
  JSErrorReport* report = builder.report();
  reportError(report ? report->filename : nullptr, report ? report->lineno : 0,
              builder.toStringResult().c_str());
  return true;
}

void reportWarning(JSContext*, JSErrorReport* report) {
  reportError(report->filename, report->lineno, report->message().c_str());
}

// Failure texts come from the server as raw bytes; they reach the script as
// an Error message whatever their encoding.
#include "foundation/script_failure.h"

#include <js/ErrorReport.h>
#include <mozilla/Span.h>
#include <mozilla/Utf8.h>

#include <cstring>
#include <exception>
#include <new>

void reportFailureText(JSContext* cx, const char* text) {
  // A server text that is not UTF-8 is shown byte for byte rather than lost to
  // a decoding error.
  if (mozilla::IsUtf8(mozilla::Span<const char>(text, std::strlen(text)))) {
    JS_ReportErrorUTF8(cx, "%s", text);
  } else {
    JS_ReportErrorLatin1(cx, "%s", text);
  }
}

void reportCaughtFailure(JSContext* cx, const char* unknownText) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
  } catch (const std::exception& e) {
    reportFailureText(cx, e.what());
  } catch (...) {
    reportFailureText(cx, unknownText);
  }
}

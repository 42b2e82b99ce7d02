// The out-of-memory callback runs inside the failing allocation: it only
// copies the caller's file name into a fixed buffer and sets flags.
#include "host/out_of_memory.h"

#include <cstring>

#include "host/error_reporter.h"
#include "host/run_context.h"

namespace {

struct OutOfMemoryPlace {
  bool seen = false;
  char file[512] = {};
  unsigned line = 0;
};

OutOfMemoryPlace place;

void onOutOfMemory(JSContext* cx, void*) {
  if (RunContext_t* run = runContextIfAttached(cx)) run->flags.quitRequested = true;
  if (place.seen) return;
  place.seen = true;
  JS::AutoFilename file;
  unsigned line = 0;
  if (JS::DescribeScriptedCaller(cx, &file, &line) && file.get()) {
    std::strncpy(place.file, file.get(), sizeof place.file - 1);
    place.line = line;
  }
}

}  // namespace

void watchOutOfMemory(JSContext* cx) {
  JS::SetOutOfMemoryCallback(cx, onOutOfMemory, nullptr);
}

bool reportOutOfMemory(JSContext* cx, JS::HandleValue exception) {
  if (!place.seen || !exception.isString()) return false;
  bool isOutOfMemory = false;
  if (!JS_StringEqualsLiteral(cx, exception.toString(), "out of memory", &isOutOfMemory) ||
      !isOutOfMemory) {
    return false;
  }
  reportError(place.file[0] ? place.file : nullptr, place.line, "out of memory");
  return true;
}

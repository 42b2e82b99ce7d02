// Math.random from the run's seeded xoshiro256** stream.
#include "host/seeded_random.h"

#include <js/PropertyAndElement.h>

#include "foundation/native_guard.h"
#include "host/run_context.h"

namespace {

bool mathRandom(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Defined only after the stream is made, below.
  args.rval().setDouble(runContext(cx).mathRandom->unit());
  return true;
}

}  // namespace

bool replaceMathRandom(JSContext* cx, JS::HandleObject global, uint64_t seed) {
  JS::RootedValue mathValue(cx);
  if (!JS_GetProperty(cx, global, "Math", &mathValue) || !mathValue.isObject()) return false;
  JS::RootedObject math(cx, &mathValue.toObject());
  runContext(cx).mathRandom.emplace(seed);
  return JS_DefineFunction(cx, math, "random", guardNative<mathRandom>, 0, 0) != nullptr;
}

// The global object and the functions every script sees: print, sleep, yield,
// quit, the timer functions, and a Date.now that reads the process clock.
#include "host/global_object.h"

#include <js/Conversions.h>
#include <js/GlobalObject.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>

#include <cstdio>
#include <string>

#include "foundation/conversions.h"
#include "foundation/global_slots.h"
#include "foundation/native_guard.h"
#include "host/clock.h"
#include "host/run_context.h"
#include "host/timers.h"

namespace {

// Builds the global object that scripts run on and supplies the native functions defined on it.
// createGlobalObject makes the object, enters its realm, then adds the standard classes, the
// functions and the replaced Date.now; the classes must come first because the replacement looks
// up Date on the global. The natives reach the run's clock and quit flag through runContext(cx),
// so that must be usable before a script calls them.
const JSClass globalClass = {"global",
                             JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(kGlobalSlotCount),
                             &JS::DefaultGlobalClassOps,
                             nullptr,
                             nullptr,
                             nullptr};

bool print(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // A wrong argument count ends through silentStop, while a failed conversion below returns false
  // directly.
  if (!argumentCountIs(cx, args, 1)) return silentStop();
  std::string text;
  if (!valueToBytes(cx, args[0], &text)) return false;
  std::printf("%s\n", text.c_str());
  args.rval().setInt32(0);
  return true;
}

bool sleep(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountIs(cx, args, 1)) return silentStop();
  int32_t ms = valueToInt32OrZero(cx, args[0]);
  // sleepFor requires ms >= 0, so a negative value skips the wait and the call still returns 0.
  if (ms >= 0) runContext(cx).clock->sleepFor(ms);
  args.rval().setInt32(0);
  return true;
}

bool yieldSlice(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  runContext(cx).clock->yieldSlice();
  args.rval().setInt32(0);
  return true;
}

bool quit(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Only a flag is raised here and the native reports success; acting on the flag is left to the
  // code that reads it.
  runContext(cx).flags.quitRequested = true;
  args.rval().setInt32(0);
  return true;
}

bool dateNow(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The value is in seconds since the run started, not the milliseconds since 1970 of the standard
  // function: one and a half seconds into the run gives 1.5.
  args.rval().setDouble(runContext(cx).clock->now());
  return true;
}

// Both clear functions share one native, so either name clears a timer in the same way. The number
// after each native is the function's `length` as scripts see it, not a check on the arguments.
const JSFunctionSpec globalFunctions[] = {
    JS_FN("print", guardNative<print>, 1, 0),
    JS_FN("setTimeout", guardNative<setTimeoutNative>, 2, 0),
    JS_FN("setInterval", guardNative<setIntervalNative>, 2, 0),
    JS_FN("clearTimeout", guardNative<clearTimerNative>, 1, 0),
    JS_FN("clearInterval", guardNative<clearTimerNative>, 1, 0),
    JS_FN("sleep", guardNative<sleep>, 1, 0),
    JS_FN("yield", guardNative<yieldSlice>, 0, 0),
    JS_FN("quit", guardNative<quit>, 0, 0),
    JS_FS_END,
};

// Only the constructor's `now` changes; dates themselves keep the wall clock.
[[nodiscard]] bool redefineDateNow(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue dateValue(cx);
  if (!JS_GetProperty(cx, global, "Date", &dateValue)) return false;
  JS::RootedObject date(cx, JS::ToObject(cx, dateValue));
  if (!date) return false;
  if (!JS_DeleteProperty(cx, date, "now")) return false;
  return JS_DefineFunction(cx, date, "now", guardNative<dateNow>, 0, 0) != nullptr;
}

}  // namespace

JSObject* createGlobalObject(JSContext* cx) {
  JS::RealmOptions options;
  // WeakRef and FinalizationRegistry: the host duties clear kept objects and
  // run cleanups at each checkpoint.
  options.creationOptions().setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome);
  // Rooted because the set-up calls below allocate and can trigger a collection.
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &globalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) {
    std::printf("Failed to create global object\n");
    return nullptr;
  }
  // The realm stays entered for the whole run; the engine leaves it at shutdown.
  JS::EnterRealm(cx, global);
  // The first step that fails sets the message and the else-if chain skips the rest, so exactly
  // one line is printed.
  const char* failure = nullptr;
  if (!JS::InitRealmStandardClasses(cx)) {
    failure = "Failed to initialize standard objects";
  } else if (!JS_DefineFunctions(cx, global, globalFunctions)) {
    failure = "Failed to define functions on global object";
  } else if (!redefineDateNow(cx, global)) {
    failure = "Failed to re-define Date.now()";
  }
  if (failure) {
    std::printf("%s\n", failure);
    // Balances the EnterRealm above, since a caller given null has no global to leave the realm
    // for.
    JS::LeaveRealm(cx, nullptr);
    return nullptr;
  }
  return global;
}

// The timer natives and the event loop's step over the run's timer table.
#include "host/timers.h"

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>

#include <cstdint>
#include <map>
#include <memory>

#include "foundation/conversions.h"
#include "foundation/native_guard.h"
#include "host/clock.h"
#include "host/error_reporter.h"
#include "host/host_duties.h"
#include "host/run_context.h"

// Script timers are kept in the run's table by id, from the call that sets one to the step that
// fires or drops it. Setting a timer roots its callback and `this` and works out a due time on the
// run's clock; clearing one only empties its entry. The event loop's step walks the table, calls
// what is due, re-arms or empties each entry, and erases the empty ones at the end. The natives
// and the step find the table through the run context, which must be attached first.
struct Timer_t {
  Timer_t(JSContext* cx) : callback(cx), thisObject(cx) {}
  // Both are roots for as long as the timer is pending.
  JS::PersistentRooted<JS::Value> callback;
  double dueTime = 0;
  JS::PersistentRooted<JSObject*> thisObject;
  bool repeating = false;
  double interval = 0;
  int32_t timerId = 0;
};

// The natives' way into the table's entries.
struct TimerTableAccess {
  static std::map<int32_t, std::unique_ptr<Timer_t>>& timers(JSContext* cx) {
    return runContext(cx).timers.timers_;
  }
  static int32_t& nextId(JSContext* cx) { return runContext(cx).timers.nextId_; }
};

TimerTable_t::TimerTable_t() = default;
// Defined here because the map's unique_ptr needs the complete Timer_t to delete it, and the
// header only declares that type.
TimerTable_t::~TimerTable_t() = default;

std::optional<double> TimerTable_t::earliestDueTime() const {
  std::optional<double> earliest;
  for (const auto& entry : timers_) {
    const Timer_t* timer = entry.second.get();
    // Entries emptied by a clear stay in the map until the next step, so null ones are skipped.
    if (timer && (!earliest || timer->dueTime < *earliest)) earliest = timer->dueTime;
  }
  return earliest;
}

void TimerTable_t::clear() {
  timers_.clear();
}

namespace {

bool addTimer(JSContext* cx, unsigned argc, JS::Value* vp, bool repeating) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountAtLeast(cx, args, 2)) return silentStop();
  int32_t& nextTimerId = TimerTableAccess::nextId(cx);
  // Ids are never reused, and stopping short of INT32_MAX keeps the increment below from
  // overflowing.
  if (nextTimerId == INT32_MAX) {
    JS_ReportErrorASCII(cx, "too many timers");
    return false;
  }
  auto timer = std::make_unique<Timer_t>(cx);
  timer->timerId = nextTimerId++;
  timer->callback = args[0];
  timer->repeating = repeating;
  // Milliseconds become seconds, the clock's unit here: 250 gives 0.25. A zero or negative delay
  // is due at the next step.
  timer->interval = valueToInt32OrZero(cx, args[1]) / 1000.0;
  timer->dueTime = runContext(cx).clock->now() + timer->interval;
  if (args.length() == 3) {
    // null and undefined give no object: the call then has no `this` of its own.
    if (!args[2].isNullOrUndefined()) {
      timer->thisObject = JS::ToObject(cx, args[2]);
      // A failed conversion leaves `this` empty, and the timer is still set.
      if (!timer->thisObject) JS_ClearPendingException(cx);
    }
  } else {
    timer->thisObject = JS::CurrentGlobalOrNull(cx);
  }
  int32_t id = timer->timerId;
  TimerTableAccess::timers(cx)[id] = std::move(timer);
  args.rval().setInt32(id);
  return true;
}

}  // namespace

bool setTimeoutNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  return addTimer(cx, argc, vp, false);
}

bool setIntervalNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  return addTimer(cx, argc, vp, true);
}

bool clearTimerNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountIs(cx, args, 1)) return silentStop();
  args.rval().setInt32(0);
  auto& timerTable = TimerTableAccess::timers(cx);
  auto entry = timerTable.find(valueToInt32OrZero(cx, args[0]));
  // Emptied, not erased: runDueTimers may be standing on this very entry. An unknown id changes
  // nothing.
  if (entry != timerTable.end()) entry->second.reset();
  return true;
}

void runDueTimers(JSContext* cx) {
  auto& timerTable = TimerTableAccess::timers(cx);
  // std::map iterators survive insertions, and nothing is erased in this pass.
  for (auto entry = timerTable.begin(); entry != timerTable.end(); ++entry) {
    Timer_t* timer = entry->second.get();
    if (!timer || runContext(cx).clock->now() < timer->dueTime) continue;
    // Copies: the callback may clear its own timer and free these fields.
    JS::RootedValue callback(cx, timer->callback);
    JS::RootedValue thisValue(cx, JS::ObjectOrNullValue(timer->thisObject));
    if (thisValue.isNull()) thisValue.setUndefined();
    JS::RootedValue result(cx);
    if (!JS::Call(cx, thisValue, callback, JS::HandleValueArray::empty(), &result)) {
      reportPendingException(cx);
    }
    runJobCheckpoint(cx);
    // Read again, since the callback or a promise job may have cleared this timer and freed what
    // the old pointer named.
    timer = entry->second.get();
    if (!timer) continue;
    if (timer->repeating) {
      // Counted from the end of the call, so missed periods are not made up: with an interval of
      // 0.5, a callback ending at 10.3 is next due at 10.8.
      timer->dueTime = runContext(cx).clock->now() + timer->interval;
    } else {
      entry->second.reset();
    }
  }
  for (auto entry = timerTable.begin(); entry != timerTable.end();) {
    entry = entry->second ? std::next(entry) : timerTable.erase(entry);
  }
}

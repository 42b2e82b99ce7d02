// One-shot and repeating timers in the manner of a web page, and the one step
// of the event loop that runs the due ones.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

struct Timer_t;

// The run's pending timers. Entries are kept in id order, which is creation
// order; a finished or cleared timer leaves an empty entry until the end of
// the step so that callbacks may set and clear timers while the step walks
// the table. Owned by the run context; its roots go before the engine does.
class TimerTable_t {
 public:
  TimerTable_t();
  ~TimerTable_t();
  TimerTable_t(const TimerTable_t&) = delete;
  TimerTable_t& operator=(const TimerTable_t&) = delete;

  // The earliest due time of a pending timer; none when no timer is pending.
  std::optional<double> earliestDueTime() const;
  // Releases every pending timer and its roots.
  void clear();

 private:
  friend struct TimerTableAccess;
  std::map<int32_t, std::unique_ptr<Timer_t>> timers_;
  int32_t nextId_ = 1;
};

bool setTimeoutNative(JSContext* cx, unsigned argc, JS::Value* vp);
bool setIntervalNative(JSContext* cx, unsigned argc, JS::Value* vp);
// Serves both clearTimeout and clearInterval: either cancels a timer of either kind.
bool clearTimerNative(JSContext* cx, unsigned argc, JS::Value* vp);

// Calls every due timer of the run once, in the order the timers were set,
// each followed by the promise-job checkpoint, then drops the entries of
// finished and cleared timers.
void runDueTimers(JSContext* cx);

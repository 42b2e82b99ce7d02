// The run's clock behind Date.now and every timer due time: seconds since
// the run started, in whole 10-microsecond units. Every reading, sleep, yield
// and event-loop wait goes through the run's ClientClock; the wall clock is
// the default.
#pragma once

#include <memory>
#include <optional>

class ClientClock {
 public:
  virtual ~ClientClock() = default;
  // Fixes the clock's base: again just before the global object is made.
  virtual void start() = 0;
  virtual double now() = 0;
  // sleep(ms) with ms >= 0.
  virtual void sleepFor(int ms) = 0;
  // yield().
  virtual void yieldSlice() = 0;
  // The event loop's pause after a timer step; `nextDue` is the earliest due
  // time in the timer table, if any.
  virtual void waitForTimers(std::optional<double> nextDue) = 0;
};

// The wall clock: a monotonic counter, real sleeps, the 2-millisecond pause;
// its base is now.
std::unique_ptr<ClientClock> makeStartedWallClock();

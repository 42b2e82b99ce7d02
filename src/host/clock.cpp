// Monotonic clock in the counter-and-frequency form: integer arithmetic on the
// raw count keeps the 10-microsecond resolution exact.
#include "host/clock.h"

#include <chrono>
#include <cstdint>

namespace {

using Counter = std::chrono::steady_clock;

int64_t clockBase = 0;
constexpr int64_t clockFrequency = Counter::period::den / Counter::period::num;

int64_t readCounter() {
  return Counter::now().time_since_epoch().count();
}

}  // namespace

void startClock() {
  clockBase = readCounter();
}

double elapsedSeconds() {
  int64_t ticks = readCounter() - clockBase;
  int64_t units = ticks * 100000 / clockFrequency;
  return static_cast<double>(units) / 100000.0;
}

// The clock seam and its default, the wall clock in the counter-and-frequency
// form: integer arithmetic on the raw count keeps the 10-microsecond
// resolution exact.
#include "host/clock.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

class WallClock : public ClientClock {
 public:
  void start() override { base_ = readCounter(); }

  double now() override {
    int64_t ticks = readCounter() - base_;
    int64_t units = ticks * 100000 / kFrequency;
    return static_cast<double>(units) / 100000.0;
  }

  void sleepFor(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void yieldSlice() override { std::this_thread::yield(); }

  void waitForTimers(std::optional<double>) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  using Counter = std::chrono::steady_clock;
  static constexpr int64_t kFrequency = Counter::period::den / Counter::period::num;

  static int64_t readCounter() { return Counter::now().time_since_epoch().count(); }

  int64_t base_ = 0;
};

}  // namespace

std::unique_ptr<ClientClock> makeStartedWallClock() {
  auto clock = std::make_unique<WallClock>();
  clock->start();
  return clock;
}

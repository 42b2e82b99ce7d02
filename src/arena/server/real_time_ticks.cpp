// The wall-clock tick timer.
#include "arena/server/real_time_ticks.h"

namespace {

// After this many ticks of delay the ticks stop catching up and go on from
// now: a stalled machine must not bring a burst of ticks afterwards.
constexpr int kMaxTickBacklog = 5;

}  // namespace

RealTimeTicks::RealTimeTicks(boost::asio::io_context& io, double tickSeconds)
    : timer_(io),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(tickSeconds))) {}

void RealTimeTicks::start(std::function<void()> tick) {
  tick_ = std::move(tick);
  running_ = true;
  next_ = std::chrono::steady_clock::now();
  scheduleNext();
}

void RealTimeTicks::stop() {
  running_ = false;
  timer_.cancel();
}

void RealTimeTicks::scheduleNext() {
  auto now = std::chrono::steady_clock::now();
  next_ += period_;
  if (next_ + kMaxTickBacklog * period_ < now) next_ = now;
  timer_.expires_at(next_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (error || !running_) return;
    tick_();
    if (running_) scheduleNext();
  });
}

// Ticks paced by the wall clock: a steady timer at the tick rate that
// catches up after a short stall and restarts from now after a long one.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "arena/server/tick_source.h"

class RealTimeTicks : public TickSource {
 public:
  RealTimeTicks(boost::asio::io_context& io, double tickSeconds);

  void start(std::function<void()> tick) override;
  void stop() override;

 private:
  void scheduleNext();

  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
  std::function<void()> tick_;
  bool running_ = false;
};

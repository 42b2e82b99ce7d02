// What drives the world's ticks: the wall clock at the tick rate in a
// real-time match, the lockstep scheduler's virtual clock in a lockstep one.
// The server hands the source its tick step and never asks when ticks come.
#pragma once

#include <functional>

class TickSource {
 public:
  virtual ~TickSource() = default;
  // Starts calling `tick` (on the event loop), one call per world tick.
  virtual void start(std::function<void()> tick) = 0;
  // No call of `tick` after this.
  virtual void stop() = 0;
};

// The client's clock in a lockstep match: arena time instead of the wall
// clock. No time passes while the script computes; the event loop's wait, a
// sleep and a timer's due time become requests to the arena to wake the
// client at that virtual time. Until the robot link has joined its slot the
// clock jumps straight to the next due timer instead.
#pragma once

#include <optional>

#include "host/clock.h"

class Controller_t;
class Graphics_t;
struct RunFlags;

class LockstepClock : public ClientClock {
 public:
  // Both belong to the run, which outlives every use of the clock.
  LockstepClock(Controller_t& link, RunFlags& flags) : link_(link), flags_(flags) {}
  // With the graphics link, whose answers are taken before each turn ends.
  LockstepClock(Controller_t& link, Graphics_t& graphics, RunFlags& flags)
      : link_(link), graphics_(&graphics), flags_(flags) {}

  void start() override {}
  double now() override { return now_; }
  void sleepFor(int ms) override;
  // Nothing else can run meanwhile, so giving up the turn would change nothing.
  void yieldSlice() override {}
  void waitForTimers(std::optional<double> nextDue) override;

  // The link has joined its slot: from now on the arena's clock rules.
  void attach(double arenaSeconds, double tickSeconds);
  // The graphics link was handed down by the runner: the wait names the
  // graphics sent instead of taking their answers.
  void graphicsHandedDown(bool on) { graphicsHandedDown_ = on; }
  bool attached() const { return attached_; }

 private:
  // Blocks until the arena's clock has reached `target`. A failure of the
  // link ends the run and leaves the clock on its own again.
  void waitUntil(double target);
  void moveTo(double seconds);

  Controller_t& link_;
  Graphics_t* graphics_ = nullptr;
  RunFlags& flags_;
  double now_ = 0.0;
  double tickSeconds_ = 0.02;
  bool attached_ = false;
  bool graphicsHandedDown_ = false;
};

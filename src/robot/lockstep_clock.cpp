// Waiting on the arena's virtual clock over the robot link.
#include "robot/lockstep_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/run_flags.h"
#include "link/controller.h"
#include "link/graphics_link.h"
#include "link/match_commands.h"

void LockstepClock::sleepFor(int ms) {
  waitUntil(now_ + ms / 1000.0);
}

void LockstepClock::waitForTimers(std::optional<double> nextDue) {
  // The loop ends at its next test of the flag: no need to ask for time.
  if (flags_.quitRequested) return;
  if (nextDue && *nextDue > now_) {
    waitUntil(*nextDue);
  } else if (nextDue || attached_) {
    // Due again at once (a period of 0 or less): one run per tick, where
    // the wall clock's loop would run it every 2 milliseconds. No timer at
    // all: the arena may still change what the next tick brings.
    waitUntil(now_ + tickSeconds_);
  } else {
    // Nothing will ever be due and no arena drives the clock: idle as the
    // wall clock does.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LockstepClock::attach(double arenaSeconds, double tickSeconds) {
  attached_ = true;
  if (std::isfinite(tickSeconds) && tickSeconds > 0) tickSeconds_ = tickSeconds;
  moveTo(arenaSeconds);
}

void LockstepClock::moveTo(double seconds) {
  // Date.now never goes backwards, whatever the arena answers.
  if (std::isfinite(seconds) && seconds > now_) now_ = seconds;
}

void LockstepClock::waitUntil(double target) {
  if (!attached_) {
    moveTo(target);
    return;
  }
  try {
    // Graphics sent without waiting reach the arena before the turn ends:
    // the arena serves as many as the wait names, or over TCP the client
    // takes their answers first.
    int32_t graphicsSent = 0;
    if (graphics_ && graphics_->pipelined() && graphicsHandedDown_) {
      graphicsSent = graphics_->postedCount();
    } else if (graphics_) {
      graphics_->settle();
    }
    Message_t reply = link_.waitUntil(target, graphicsSent);
    std::string error = reply.readString();
    if (!error.empty()) {
      // The match is over (or the arena refuses to keep time): the run ends.
      flags_.quitRequested = true;
      attached_ = false;
      moveTo(target);
      return;
    }
    moveTo(reply.readDouble());
  } catch (...) {
    flags_.robotDead = 1;
    flags_.quitRequested = true;
    attached_ = false;
    moveTo(target);
  }
}

// Waiting on the arena's virtual clock over the robot link.
#include "robot/lockstep_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "host/process_flags.h"
#include "link/match_commands.h"
#include "robot/controller.h"

void LockstepClock::sleepFor(int ms) {
  waitUntil(now_ + ms / 1000.0);
}

void LockstepClock::waitForTimers(std::optional<double> nextDue) {
  // The loop ends at its next test of the flag: no need to ask for time.
  if (quitRequested) return;
  if (nextDue) {
    waitUntil(*nextDue);
  } else if (attached_) {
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
    Message_t request;
    request.appendDouble(target);
    Message_t reply = link_.request(match_commands::kWaitUntil, request);
    std::string error = reply.readString();
    if (!error.empty()) {
      // The match is over (or the arena refuses to keep time): the run ends.
      quitRequested = true;
      attached_ = false;
      moveTo(target);
      return;
    }
    moveTo(reply.readDouble());
  } catch (...) {
    robotDead = 1;
    quitRequested = true;
    attached_ = false;
    moveTo(target);
  }
}

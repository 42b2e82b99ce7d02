// Choosing and wiring the match's link scheduler.
#include "arena/app/match_scheduling.h"

#include <cstdio>

#include "arena/app/options.h"
#include "arena/server/lockstep_scheduler.h"
#include "arena/server/server.h"
#include "arena/server/slot_claims.h"
#include "arena/server/slot_gate.h"
#include "arena/viewer/arena_viewer.h"
#include "arena/viewer/page_control.h"
#include "arena/world/world.h"

namespace {

// Fractions of a millisecond are cut off, not rounded: 10.0 s gives 10000 ms, 0.0005 s gives 0.
std::chrono::milliseconds wallMilliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
}

}  // namespace

// Exactly one of lockstep_ and gate_ is made here, and the other stays null. The other methods
// tell the two modes apart by testing lockstep_ alone. There is one token per script, made before
// either scheduler because both are given the list.
MatchScheduling::MatchScheduling(boost::asio::io_context& io, RobotLinks& links,
                                 const ArenaOptions& options)
    : tokens_(makeSlotTokens(options.match.clients.scripts.size())) {
  const LockstepOptions& lockstep = options.match.lockstep;
  const double timeLimit = options.match.world.timeLimit;
  if (lockstep.enabled) {
    LockstepSettings settings;
    settings.thinkLimit = std::chrono::milliseconds(lockstep.thinkLimitMs);
    settings.thinkBudget = wallMilliseconds(thinkBudgetFor(lockstep, timeLimit));
    settings.startDeadline = wallMilliseconds(lockstep.startDeadline);
    // Without a viewer served, --speed is ignored and the settings keep their own default.
    if (options.viewer.serving()) settings.speed = lockstep.speed;
    if (timeLimit > 0) settings.backstopSeconds = timeLimit + kBackstopSlackSeconds;
    // Only a page can resume the clock: the command line asks for --control.
    startPaused_ = lockstep.startPaused && options.viewer.control;
    lockstep_ = std::make_unique<LockstepScheduler>(io, links, tokens_, settings);
  } else {
    gate_ =
        std::make_unique<SlotGate>(io, links, tokens_, wallMilliseconds(lockstep.startDeadline));
  }
}

MatchScheduling::~MatchScheduling() = default;

// The lockstep scheduler takes both roles, giving the ticks and deciding when links are answered.
// The slot gate takes only the second, so in real time the server's tick source is left as it is.
void MatchScheduling::attachServer(ArenaServer& server) {
  if (lockstep_) {
    server.useTickSource(*lockstep_);
    server.useLinkScheduler(*lockstep_);
  } else {
    server.useLinkScheduler(*gate_);
  }
}

// Hands the runner the same tokens the scheduler was built with, so that both sides agree on which
// client belongs to which slot. A real-time match keeps the backstop and CPU guard already in
// `settings`.
void MatchScheduling::adjustSettings(MatchSettings& settings, uint64_t seed) const {
  settings.slotTokens = tokens_;
  settings.seed = seed;
  if (lockstep_) {
    settings.lockstep = true;
    // Virtual time has its own backstop; the wall clock must not cut a slow
    // or paced match short.
    settings.backstop = std::chrono::milliseconds(0);
    // A lockstep client computes flat out between its waits; the thinking
    // limit, not the CPU guard, is what stops a stuck one.
    settings.limits.cpuGuardSeconds = 0;
  }
}

// A turn in progress is blamed before the largest total. If slot 2 is computing when the match is
// cut, it is named even when slot 1 has used more time overall.
MatchScheduling::Culprit MatchScheduling::culprit() const {
  Culprit culprit;
  if (!lockstep_) return culprit;
  // The figure is the slot's total over the match, not the length of its current turn.
  auto seconds = [this](int32_t slot) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration<double>(lockstep_->thinkingTime(slot)).count());
    return std::string(text);
  };
  // Slots count from 1, so a 0 from either call reads as false and falls through; if both give 0,
  // the culprit stays empty.
  if (const int32_t slot = lockstep_->currentSlot()) {
    culprit.slot = slot;
    culprit.why = "its turn was running (" + seconds(slot) + " of thinking in the match)";
  } else if (const int32_t slot = lockstep_->slotThinkingMost()) {
    culprit.slot = slot;
    culprit.why = "it used the most thinking time (" + seconds(slot) + ")";
  }
  return culprit;
}

void MatchScheduling::halt() {
  if (lockstep_) lockstep_->stop();
}

std::string MatchScheduling::thinkingSummary(const std::vector<ClientOutcome>& clients) const {
  if (!lockstep_) return {};
  std::string text;
  // Relies on `clients` being in slot order: index 0 is slot 1, index 1 is slot 2. A reordered
  // list would put times beside the wrong names.
  for (size_t i = 0; i < clients.size(); ++i) {
    char seconds[32];
    std::snprintf(
        seconds, sizeof seconds, " %.2f s",
        std::chrono::duration<double>(lockstep_->thinkingTime(static_cast<int32_t>(i + 1)))
            .count());
    text += (text.empty() ? "" : ", ") + clients[i].name + seconds;
  }
  return text;
}

std::string MatchScheduling::exchangeSummary() const {
  if (!lockstep_) return {};
  const LockstepScheduler::ExchangeCounts& counts = lockstep_->exchangeCounts();
  return std::to_string(counts.turns) + " turns, " + std::to_string(counts.robotRequests) +
         " robot requests, " + std::to_string(counts.postedRobotRequests) + " posted, " +
         std::to_string(counts.graphicsRequests) + " graphics requests, " +
         std::to_string(counts.turnsWithGraphics) + " turns with graphics, " +
         std::to_string(counts.turnsWithGraphicsCount) + " waits naming their graphics";
}

// The callbacks set here keep plain pointers to the scheduler, the runner and the viewer, so these
// must stay alive for as long as a callback can still run.
void MatchScheduling::attachRunner(MatchRunner& runner, ArenaViewer* viewer) {
  if (!lockstep_) {
    SlotGate* gate = gate_.get();
    runner.onClientEnded([gate](size_t slot) { gate->slotEnded(static_cast<int32_t>(slot)); });
    return;
  }
  LockstepScheduler* scheduler = lockstep_.get();
  MatchRunner* match = &runner;
  runner.onClientEnded(
      [scheduler](size_t slot) { scheduler->slotEnded(static_cast<int32_t>(slot)); });
  // A client that has ended is timed at the moment its slot ended, even if the clock has moved on
  // since; a slot without an end time reads the current virtual time.
  runner.useClock([scheduler](size_t slot) {
    return scheduler->slotEndTime(static_cast<int32_t>(slot)).value_or(scheduler->now());
  });
  scheduler->onTurnBegan([match](int32_t slot) { match->turnBegan(static_cast<size_t>(slot)); });
  scheduler->onTurnEnded(
      [match](int32_t slot) { match->collectOutput(static_cast<size_t>(slot)); });
  scheduler->onThinkLimit(
      [match](int32_t slot) { match->stopOverThinkLimit(static_cast<size_t>(slot)); });
  // The budget is taken back from the scheduler's settings, so the runner is told the limit
  // actually applied, in seconds: 60000 ms becomes 60.0.
  const double budget = std::chrono::duration<double>(scheduler->settings().thinkBudget).count();
  scheduler->onThinkBudget([match, budget](int32_t slot) {
    match->stopOverThinkBudget(static_cast<size_t>(slot), budget);
  });
  scheduler->onBackstop([match] { match->endMatch("the match did not end in time"); });
  if (!viewer) return;
  scheduler->onTicked([viewer] { viewer->worldTicked(); });
  // --control: the page's buttons drive the clock; it is told the state
  // after each request and sees the world whenever the clock stops.
  viewer->acceptControl([scheduler, viewer](const ControlRequest& request) {
    switch (request.action) {
      case ControlRequest::Action::Pause:
        scheduler->pause();
        break;
      case ControlRequest::Action::Resume:
        scheduler->resume();
        break;
      case ControlRequest::Action::Step:
        scheduler->step(request.ticks);
        break;
      case ControlRequest::Action::Speed:
        scheduler->setSpeed(request.speed);
        break;
    }
    // Read back after the request is applied, so the page shows the scheduler's actual state
    // rather than the one it asked for.
    viewer->setControlState(scheduler->paused(), scheduler->speed(), scheduler->held());
  });
  // The world is shown before the state, and the clock is reported as paused and held without
  // asking the scheduler.
  scheduler->onHeld([scheduler, viewer] {
    viewer->showHeld();
    viewer->setControlState(true, scheduler->speed(), true);
  });
  // Paused before the first tick: the clients' first turns still run, so
  // the page opens on the robots as they entered.
  if (startPaused_) scheduler->pause();
  // Sent after the possible pause above, so that the first state the page gets already says
  // whether the match starts paused.
  viewer->setControlState(scheduler->paused(), scheduler->speed());
}

// Pairs with releaseStart: a lockstep match held here does not start its clock until that call. In
// real time both do nothing, so callers need not check the mode.
void MatchScheduling::holdStart() {
  if (lockstep_) lockstep_->holdStart();
}

void MatchScheduling::releaseStart() {
  if (lockstep_) lockstep_->releaseStart();
}

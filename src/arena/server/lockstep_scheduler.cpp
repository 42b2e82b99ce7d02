// Turns, the virtual clock and the wall-clock guards of a lockstep match.
#include "arena/server/lockstep_scheduler.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cmath>

#include "arena/server/command_dispatch.h"
#include "arena/server/connection.h"
#include "arena/server/robot_links.h"
#include "arena/world/world.h"
#include "link/command_table.h"
#include "link/match_commands.h"

namespace {

// Steps of the clock taken in one go before the event loop gets a turn, so
// that sockets and signals are seen during a long stretch of idle ticks.
constexpr int kStepsPerBatch = 2000;
// A paced match that falls this far behind the wall clock gives up the lost
// time instead of rushing to catch up.
constexpr double kMaxPaceLagSeconds = 0.25;

constexpr const char* kMatchOver = "The match is over";

// Waits for the time it is already that one slot may make at one instant
// before it is moved on to the next tick.
constexpr int kMaxWaitsPerInstant = 64;

Message_t errorReply(const std::string& text) {
  Message_t reply;
  reply.appendString(text);
  return reply;
}

}  // namespace

LockstepScheduler::LockstepScheduler(boost::asio::io_context& io, RobotLinks& links,
                                     std::vector<std::string> tokens, LockstepSettings settings)
    : io_(io),
      links_(links),
      world_(links.world()),
      claims_(std::move(tokens)),
      settings_(settings),
      slots_(claims_.slotCount()),
      thinkTimer_(io),
      departTimer_(io),
      startTimer_(io),
      paceTimer_(io) {
  links_.requireSlots();
}

LockstepScheduler::~LockstepScheduler() {
  *alive_ = false;
}

void LockstepScheduler::start(std::function<void()> tick) {
  tick_ = std::move(tick);
  running_ = true;
  now_ = world_.time();
  std::weak_ptr<bool> alive = alive_;
  startTimer_.expires_after(settings_.startDeadline);
  startTimer_.async_wait([this, alive](const boost::system::error_code& error) {
    if (error || alive.expired() || !*alive.lock()) return;
    // Slots that never joined are left out; the match goes on without them.
    for (Slot& slot : slots_) {
      if (slot.state == State::Absent) slot.state = State::Gone;
    }
    post();
  });
  post();
}

void LockstepScheduler::stop() {
  running_ = false;
  thinkTimer_.cancel();
  startTimer_.cancel();
  paceTimer_.cancel();
  departTimer_.cancel();
}

std::optional<double> LockstepScheduler::slotEndTime(int32_t slot) const {
  if (slot < 1 || static_cast<size_t>(slot) > slots_.size()) return std::nullopt;
  return slots_[slot - 1].endedAt;
}

// --- Requests ------------------------------------------------------------------

bool LockstepScheduler::holdRequest(Connection& connection, int32_t code, Message_t& request) {
  const int32_t slot = claims_.slotOf(connection.id());
  if (slot == 0) {
    // Only a join that names a free slot with its token is held; anything
    // else from a link without a slot is answered at once, as always.
    if (code != match_commands::kJoinSlot || over_) return false;
    JoinRequest join;
    if (!readJoinRequest(request, join)) return false;
    std::string error;
    if (join.slot < 1 || static_cast<size_t>(join.slot) > slots_.size() ||
        slots_[join.slot - 1].state != State::Absent) {
      return false;  // answered with its error by handleMatchCommand
    }
    if (claims_.claim(connection.id(), join.slot, join.token, error) == 0) return false;
    links_.assignSlot(connection.linkId, join.slot);
    // A slot that joined has its first turn to enter before one robot left
    // can end the match.
    world_.awaitEntry(join.slot);
    Slot& entry = slots_[join.slot - 1];
    entry.state = State::Waiting;
    entry.connection = connection.shared_from_this();
    entry.wakeAt = std::isfinite(join.clientSeconds) ? std::max(now_, join.clientSeconds) : now_;
    post();
    return true;
  }
  Slot& entry = slots_[slot - 1];
  if (entry.answering) {
    entry.answering = false;
    return false;
  }
  countRequest(entry, code);
  if ((code != match_commands::kWaitUntil && code != match_commands::kWaitForTurn) || over_) {
    return false;
  }
  double target = 0.0;
  try {
    target = request.readDouble();
  } catch (const std::runtime_error&) {
    return false;  // malformed: answered with its error
  }
  if (!std::isfinite(target)) return false;
  int32_t wanted = 0, graphicsSent = 0;
  if (code == match_commands::kWaitForTurn &&
      (!request.tryReadInt(wanted) || !request.tryReadInt(graphicsSent))) {
    return false;  // malformed: answered with its error
  }
  if (graphicsSent > 0) ++counts_.turnsWithGraphicsCount;
  if (graphicsSent > entry.graphicsServed) {
    // Graphics sent before the wait are still on their way over the other
    // link: the turn goes on until they are served, as if the client had
    // waited for their answers.
    entry.graphicsDue = graphicsSent;
    entry.dueTarget = target;
    return true;
  }
  finishWait(slot, target);
  return true;
}

void LockstepScheduler::finishWait(int32_t slot, double target) {
  Slot& entry = slots_[slot - 1];
  entry.graphicsDue = -1;
  entry.state = State::Waiting;
  entry.wakeAt = std::max(now_, target);
  if (target <= now_) {
    // Woken at once, but a client that keeps asking for the time it already
    // has would hold the clock still: past a budget per instant, it waits
    // for the next tick.
    entry.instantWaits = entry.lastWaitAt == now_ ? entry.instantWaits + 1 : 1;
    entry.lastWaitAt = now_;
    if (entry.instantWaits > kMaxWaitsPerInstant) {
      entry.wakeAt = static_cast<double>(world_.tickCount() + 1) / world_.config().tickRate;
    }
  }
  endTurn(slot);
  post();
}

Message_t LockstepScheduler::handleMatchCommand(Connection& connection, int32_t code,
                                                Message_t& request) {
  const int32_t slot = claims_.slotOf(connection.id());
  if (code == match_commands::kJoinSlot) {
    if (slot == 0) {
      // The join was not held: say why.
      JoinRequest join;
      if (!readJoinRequest(request, join)) return errorReply("Malformed request");
      if (over_) return errorReply(kMatchOver);
      if (join.slot >= 1 && static_cast<size_t>(join.slot) <= slots_.size()) {
        if (claims_.claimed(join.slot)) return errorReply("Slot already taken");
        if (slots_[join.slot - 1].state == State::Gone) return errorReply("Too late to join");
      }
      return errorReply("No such slot");
    }
    Slot& entry = slots_[slot - 1];
    if (entry.joinAnswered) return errorReply("Slot already joined");
    entry.joinAnswered = true;
    if (over_) return errorReply(kMatchOver);
    Message_t reply;
    reply.appendString("");
    reply.appendDouble(now_);
    reply.appendDouble(world_.tickSeconds());
    return reply;
  }
  if (slot == 0) return errorReply("Not a lockstep client");
  if (over_) return errorReply(kMatchOver);
  double target = 0.0;
  try {
    target = request.readDouble();
  } catch (const std::runtime_error&) {
    return errorReply("Malformed request");
  }
  if (std::isnan(target)) return errorReply("Wait time is not a number");
  if (!std::isfinite(target)) return errorReply("Wait time is not finite");
  int32_t wanted = 0, graphicsSent = 0;
  if (code == match_commands::kWaitForTurn &&
      (!request.tryReadInt(wanted) || !request.tryReadInt(graphicsSent))) {
    return errorReply("Malformed request");
  }
  Message_t reply;
  reply.appendString("");
  reply.appendDouble(now_);
  if (code == match_commands::kWaitForTurn) {
    appendTurnState(reply, slots_[slot - 1], connection.linkId, wanted);
  }
  return reply;
}

void LockstepScheduler::countRequest(Slot& entry, int32_t code) {
  ++counts_.robotRequests;
  const CommandRow* row = findCommand(CommandLink::Robot, code);
  if (!row) {
    entry.heldReads = 0;  // a wait: the turn state goes with the turn
    return;
  }
  if (row->turnRead) return;
  entry.heldReads &= ~row->stales;
  if (row->postable && (entry.heldReads & entry.okReads & kReadsOfARobot)) {
    ++counts_.postedRobotRequests;
  }
}

void LockstepScheduler::appendTurnState(Message_t& reply, Slot& entry, uint32_t link,
                                        int32_t wanted) {
  entry.heldReads = 0;
  entry.okReads = 0;
  // Each read answered now, exactly as the read itself would be: the world
  // does not move before this client's next request.
  std::vector<int32_t> codes;
  for (int32_t code = kFirstRobotCommand; code <= kLastRobotCommand; ++code) {
    const CommandRow* row = findCommand(CommandLink::Robot, code);
    if ((static_cast<uint32_t>(wanted) >> code & 1u) && row && row->turnRead) codes.push_back(code);
  }
  reply.appendInt(static_cast<int32_t>(codes.size()));
  Message_t empty;
  for (int32_t code : codes) {
    Message_t read(empty.buffer());
    handleRobotCommand(links_, link, code, read, turnRead_);
    reply.appendInt(code);
    entry.heldReads |= 1u << code;
    Message_t answer(turnRead_.buffer());
    std::string error;
    if (findCommand(CommandLink::Robot, code)->errorText && answer.tryReadString(error) &&
        error.empty()) {
      entry.okReads |= 1u << code;
    }
    const std::vector<uint8_t>& bytes = turnRead_.buffer();
    reply.appendString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
}

void LockstepScheduler::robotLinkClosed(Connection& connection) {
  const int32_t slot = claims_.slotOf(connection.id());
  if (slot != 0) leave(slot);
}

void LockstepScheduler::graphicsRequest(int32_t slot) {
  ++counts_.graphicsRequests;
  if (current_ != 0 && !graphicsThisTurn_) {
    graphicsThisTurn_ = true;
    ++counts_.turnsWithGraphics;
  }
  if (slot < 1 || static_cast<size_t>(slot) > slots_.size()) return;
  Slot& entry = slots_[slot - 1];
  ++entry.graphicsServed;
  if (entry.graphicsDue >= 0 && entry.graphicsServed >= entry.graphicsDue &&
      entry.state == State::Turn) {
    finishWait(slot, entry.dueTarget);
  }
}

void LockstepScheduler::slotEnded(int32_t slot) {
  if (slot < 1 || static_cast<size_t>(slot) > slots_.size()) return;
  Slot& entry = slots_[slot - 1];
  entry.processEnded = true;
  if (entry.departing) {
    entry.departing = false;
    post();
  }
  // A joined client's end is seen through its link, at a moment fixed by
  // its own requests; only one that never joined ends here.
  if (entry.state != State::Absent) return;
  entry.state = State::Gone;
  entry.endedAt = now_;
  post();
}

// --- Turns -------------------------------------------------------------------

void LockstepScheduler::beginTurn(int32_t slot) {
  Slot& entry = slots_[slot - 1];
  auto connection = entry.connection.lock();
  if (!connection) {
    leave(slot);
    return;
  }
  entry.state = State::Turn;
  entry.answering = true;
  current_ = slot;
  ++counts_.turns;
  graphicsThisTurn_ = false;
  if (turnBegan_) turnBegan_(slot);
  armThinkTimer(slot);
  connection->serveHeld();
}

void LockstepScheduler::endTurn(int32_t slot) {
  if (current_ != slot) return;
  current_ = 0;
  slots_[slot - 1].thought += std::chrono::steady_clock::now() - turnStarted_;
  world_.entryChanceOver(slot);
  if (turnEnded_) turnEnded_(slot);
}

void LockstepScheduler::leave(int32_t slot) {
  Slot& entry = slots_[slot - 1];
  if (entry.state == State::Gone) return;
  const bool inTurn = current_ == slot;
  entry.graphicsDue = -1;
  entry.state = State::Gone;
  entry.endedAt = now_;
  entry.connection.reset();
  world_.entryChanceOver(slot);
  if (!entry.processEnded) {
    // The clock waits for the client's exit, so that its graphics link has
    // closed (and its shapes gone) before the next snapshot, whatever the
    // order in which the two closes arrive; a client that lives on past its
    // link is given up on after a grace period.
    entry.departing = true;
    std::weak_ptr<bool> alive = alive_;
    departTimer_.expires_after(settings_.exitGrace);
    departTimer_.async_wait([this, alive](const boost::system::error_code& error) {
      if (error || alive.expired() || !*alive.lock()) return;
      for (Slot& other : slots_) other.departing = false;
      post();
    });
  }
  if (inTurn) endTurn(slot);
  post();
}

void LockstepScheduler::armThinkTimer(int32_t slot) {
  turnStarted_ = std::chrono::steady_clock::now();
  turnDeadline_ = turnStarted_ + settings_.thinkLimit;
  turnByBudget_ = false;
  if (settings_.thinkBudget.count() > 0) {
    const auto left = settings_.thinkBudget - slots_[slot - 1].thought;
    if (left < settings_.thinkLimit) {
      turnDeadline_ = turnStarted_ + std::max(left, std::chrono::steady_clock::duration::zero());
      turnByBudget_ = true;
    }
  }
  // One timer serves many turns: it is set again only when it has gone off
  // or this turn must end before it goes off, so a turn costs no timer
  // system call of its own.
  if (!thinkTimerArmed_ || turnDeadline_ < armedFor_) watchThinking(turnDeadline_);
}

void LockstepScheduler::watchThinking(std::chrono::steady_clock::time_point deadline) {
  thinkTimerArmed_ = true;
  armedFor_ = deadline;
  const uint64_t generation = ++thinkGeneration_;
  std::weak_ptr<bool> alive = alive_;
  thinkTimer_.expires_at(deadline);
  thinkTimer_.async_wait([this, alive, generation](const boost::system::error_code& error) {
    if (alive.expired() || !*alive.lock()) return;
    if (generation != thinkGeneration_) return;  // set again for an earlier deadline
    thinkTimerArmed_ = false;
    if (error || !running_ || current_ == 0) return;
    if (std::chrono::steady_clock::now() < turnDeadline_) {
      watchThinking(turnDeadline_);  // a later turn: its own deadline
      return;
    }
    overThinking(current_);
  });
}

void LockstepScheduler::overThinking(int32_t slot) {
  auto connection = slots_[slot - 1].connection.lock();
  const auto& stop = turnByBudget_ ? thinkBudget_ : thinkLimit_;
  if (stop) stop(slot);
  // Closing the link takes the robot off the field and ends the turn.
  if (connection) {
    connection->close(turnByBudget_ ? "over its thinking budget" : "over its thinking limit");
  }
  leave(slot);
}

std::chrono::steady_clock::duration LockstepScheduler::thinkingTime(int32_t slot) const {
  if (slot < 1 || static_cast<size_t>(slot) > slots_.size()) return {};
  auto total = slots_[slot - 1].thought;
  if (current_ == slot) total += std::chrono::steady_clock::now() - turnStarted_;
  return total;
}

int32_t LockstepScheduler::slotThinkingMost() const {
  int32_t most = 0;
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 0; i < slots_.size(); ++i) {
    const int32_t slot = static_cast<int32_t>(i + 1);
    const auto time = thinkingTime(slot);
    if (time > longest) {
      longest = time;
      most = slot;
    }
  }
  return most;
}

void LockstepScheduler::answerAllWaiting() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& entry = slots_[i];
    if (entry.state != State::Waiting) continue;
    auto connection = entry.connection.lock();
    entry.state = State::Turn;
    entry.answering = true;
    // over_ is set: the answer is the match's end.
    if (connection) connection->serveHeld();
  }
}

// --- The clock -----------------------------------------------------------------

void LockstepScheduler::post() {
  if (posted_ || !running_) return;
  posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  boost::asio::post(io_, [this, alive] {
    if (alive.expired() || !*alive.lock()) return;
    posted_ = false;
    advance();
  });
}

bool LockstepScheduler::allPresent() const {
  for (const Slot& slot : slots_) {
    if (slot.state == State::Absent) return false;
  }
  return true;
}

void LockstepScheduler::pause() {
  if (paused_) return;
  paused_ = true;
  stepTicks_ = 0;
  holding_ = false;
  post();
}

void LockstepScheduler::resume() {
  if (!paused_) return;
  paused_ = false;
  stepTicks_ = 0;
  holding_ = false;
  // The pace counts from now, so the paused time is not made up in a rush.
  paceWallStart_ = std::chrono::steady_clock::now();
  paceVirtualStart_ = now_;
  post();
}

void LockstepScheduler::releaseStart() {
  if (!startHeld_) return;
  startHeld_ = false;
  post();
}

void LockstepScheduler::step(int ticks) {
  if (!paused_ || ticks <= 0) return;
  stepTicks_ = static_cast<int>(std::min<int64_t>(int64_t{stepTicks_} + ticks, 1 << 30));
  holding_ = false;
  post();
}

void LockstepScheduler::setSpeed(double speed) {
  if (!(speed > 0.0) || !std::isfinite(speed)) return;
  settings_.speed = speed;
  paceWallStart_ = std::chrono::steady_clock::now();
  paceVirtualStart_ = now_;
  post();
}

bool LockstepScheduler::pace(double target) {
  if (!settings_.speed || paused_) return true;
  const auto wallNow = std::chrono::steady_clock::now();
  const double lead = (target - paceVirtualStart_) / *settings_.speed -
                      std::chrono::duration<double>(wallNow - paceWallStart_).count();
  if (lead <= 0.0) {
    if (lead < -kMaxPaceLagSeconds) {
      paceWallStart_ = wallNow;
      paceVirtualStart_ = target;
    }
    return true;
  }
  std::weak_ptr<bool> alive = alive_;
  paceTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(lead)));
  paceTimer_.async_wait([this, alive](const boost::system::error_code& error) {
    if (error || alive.expired() || !*alive.lock()) return;
    advance();
  });
  return false;
}

void LockstepScheduler::advance() {
  if (!running_ || current_ != 0) return;
  for (const Slot& slot : slots_) {
    if (slot.departing) return;
  }
  if (!started_) {
    if (!allPresent() || startHeld_) return;
    started_ = true;
    startTimer_.cancel();
    paceWallStart_ = std::chrono::steady_clock::now();
    paceVirtualStart_ = now_;
  }
  for (int step = 0; step < kStepsPerBatch; ++step) {
    if (!running_ || current_ != 0) return;
    if (over_) {
      answerAllWaiting();
      return;
    }
    // The lowest slot due now takes its turn.
    int32_t due = 0;
    double next = 0.0;
    bool anyWaiting = false;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& slot = slots_[i];
      if (slot.state != State::Waiting) continue;
      if (slot.wakeAt <= now_) {
        due = static_cast<int32_t>(i + 1);
        break;
      }
      if (!anyWaiting || slot.wakeAt < next) next = slot.wakeAt;
      anyWaiting = true;
    }
    if (due != 0) {
      beginTurn(due);
      return;
    }
    // No client left to keep time: the runner ends the match.
    if (!anyWaiting) return;
    const double nextTick = static_cast<double>(world_.tickCount() + 1) / world_.config().tickRate;
    const double target = std::min(next, nextTick);
    if (paused_ && stepTicks_ == 0) {
      if (!holding_) {
        holding_ = true;
        if (held_) held_();
      }
      return;
    }
    if (!pace(target)) return;
    now_ = target;
    if (nextTick <= next) {
      if (paused_) --stepTicks_;
      tick_();
      if (ticked_) ticked_();
      if (world_.matchClock().over) over_ = true;
      if (!over_ && settings_.backstopSeconds > 0 && !world_.matchClock().started &&
          now_ >= settings_.backstopSeconds) {
        over_ = true;
        if (backstop_) backstop_();
      }
    }
  }
  post();
}

// Slot order for robot creation in a real-time match.
#include "arena/server/slot_gate.h"

#include <boost/asio/post.hpp>

#include "arena/server/connection.h"
#include "arena/server/robot_links.h"
#include "arena/world/world.h"
#include "link/match_commands.h"
#include "link/protocol.h"

SlotGate::SlotGate(boost::asio::io_context& io, RobotLinks& links, std::vector<std::string> tokens,
                   std::chrono::milliseconds startDeadline)
    : io_(io),
      links_(links),
      world_(links.world()),
      claims_(std::move(tokens)),
      deadline_(io),
      done_(claims_.slotCount(), false),
      waiting_(claims_.slotCount()) {
  links_.requireSlots();
  // Every slot has until the start deadline to enter; one that ends first
  // gives up its chance then.
  for (size_t slot = 1; slot <= claims_.slotCount(); ++slot) {
    world_.awaitEntry(static_cast<int32_t>(slot));
  }
  deadline_.expires_after(startDeadline);
  std::weak_ptr<bool> alive = alive_;
  deadline_.async_wait([this, alive](const boost::system::error_code& error) {
    if (error || alive.expired()) return;
    open_ = true;
    for (size_t slot = 1; slot <= done_.size(); ++slot) {
      world_.entryChanceOver(static_cast<int32_t>(slot));
    }
    releaseWaiting();
  });
}

bool SlotGate::holdRequest(Connection& connection, int32_t code, Message_t&) {
  if (code == commandCode(RobotCommand::EnterSimulation) && !world_.matchClock().started) {
    // This entry may start the clock: after its answer, the held slots go.
    std::weak_ptr<bool> alive = alive_;
    boost::asio::post(io_, [this, alive] {
      if (!alive.expired()) releaseWaiting();
    });
  }
  if (code != commandCode(RobotCommand::CreateRobot)) return false;
  const int32_t slot = claims_.slotOf(connection.id());
  if (slot == 0 || done_[slot - 1]) return false;
  if (orderLifted() || lowerSlotsDone(slot)) {
    // Created now; the next slots may follow once this answer is made.
    markDone(slot);
    return false;
  }
  waiting_[slot - 1] = connection.shared_from_this();
  return true;
}

Message_t SlotGate::handleMatchCommand(Connection& connection, int32_t code, Message_t& request) {
  Message_t reply;
  if (code != match_commands::kJoinSlot) {
    reply.appendString("Not a lockstep match");
    return reply;
  }
  JoinRequest join;
  if (!readJoinRequest(request, join)) {
    reply.appendString("Malformed request");
    return reply;
  }
  std::string error;
  const int32_t slot = claims_.claim(connection.id(), join.slot, join.token, error);
  if (slot == 0) {
    reply.appendString(error);
    return reply;
  }
  links_.assignSlot(connection.linkId, slot);
  reply.appendString("");
  reply.appendDouble(world_.time());
  reply.appendDouble(world_.tickSeconds());
  return reply;
}

void SlotGate::robotLinkClosed(Connection& connection) {
  const int32_t slot = claims_.slotOf(connection.id());
  if (slot != 0) slotEnded(slot);
}

void SlotGate::slotEnded(int32_t slot) {
  if (slot < 1 || static_cast<size_t>(slot) > done_.size()) return;
  world_.entryChanceOver(slot);
  if (done_[slot - 1]) return;
  markDone(slot);
}

bool SlotGate::orderLifted() const {
  // Once a robot has entered, the clock runs: a slot held back for a lower
  // one that has not created its robot (or never will) would lose match
  // time, or the whole match, to it.
  return open_ || world_.matchClock().started;
}

bool SlotGate::lowerSlotsDone(int32_t slot) const {
  for (int32_t lower = 1; lower < slot; ++lower) {
    if (!done_[lower - 1]) return false;
  }
  return true;
}

void SlotGate::markDone(int32_t slot) {
  done_[slot - 1] = true;
  // Later: the answer to this slot's request goes out first.
  std::weak_ptr<bool> alive = alive_;
  boost::asio::post(io_, [this, alive] {
    if (!alive.expired()) releaseWaiting();
  });
}

void SlotGate::releaseWaiting() {
  for (size_t i = 0; i < waiting_.size(); ++i) {
    auto connection = waiting_[i].lock();
    if (!connection) continue;
    const int32_t slot = static_cast<int32_t>(i + 1);
    if (!orderLifted() && !lowerSlotsDone(slot)) break;
    waiting_[i].reset();
    // Offered again: holdRequest now lets it through and marks it done.
    connection->serveHeld();
  }
}

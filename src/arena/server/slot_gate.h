// The real-time match's link scheduler: binds each runner's client to its
// slot and makes robot ids follow the slots. A slot's createRobot waits
// until every lower slot has created its robot or is gone; the start
// deadline or the first robot's entry (the match clock runs from then)
// lifts the wait, so a client that never comes holds nobody up for long.
// Every other request is answered at once, as without a match.
// Robots come only from the slots, one each, and until the start deadline
// a slot that has neither entered nor ended keeps the match from ending
// with one robot left.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "arena/server/link_scheduler.h"
#include "arena/server/slot_claims.h"

class World;
class RobotLinks;

class SlotGate : public LinkScheduler {
 public:
  SlotGate(boost::asio::io_context& io, RobotLinks& links, std::vector<std::string> tokens,
           std::chrono::milliseconds startDeadline);

  bool holdRequest(Connection& connection, int32_t code, Message_t& request) override;
  Message_t handleMatchCommand(Connection& connection, int32_t code, Message_t& request) override;
  void robotLinkClosed(Connection& connection) override;
  void stop() override { deadline_.cancel(); }
  // The runner's client of `slot` has ended (it may never have connected).
  void slotEnded(int32_t slot);

 private:
  bool orderLifted() const;
  bool lowerSlotsDone(int32_t slot) const;
  void markDone(int32_t slot);
  void releaseWaiting();

  boost::asio::io_context& io_;
  RobotLinks& links_;
  World& world_;
  SlotClaims claims_;
  boost::asio::steady_timer deadline_;
  bool open_ = false;                               // the deadline has passed
  std::vector<bool> done_;                          // created its robot, or gone
  std::vector<std::weak_ptr<Connection>> waiting_;  // a held createRobot
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

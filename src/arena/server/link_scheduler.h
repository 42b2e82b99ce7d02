// What the server asks before it answers a robot link: whether the request
// waits (its client's turn has not come), and the answers to the match
// runner's own commands (join slot, wait until). The real-time slot gate and
// the lockstep scheduler are the two kinds; without --match there is none.
#pragma once

#include <cstdint>

#include "link/message.h"

class Connection;

class LinkScheduler {
 public:
  virtual ~LinkScheduler() = default;
  // True: the request waits; the scheduler offers it again later with
  // Connection::serveHeld.
  virtual bool holdRequest(Connection& connection, int32_t code, Message_t& request) = 0;
  // The answer to a join-slot or wait-until request.
  virtual Message_t handleMatchCommand(Connection& connection, int32_t code,
                                       Message_t& request) = 0;
  // A graphics link's request has been answered; `slot` is the slot of a
  // link the runner handed down, 0 for any other.
  virtual void graphicsRequest(int32_t /*slot*/) {}
  // The robot link has closed (its robot has already left the field).
  virtual void robotLinkClosed(Connection& connection) = 0;
  // The server is stopping: no timer of the scheduler may keep the event
  // loop alive.
  virtual void stop() = 0;
};

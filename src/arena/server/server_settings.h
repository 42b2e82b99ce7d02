// How the arena's network side is set up: where it listens and the limits
// that keep one client from costing the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arena/server/connection.h"
#include "link/protocol.h"

struct ServerSettings {
  std::string listenAddress = "127.0.0.1";
  uint16_t robotPort = kDefaultRobotPort;  // 0: any free port
  uint16_t graphicsPort = kDefaultGraphicsPort;
  // Both kinds together; at the cap a new connection takes the place of the
  // least useful one.
  size_t maxConnections = 1024;
  // Bytes that unfinished request frames may hold, all connections together.
  size_t maxHeldFrameBytes = 64u << 20;
  ConnectionLimits limits;
};

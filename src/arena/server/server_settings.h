// How the arena's network side is set up: where it listens and the limits
// that keep one client from costing the others, whose defaults are the match
// record's (LinkOptions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arena/server/connection.h"
#include "arena/world/match_config.h"
#include "link/protocol.h"

struct ServerSettings {
  std::string listenAddress = "127.0.0.1";
  uint16_t robotPort = kDefaultRobotPort;  // 0: any free port
  uint16_t graphicsPort = kDefaultGraphicsPort;
  // Both kinds together; at the cap a new connection takes the place of the
  // least useful one.
  size_t maxConnections = static_cast<size_t>(LinkOptions{}.maxConnections);
  // Bytes that unfinished request frames may hold, all connections together.
  size_t maxHeldFrameBytes = static_cast<size_t>(LinkOptions{}.frameMemoryMiB * (1 << 20));
  ConnectionLimits limits;
};

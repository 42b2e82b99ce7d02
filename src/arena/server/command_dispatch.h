// The server's entry to the world's rules for one request: a robot or
// graphics command's payload in, its reply payload out, decoded and encoded
// by the command table (link/command_table.h) around the World's typed
// commands. The world itself sees no wire payload.
#pragma once

#include <cstdint>

#include "arena/server/robot_links.h"
#include "arena/world/world.h"
#include "link/message.h"

// Answers one robot command of the link into `reply` (emptied first), so
// that a caller answering one request after another reuses one buffer: the
// server's connections answer this way.
void handleRobotCommand(RobotLinks& links, ConnectionId link, int32_t code, Message_t& request,
                        Message_t& reply);
// The same into a new reply.
Message_t handleRobotCommand(RobotLinks& links, ConnectionId link, int32_t code,
                             Message_t& request);
// The reply is always empty; a malformed or unknown command changes nothing.
Message_t handleGraphicsCommand(World& world, GraphicsLinkId link, int32_t code,
                                Message_t& request);

// The arguments of the two connect functions: an optional host and port,
// each converted only when given, over the run's defaults.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <string>

#include "foundation/conversions.h"
#include "link/protocol.h"

// Where the connect functions go for a host or port left out: this machine
// and the protocol's ports, unless the command line named others
// (robot --host H --robot-port N --graphics-port N).
struct ConnectDefaults {
  std::string host = kDefaultHost;
  int32_t robotPort = kDefaultRobotPort;
  int32_t graphicsPort = kDefaultGraphicsPort;
};

// Fills `host` and `port` from the first two arguments when present; false
// with the conversion's exception pending when one cannot be converted.
[[nodiscard]] inline bool readConnectArguments(JSContext* cx, const JS::CallArgs& args,
                                               std::string* host, int32_t* port) {
  if (args.length() >= 1 && !valueToBytes(cx, args[0], host)) return false;
  return args.length() < 2 || valueToInt32(cx, args[1], port);
}

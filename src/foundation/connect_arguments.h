// The arguments of the two connect functions: an optional host and port,
// each converted only when given, over the link's defaults.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <string>

#include "foundation/conversions.h"

// Fills `host` and `port` from the first two arguments when present; false
// with the conversion's exception pending when one cannot be converted.
[[nodiscard]] inline bool readConnectArguments(JSContext* cx, const JS::CallArgs& args,
                                               std::string* host, int32_t* port) {
  if (args.length() >= 1 && !valueToBytes(cx, args[0], host)) return false;
  return args.length() < 2 || valueToInt32(cx, args[1], port);
}

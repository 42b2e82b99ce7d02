// The layouts of the records that both sides of the robot link read and
// write: the sensed-robot and sensed-munition lists and the killer. The arena
// encodes them from its own types (any with the same field names), the client
// decodes them into its records; both go through the functions here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/message.h"
#include "link/sensed_records.h"

// The smallest encoding of one record, every string empty: a reply's count is
// believed only as far as the bytes left can hold that many records.
inline constexpr size_t kEncodedIntSize = 5;
inline constexpr size_t kEncodedDoubleSize = 9;
inline constexpr size_t kEncodedEmptyStringSize = 5;
inline constexpr size_t kMinSensedRobotSize =
    kEncodedIntSize + 3 * kEncodedDoubleSize + 2 * kEncodedEmptyStringSize;
inline constexpr size_t kMinSensedMunitionSize = kEncodedIntSize + 2 * kEncodedDoubleSize;

// Sensed robots: the count, then per robot its id, x, y, orientation, name
// and owner.
template <class Robots>
void encodeSensedRobots(Message_t& out, const Robots& robots) {
  out.appendInt(static_cast<int32_t>(robots.size()));
  for (const auto& robot : robots) {
    out.appendInt(static_cast<int32_t>(robot.id));
    out.appendDouble(robot.x);
    out.appendDouble(robot.y);
    out.appendDouble(robot.orientation);
    out.appendString(robot.name);
    out.appendString(robot.owner);
  }
}

// Sensed munitions: the count, then per munition its id, x and y.
template <class Munitions>
void encodeSensedMunitions(Message_t& out, const Munitions& munitions) {
  out.appendInt(static_cast<int32_t>(munitions.size()));
  for (const auto& munition : munitions) {
    out.appendInt(static_cast<int32_t>(munition.id));
    out.appendDouble(munition.x);
    out.appendDouble(munition.y);
  }
}

// The killer: its id, name and owner.
inline void encodeKiller(Message_t& out, int32_t id, std::string_view name,
                         std::string_view owner) {
  out.appendInt(id);
  out.appendString(name);
  out.appendString(owner);
}

// The decoders read from the message's position on and throw
// std::runtime_error with the message format's texts when the layout is not
// there; a count beyond what the bytes can hold is "Unexpected end of message".
std::vector<SensedRobot_t> decodeSensedRobots(Message_t& in);
std::vector<SensedMunition_t> decodeSensedMunitions(Message_t& in);
// Each out-parameter is written as soon as its value has been read.
void decodeKiller(Message_t& in, int32_t& id, std::string& name, std::string& owner);

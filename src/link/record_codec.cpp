// Decoding the shared records. Every record of a list is read field by field
// in the order encodeSensedRobots and encodeSensedMunitions write them.
#include "link/record_codec.h"

#include <stdexcept>

namespace {

// A peer's count is believed only as far as the message can hold that many
// records, so a hostile count never makes the reader allocate beyond it.
size_t readRecordCount(Message_t& in, size_t minRecordSize) {
  int32_t count = in.readInt();
  if (count < 0 || static_cast<size_t>(count) > in.remaining() / minRecordSize) {
    throw std::runtime_error("Unexpected end of message");
  }
  return static_cast<size_t>(count);
}

}  // namespace

std::vector<SensedRobot_t> decodeSensedRobots(Message_t& in) {
  std::vector<SensedRobot_t> robots(readRecordCount(in, kMinSensedRobotSize));
  for (SensedRobot_t& robot : robots) {
    robot.id = in.readInt();
    robot.x = in.readDouble();
    robot.y = in.readDouble();
    robot.orientation = in.readDouble();
    robot.name = in.readString();
    robot.owner = in.readString();
  }
  return robots;
}

std::vector<SensedMunition_t> decodeSensedMunitions(Message_t& in) {
  std::vector<SensedMunition_t> munitions(readRecordCount(in, kMinSensedMunitionSize));
  for (SensedMunition_t& munition : munitions) {
    munition.id = in.readInt();
    munition.x = in.readDouble();
    munition.y = in.readDouble();
  }
  return munitions;
}

void decodeKiller(Message_t& in, int32_t& id, std::string& name, std::string& owner) {
  id = in.readInt();
  name = in.readString();
  owner = in.readString();
}

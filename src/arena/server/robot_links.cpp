// The robot links' registry: opening, closing, and the link and slot rules
// of creating a robot.
#include "arena/server/robot_links.h"

#include <algorithm>

namespace {

constexpr size_t kUsualRobots = 8;

}  // namespace

const RobotLinks::LinkRobot* RobotLinks::entry(ConnectionId link) const {
  auto at = std::lower_bound(
      links_.begin(), links_.end(), link,
      [](const LinkRobot& entry, ConnectionId wanted) { return entry.link < wanted; });
  return at == links_.end() || at->link != link ? nullptr : &*at;
}

ConnectionId RobotLinks::open() {
  const ConnectionId link = next_++;
  // Room for the links of a usual match, taken at the first link rather than
  // by doubling from one.
  if (links_.capacity() == 0) links_.reserve(kUsualRobots);
  // Ids ascend, so the new link goes at the end.
  links_.push_back(LinkRobot{link, 0});
  return link;
}

void RobotLinks::close(ConnectionId link) {
  const LinkRobot* found = entry(link);
  if (!found) return;
  const RobotId robot = found->robot;
  links_.erase(links_.begin() + (found - links_.data()));
  if (robot != 0) world_.disconnectRobot(robot);
}

const Robot* RobotLinks::recordOf(ConnectionId link) const {
  const RobotId robot = robotOf(link);
  return robot == 0 ? nullptr : world_.findRobot(robot);
}

Result<RobotId> RobotLinks::createRobot(ConnectionId link) {
  LinkRobot* found = entry(link);
  if (!found) return Result<RobotId>::failure(errors::kNoRobot);
  if (found->robot != 0) {
    const Robot* mine = world_.findRobot(found->robot);
    const bool destroyed = !mine || mine->phase == RobotPhase::Destroyed;
    return Result<RobotId>::failure(destroyed ? errors::kDestroyed : errors::kAlreadyCreated);
  }
  const int32_t slot = slotOf(link);
  if (slotsOnly_) {
    if (slot == 0) return Result<RobotId>::failure(errors::kNoSlot);
    // Kept after the slot's link has closed: a slot's robot is its only one.
    if (slotsWithRobot_.count(slot) != 0) return Result<RobotId>::failure(errors::kSlotHasRobot);
  }
  Result<RobotId> created = world_.createRobot(World::ForSlot{slot});
  if (!created.ok()) return created;
  if (slotsOnly_) slotsWithRobot_.insert(slot);
  found->robot = created.value;
  return created;
}

// Which robot link is which robot and which runner's slot: the server's
// registry beside the world. The world knows robots by id; a link's
// requests reach it through here, and the rules that belong to links and
// slots (one robot per link, in a match of slots a robot only from a link
// that holds a slot and one robot per slot for the whole match) live here.
// Socket-free, so the fuzz targets and tests drive it as the server does.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "arena/world/world.h"

using ConnectionId = uint32_t;

class RobotLinks {
 public:
  explicit RobotLinks(World& world) : world_(world) {}

  World& world() { return world_; }
  const World& world() const { return world_; }

  // Ids are unique for the registry's life.
  ConnectionId open();
  // Takes the link's robot off the field at once (World::disconnectRobot)
  // and forgets the link.
  void close(ConnectionId link);
  bool isOpen(ConnectionId link) const { return entry(link) != nullptr; }

  // The link belongs to the match runner's slot `slot` (1, 2, ...): its robot
  // enters at that slot's spawn spot instead of a random one.
  void assignSlot(ConnectionId link, int32_t slot) { slots_[link] = slot; }
  // The runner's slot of the link; 0 when it has none.
  int32_t slotOf(ConnectionId link) const {
    const auto found = slots_.find(link);
    return found == slots_.end() ? 0 : found->second;
  }
  // The world plays a match of the runner's slots: a robot comes only from a
  // link that holds a slot, and a slot has one robot for the whole match, so
  // a client cannot field a second robot through another link.
  void requireSlots() { slotsOnly_ = true; }

  // The link's robot; 0 for none (not created, or not an open link).
  RobotId robotOf(ConnectionId link) const {
    const LinkRobot* found = entry(link);
    return found ? found->robot : 0;
  }
  // The link's robot's record, if the world still keeps it.
  const Robot* recordOf(ConnectionId link) const;

  // createRobot on behalf of the link: refused for a link that is not open
  // or has its robot, and by the slot rules.
  Result<RobotId> createRobot(ConnectionId link);

 private:
  struct LinkRobot {
    ConnectionId link;
    RobotId robot;  // 0 before createRobot
  };
  const LinkRobot* entry(ConnectionId link) const;
  LinkRobot* entry(ConnectionId link) {
    return const_cast<LinkRobot*>(static_cast<const RobotLinks*>(this)->entry(link));
  }

  World& world_;
  // Per open link, in ascending link order. Looked up on every request; a
  // sorted array costs no allocation per link and no hashing per request.
  std::vector<LinkRobot> links_;
  ConnectionId next_ = 1;
  std::map<ConnectionId, int32_t> slots_;
  bool slotsOnly_ = false;
  std::set<int32_t> slotsWithRobot_;  // slots that have created their robot
};

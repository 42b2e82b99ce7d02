// Per-second windows of logged taunts.
#include "arena/server/taunt_limit.h"

// Counts each robot's taunts in a window opened by its first one: with perSecond_ at 2, five quick
// taunts log two and drop three.
bool TauntLimit::admit(RobotId robot, Clock::time_point now) {
  auto found = windows_.find(robot);
  if (found == windows_.end()) found = windows_.emplace(robot, Window{now}).first;
  Window& window = found->second;
  // A window with drops stays past its second until takeNotices collects it, as restarting it here
  // would lose the count.
  if (now - window.start >= std::chrono::seconds(1) && window.dropped == 0) window = Window{now};
  if (window.logged < perSecond_) {
    ++window.logged;
    return true;
  }
  ++window.dropped;
  return false;
}

std::vector<std::pair<RobotId, uint64_t>> TauntLimit::takeNotices(Clock::time_point now) {
  std::vector<std::pair<RobotId, uint64_t>> notices;
  // erase already yields the next entry, so only kept windows advance the iterator.
  for (auto it = windows_.begin(); it != windows_.end();) {
    Window& window = it->second;
    if (now - window.start < std::chrono::seconds(1)) {
      ++it;
      continue;
    }
    if (window.dropped > 0) notices.emplace_back(it->first, window.dropped);
    // A robot quiet for a second holds no window.
    it = windows_.erase(it);
  }
  return notices;
}

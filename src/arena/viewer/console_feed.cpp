// Keeping the robots' console lines for the viewer, within fixed bounds.
#include "arena/viewer/console_feed.h"

#include <utility>

#include "arena/world/text_limits.h"

void ConsoleFeed::add(std::string robot, double time, std::string text, int slot) {
  if (backlog_.find(robot) == backlog_.end() && backlog_.size() >= kMaxRobots) return;
  Line line{std::move(robot), slot, time, cutText(text, kMaxLineBytes)};
  std::deque<Line>& kept = backlog_[line.robot];
  kept.push_back(line);
  if (kept.size() > kBacklogPerRobot) kept.pop_front();
  // When nobody collects, the oldest pending lines go: the backlog still has
  // the recent ones for any page that connects later.
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(line));
}

nlohmann::json ConsoleFeed::takePending() {
  nlohmann::json lines = nlohmann::json::array();
  for (const Line& line : pending_) lines.push_back(toJson(line));
  pending_.clear();
  return lines;
}

nlohmann::json ConsoleFeed::backlog() const {
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& [robot, kept] : backlog_) {
    for (const Line& line : kept) lines.push_back(toJson(line));
  }
  return lines;
}

nlohmann::json ConsoleFeed::toJson(const Line& line) {
  nlohmann::json json = {{"robot", line.robot}, {"time", line.time}, {"text", line.text}};
  if (line.slot != 0) json["slot"] = line.slot;
  return json;
}

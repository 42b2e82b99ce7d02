// The lines that robot clients print, as the viewer shows them: each line is
// kept under the label of the robot that printed it. A page that connects
// late gets the recent backlog; lines that arrived since the last snapshot are
// handed out once, to go with it. Both are bounded, so a chatty robot cannot
// grow the arena's memory.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

class ConsoleFeed {
 public:
  static constexpr size_t kBacklogPerRobot = 200;
  static constexpr size_t kMaxPending = 2000;
  static constexpr size_t kMaxLineBytes = 1000;
  static constexpr size_t kMaxRobots = 256;

  struct Line {
    std::string robot;  // the runner's label for the client, usually its name
    int slot = 0;       // the runner's slot of the client; 0: none
    double time = 0.0;  // match clock when the line arrived
    std::string text;
  };

  // Long lines are cut; lines of robots beyond kMaxRobots are dropped.
  void add(std::string robot, double time, std::string text, int slot = 0);

  // The lines since the last call, oldest first, as a JSON array of
  // {robot, time, text}.
  nlohmann::json takePending();
  // The last lines of every robot, oldest first within each robot.
  nlohmann::json backlog() const;

 private:
  static nlohmann::json toJson(const Line& line);

  std::map<std::string, std::deque<Line>> backlog_;
  std::deque<Line> pending_;
};

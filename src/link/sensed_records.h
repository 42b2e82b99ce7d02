// The records of what the robot's sensor reports: the elements of the sensed
// list replies and the private data of SensedRobot and SensedMunition objects.
#pragma once

#include <cstdint>
#include <string>

struct SensedRobot_t {
  int32_t id = -1;
  double x = 0;
  double y = 0;
  double orientation = 0;
  std::string name = "(unknown)";
  std::string owner = "(unknown)";
};

struct SensedMunition_t {
  int32_t id = -1;
  double x = 0;
  double y = 0;
};

// Shared set-up for the World tests: a world with a known configuration and
// helpers that create robots, fit parts and put them at exact spots.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "arena/world/world.h"

class WorldTest : public ::testing::Test {
 protected:
  static WorldConfig defaultConfig() {
    WorldConfig c;
    c.seed = 42;
    c.timeLimit = 0.0;  // tests end matches themselves
    return c;
  }

  explicit WorldTest(const WorldConfig& config = defaultConfig()) : world(config) {}

  // A new robot, created and named.
  RobotId newRobot(const std::string& name = "bot") {
    const Result<RobotId> id = world.createRobot();
    EXPECT_TRUE(id.ok()) << id.error;
    EXPECT_TRUE(world.setName(id.value, name).ok());
    return id.value;
  }

  const Robot& robot(RobotId id) { return *world.findRobot(id); }

  void place(RobotId id, Vec2 position, double heading = 0.0) {
    ASSERT_TRUE(world.placeRobot(id, position, heading));
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) world.tick();
  }

  void expectOk(const Status& s) { EXPECT_TRUE(s.ok()) << s.error; }

  World world;
};

inline constexpr double kHalfPi = kPi / 2.0;

// The same seed and the same commands give the same match; another seed gives
// another one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arena/world/world.h"

namespace {

// A fingerprint of a short battle driven by a fixed script of commands.
std::vector<double> runBattle(uint64_t seed) {
  WorldConfig config;
  config.seed = seed;
  // The field is small beside the sensor and weapon range of 200, so the eight robots soon find
  // each other.
  config.fieldWidth = 300;
  config.fieldHeight = 300;
  config.timeLimit = 0;
  World world(config);
  std::vector<RobotId> links;
  for (int i = 0; i < 8; ++i) {
    const RobotId link = world.createRobot().value;
    world.purchaseEngine(link, {60, 2});
    world.purchaseSensor(link, {200, 1.5, 2});
    world.purchaseBattery(link, {200});
    world.purchaseWeapon(link, {20, 300, 0.5, 200});
    // No position is given, so the world itself chooses where each robot starts.
    world.enterSimulation(link);
    links.push_back(link);
  }
  for (int t = 0; t < 500; ++t) {
    for (size_t i = 0; i < links.size(); ++i) {
      const RobotId link = links[i];
      const auto seen = world.getSensedRobots(link);
      // A destroyed robot's link answers with an error. It is skipped but stays in the list, so
      // the other robots keep their index and their script.
      if (!seen.ok()) continue;
      // Neighbours drive opposite ways and swap every 50 ticks: robot 0 gets -40 at tick 0 and 80
      // at tick 50.
      world.setThrottle(link, (t / 50 + i) % 2 ? 80 : -40);
      if (!seen.value.empty()) {
        const auto me = world.getPosition(link).value;
        const double aim = std::atan2(seen.value[0].y - me.y, seen.value[0].x - me.x);
        world.setOrientation(link, aim);
        world.fireWeapon(link);
      } else {
        world.setSensor(link, world.getSensor(link).value + 1.0);
      }
    }
    world.tick();
  }
  std::vector<double> print;
  for (const Robot& r : world.robots()) {
    // Six values a robot, with health at offset 3. The damage check in the last test relies on
    // this layout.
    print.insert(print.end(), {r.position.x, r.position.y, r.heading, r.health,
                               static_cast<double>(r.kills), r.energy});
  }
  for (const Munition& m : world.munitions())
    print.insert(print.end(), {m.position.x, m.position.y});
  return print;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // Comparing bytes lets even a difference in the last bit count, which a tolerance would hide.
  // The sizes are compared first so that memcmp stays within both buffers.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Determinism, ASeedAndACommandSequenceFixTheMatch) {
  const auto first = runBattle(1234);
  EXPECT_TRUE(sameBits(first, runBattle(1234)));
  EXPECT_FALSE(sameBits(first, runBattle(1235)));
}

TEST(Determinism, TheBattleIsARealOne) {
  // Guards the fingerprint above against a script in which nothing happens.
  WorldConfig config;
  const auto print = runBattle(1234);
  double damage = 0;
  // Visits indexes 3, 9 and so on up to 45, the health of the eight robots, and stops before the
  // munition positions that follow from index 48.
  for (size_t i = 3; i < 8 * 6; i += 6) damage += 100 - print[i];
  EXPECT_GT(damage, 0);
}

}  // namespace

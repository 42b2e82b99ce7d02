// The world's side of an interrupted match: interruptMatch freezes the
// standings as they stand, and links that close afterwards, or shots that
// land afterwards, change nothing in them; a match over by the rules is not
// marked.
#include <gtest/gtest.h>

#include "world_fixture.h"

namespace {

class InterruptWorldTest : public WorldTest {
 protected:
  // A charged shooter at `at` aiming along the x axis.
  RobotId shooter(Vec2 at) {
    const RobotId link = newRobot("shooter");
    expectOk(world.purchaseBattery(link, {100}));
    expectOk(world.purchaseWeapon(link, {25, 500, 0.1, 400}));
    place(link, at, 0.0);
    for (int i = 0; i < 100 && world.getWeaponCharge(link).value < 1.0; ++i) world.tick();
    return link;
  }

  const Standing* standingOf(const std::vector<Standing>& table, const std::string& name) {
    for (const Standing& s : table) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

TEST_F(InterruptWorldTest, TheStandingsAreThoseOfTheMomentAndSurviveTheLinksClosing) {
  const RobotId gun = shooter({300, 500});
  const RobotId target = newRobot("target");
  place(target, {400, 500});
  const RobotId far = newRobot("far");
  place(far, {800, 900});
  world.fireWeapon(gun);
  ticks(20);
  ASSERT_EQ(world.getHealth(target).value, 75.0);
  // A second shot in flight at the cut.
  for (int i = 0; i < 100 && world.getWeaponCharge(gun).value < 1.0; ++i) world.tick();
  ASSERT_GT(world.fireWeapon(gun).value, 0);

  const double before = world.matchClock().elapsed;
  world.interruptMatch();
  const MatchClock clock = world.matchClock();
  EXPECT_TRUE(clock.over);
  EXPECT_TRUE(clock.interrupted);
  EXPECT_EQ(clock.elapsed, before);
  bool logged = false;
  for (const WorldEvent& event : world.takeEvents()) {
    if (event.kind == WorldEventKind::MatchEnded) logged = event.text == "interrupted";
  }
  EXPECT_TRUE(logged);

  ticks(20);               // the shot in flight lands after the cut
  world.interruptMatch();  // a second signal changes nothing
  for (RobotId link : {target, gun, far}) world.disconnectRobot(link);
  const std::vector<Standing> table = world.standings();
  ASSERT_EQ(table.size(), 3u);
  const struct {
    const char* name;
    double health;
  } expected[] = {{"shooter", 100.0}, {"target", 75.0}, {"far", 100.0}};
  for (const auto& row : expected) {
    const Standing* s = standingOf(table, row.name);
    ASSERT_NE(s, nullptr) << row.name;
    EXPECT_TRUE(s->alive) << row.name;
    EXPECT_EQ(s->health, row.health) << row.name;
    EXPECT_GT(s->timeSurvived, 0.0) << row.name;
    EXPECT_LE(s->timeSurvived, before + 1e-9) << row.name;
  }
  EXPECT_EQ(world.matchClock().elapsed, before);
}

TEST_F(InterruptWorldTest, AMatchOverByTheRulesIsNotMarked) {
  WorldConfig config = defaultConfig();
  config.timeLimit = 1.0;
  World timed(config);
  const RobotId link = timed.createRobot().value;
  ASSERT_NE(link, 0);
  ASSERT_TRUE(timed.enterSimulation(link).ok());
  for (int i = 0; i < 200 && !timed.matchClock().over; ++i) timed.tick();
  ASSERT_TRUE(timed.matchClock().over);
  const std::vector<Standing> final = timed.standings();
  timed.interruptMatch();
  EXPECT_FALSE(timed.matchClock().interrupted);
  EXPECT_EQ(timed.standings().size(), final.size());
}

}  // namespace

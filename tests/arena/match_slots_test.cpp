// A world that plays the match runner's slots: robots come only from links
// that hold a slot, one per slot for the whole match; the standings name
// each robot's slot; and one robot left does not end the match while a slot
// still has its chance to enter.
#include "world_fixture.h"

namespace {

using MatchSlotsTest = WorldTest;

ConnectionId slotLink(World& world, int32_t slot) {
  const ConnectionId link = world.openRobotLink();
  world.assignSlot(link, slot);
  return link;
}

TEST_F(MatchSlotsTest, RobotsComeOnlyFromSlotsOneEachForTheWholeMatch) {
  world.requireSlots();
  const ConnectionId first = slotLink(world, 1);
  ASSERT_TRUE(world.createRobot(first).ok());
  ASSERT_TRUE(world.enterSimulation(first).ok());

  struct Case {
    const char* what;
    ConnectionId link;
    const char* error;
  };
  const ConnectionId loose = world.openRobotLink();
  const ConnectionId secondForSlot1 = slotLink(world, 1);
  const Case cases[] = {
      {"a link that holds no slot", loose, errors::kNoSlot},
      {"another link of a slot that has its robot", secondForSlot1, errors::kSlotHasRobot},
      {"the slot's own link again", first, errors::kAlreadyCreated},
  };
  for (const Case& c : cases) {
    const Result<RobotId> made = world.createRobot(c.link);
    EXPECT_EQ(made.error, c.error) << c.what;
  }
  // The slot's link closed and its robot is gone: still no second robot.
  world.closeRobotLink(first);
  const ConnectionId afterClose = slotLink(world, 1);
  EXPECT_EQ(world.createRobot(afterClose).error, errors::kSlotHasRobot);

  // Another slot still has its one robot.
  const ConnectionId second = slotLink(world, 2);
  EXPECT_TRUE(world.createRobot(second).ok());
  EXPECT_EQ(world.robots().size(), 2u);
}

TEST_F(MatchSlotsTest, WithoutAMatchAnyLinkCreatesItsRobot) {
  const ConnectionId a = world.openRobotLink();
  const ConnectionId b = world.openRobotLink();
  EXPECT_TRUE(world.createRobot(a).ok());
  EXPECT_TRUE(world.createRobot(b).ok());
}

TEST_F(MatchSlotsTest, StandingsNameEachRobotsSlot) {
  world.requireSlots();
  const ConnectionId second = slotLink(world, 2);
  const ConnectionId first = slotLink(world, 1);
  for (ConnectionId link : {second, first}) {
    ASSERT_TRUE(world.createRobot(link).ok());
    ASSERT_TRUE(world.enterSimulation(link).ok());
  }
  std::map<RobotId, int32_t> slotById;
  for (const Standing& s : world.standings()) slotById[s.id] = s.slot;
  EXPECT_EQ(slotById[idOf(second)], 2);
  EXPECT_EQ(slotById[idOf(first)], 1);
}

TEST_F(MatchSlotsTest, OneRobotLeftDoesNotEndTheMatchWhileASlotMayStillEnter) {
  world.requireSlots();
  ConnectionId links[3];
  for (int32_t slot = 1; slot <= 3; ++slot) {
    links[slot - 1] = slotLink(world, slot);
    world.awaitEntry(slot);
  }
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(world.createRobot(links[k]).ok());
    ASSERT_TRUE(world.enterSimulation(links[k]).ok());
  }
  // Slot 2 leaves at once: slot 1 is alone, but slot 3 has not had its chance.
  world.closeRobotLink(links[1]);
  ticks(10);
  EXPECT_FALSE(world.matchClock().over);

  // Slot 3 entering is its chance taken; two on the field, the match goes on.
  ASSERT_TRUE(world.createRobot(links[2]).ok());
  ASSERT_TRUE(world.enterSimulation(links[2]).ok());
  ticks(10);
  EXPECT_FALSE(world.matchClock().over);
  world.closeRobotLink(links[2]);
  EXPECT_TRUE(world.matchClock().over);
}

TEST_F(MatchSlotsTest, AChanceGivenUpLetsTheMatchEndAtTheNextTick) {
  world.requireSlots();
  ConnectionId links[2];
  for (int32_t slot = 1; slot <= 2; ++slot) {
    links[slot - 1] = slotLink(world, slot);
    world.awaitEntry(slot);
    ASSERT_TRUE(world.createRobot(links[slot - 1]).ok());
    ASSERT_TRUE(world.enterSimulation(links[slot - 1]).ok());
  }
  world.awaitEntry(3);  // a third slot that has joined but not yet entered
  world.closeRobotLink(links[1]);
  ticks(5);
  EXPECT_FALSE(world.matchClock().over);
  world.entryChanceOver(3);
  world.tick();
  const MatchClock clock = world.matchClock();
  EXPECT_TRUE(clock.over);
  EXPECT_DOUBLE_EQ(clock.elapsed, 6.0 / world.config().tickRate);
  EXPECT_TRUE(world.standings()[0].alive);
  EXPECT_EQ(world.standings()[0].slot, 1);
}

TEST(MatchSlotsTimeLimit, ASlotStillAwaitedDoesNotHoldOffTheTimeLimit) {
  WorldConfig config;
  config.timeLimit = 1.0;
  World world(config);
  world.requireSlots();
  world.awaitEntry(2);
  const ConnectionId link = world.openRobotLink();
  world.assignSlot(link, 1);
  ASSERT_TRUE(world.createRobot(link).ok());
  ASSERT_TRUE(world.enterSimulation(link).ok());
  for (int i = 0; i < config.tickRate; ++i) world.tick();
  EXPECT_TRUE(world.matchClock().over);
}

}  // namespace

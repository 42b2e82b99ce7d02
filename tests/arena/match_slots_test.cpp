// A world that plays the match runner's slots: robots come only from links
// that hold a slot, one per slot for the whole match; the standings name
// each robot's slot; and one robot left does not end the match while a slot
// still has its chance to enter.
#include "arena/server/robot_links.h"
#include "world_fixture.h"

namespace {

// The world with the server's link registry beside it, as a match plays.
class MatchSlotsTest : public WorldTest {
 protected:
  ConnectionId slotLink(int32_t slot) {
    const ConnectionId link = links.open();
    links.assignSlot(link, slot);
    return link;
  }
  // The link's robot, as the world knows it.
  RobotId r(ConnectionId link) const { return links.robotOf(link); }

  RobotLinks links{world};
};

TEST_F(MatchSlotsTest, RobotsComeOnlyFromSlotsOneEachForTheWholeMatch) {
  links.requireSlots();
  const ConnectionId first = slotLink(1);
  ASSERT_TRUE(links.createRobot(first).ok());
  ASSERT_TRUE(world.enterSimulation(r(first)).ok());

  struct Case {
    const char* what;
    ConnectionId link;
    const char* error;
  };
  const ConnectionId loose = links.open();
  const ConnectionId secondForSlot1 = slotLink(1);
  const Case cases[] = {
      {"a link that holds no slot", loose, errors::kNoSlot},
      {"another link of a slot that has its robot", secondForSlot1, errors::kSlotHasRobot},
      {"the slot's own link again", first, errors::kAlreadyCreated},
  };
  for (const Case& c : cases) {
    const Result<RobotId> made = links.createRobot(c.link);
    EXPECT_EQ(made.error, c.error) << c.what;
  }
  // The slot's link closed and its robot is gone: still no second robot.
  links.close(first);
  const ConnectionId afterClose = slotLink(1);
  EXPECT_EQ(links.createRobot(afterClose).error, errors::kSlotHasRobot);

  // Another slot still has its one robot.
  const ConnectionId second = slotLink(2);
  EXPECT_TRUE(links.createRobot(second).ok());
  EXPECT_EQ(world.robots().size(), 2u);
}

TEST_F(MatchSlotsTest, WithoutAMatchAnyLinkCreatesItsRobot) {
  const ConnectionId a = links.open();
  const ConnectionId b = links.open();
  EXPECT_TRUE(links.createRobot(a).ok());
  EXPECT_TRUE(links.createRobot(b).ok());
}

TEST_F(MatchSlotsTest, StandingsNameEachRobotsSlot) {
  links.requireSlots();
  const ConnectionId second = slotLink(2);
  const ConnectionId first = slotLink(1);
  for (ConnectionId link : {second, first}) {
    ASSERT_TRUE(links.createRobot(link).ok());
    ASSERT_TRUE(world.enterSimulation(r(link)).ok());
  }
  std::map<RobotId, int32_t> slotById;
  for (const Standing& s : world.standings()) slotById[s.id] = s.slot;
  EXPECT_EQ(slotById[r(second)], 2);
  EXPECT_EQ(slotById[r(first)], 1);
}

TEST_F(MatchSlotsTest, OneRobotLeftDoesNotEndTheMatchWhileASlotMayStillEnter) {
  links.requireSlots();
  ConnectionId slots[3];
  for (int32_t slot = 1; slot <= 3; ++slot) {
    slots[slot - 1] = slotLink(slot);
    world.awaitEntry(slot);
  }
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(links.createRobot(slots[k]).ok());
    ASSERT_TRUE(world.enterSimulation(r(slots[k])).ok());
  }
  // Slot 2 leaves at once: slot 1 is alone, but slot 3 has not had its chance.
  links.close(slots[1]);
  ticks(10);
  EXPECT_FALSE(world.matchClock().over);

  // Slot 3 entering is its chance taken; two on the field, the match goes on.
  ASSERT_TRUE(links.createRobot(slots[2]).ok());
  ASSERT_TRUE(world.enterSimulation(r(slots[2])).ok());
  ticks(10);
  EXPECT_FALSE(world.matchClock().over);
  links.close(slots[2]);
  EXPECT_TRUE(world.matchClock().over);
}

TEST_F(MatchSlotsTest, AChanceGivenUpLetsTheMatchEndAtTheNextTick) {
  links.requireSlots();
  ConnectionId slots[2];
  for (int32_t slot = 1; slot <= 2; ++slot) {
    slots[slot - 1] = slotLink(slot);
    world.awaitEntry(slot);
    ASSERT_TRUE(links.createRobot(slots[slot - 1]).ok());
    ASSERT_TRUE(world.enterSimulation(r(slots[slot - 1])).ok());
  }
  world.awaitEntry(3);  // a third slot that has joined but not yet entered
  links.close(slots[1]);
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
  RobotLinks links(world);
  links.requireSlots();
  world.awaitEntry(2);
  const ConnectionId link = links.open();
  links.assignSlot(link, 1);
  ASSERT_TRUE(links.createRobot(link).ok());
  ASSERT_TRUE(world.enterSimulation(links.robotOf(link)).ok());
  for (int i = 0; i < config.tickRate; ++i) world.tick();
  EXPECT_TRUE(world.matchClock().over);
}

}  // namespace

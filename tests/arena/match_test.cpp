// The match clock, its two endings and the standings table.
#include "world_fixture.h"

namespace {

using MatchTest = WorldTest;

// Creating a robot is not enough to start the clock: 20 ticks pass before the entry and none of
// them count.
TEST_F(MatchTest, TheClockStartsWhenTheFirstRobotEnters) {
  ticks(10);
  EXPECT_FALSE(world.matchClock().started);
  const RobotId a = newRobot();
  ticks(10);
  EXPECT_FALSE(world.matchClock().started);
  expectOk(world.enterSimulation(a));
  ticks(25);
  const MatchClock clock = world.matchClock();
  EXPECT_TRUE(clock.started);
  EXPECT_FALSE(clock.over);
  // Only the 25 ticks after the entry are counted, and at 50 ticks a second they make 0.5 s.
  EXPECT_DOUBLE_EQ(clock.elapsed, 0.5);
}

// Taken into a buffer, the events are the ones taken by value, and whatever
// the buffer held before is gone.
TEST(MatchEvents, EventsTakenIntoABufferMatchThoseTakenByValue) {
  WorldConfig config;
  config.seed = 7;
  World byValue(config);
  World intoBuffer(config);
  // The buffer starts with three entries, one with text, so a call that appended instead of
  // replacing would show in the size and the first text.
  std::vector<WorldEvent> buffer(3);
  buffer[0].text = "stale";
  // Taking events empties a world's list, so the two ways need a world each. The same seed and the
  // same calls make their events comparable.
  for (World* world : {&byValue, &intoBuffer}) {
    for (int i = 0; i < 2; ++i) {
      const RobotId link = world->createRobot().value;
      ASSERT_NE(link, 0);
      ASSERT_TRUE(world->enterSimulation(link).ok());
      ASSERT_TRUE(world->taunt(link, "hello").ok());
    }
    world->disconnectRobot(1);
  }
  const std::vector<WorldEvent> expected = byValue.takeEvents();
  intoBuffer.takeEvents(buffer);
  ASSERT_EQ(buffer.size(), expected.size());
  // Two empty lists would also agree, and the loop below would then check nothing.
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(buffer[i].kind, expected[i].kind) << i;
    EXPECT_EQ(buffer[i].robot, expected[i].robot) << i;
    EXPECT_EQ(buffer[i].other, expected[i].other) << i;
    EXPECT_EQ(buffer[i].position.x, expected[i].position.x) << i;
    EXPECT_EQ(buffer[i].text, expected[i].text) << i;
  }
  // Nothing happened since: both ways give nothing, and the buffer stays the
  // caller's.
  const size_t capacity = buffer.capacity();
  intoBuffer.takeEvents(buffer);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_TRUE(byValue.takeEvents().empty());
}

TEST_F(MatchTest, OneRobotAloneDoesNotEndTheMatch) {
  const RobotId a = newRobot();
  expectOk(world.enterSimulation(a));
  ticks(100);
  EXPECT_FALSE(world.matchClock().over);
}

TEST_F(MatchTest, EndsWhenOneRobotIsLeftAndFreezesTheStandings) {
  const RobotId a = newRobot("first");
  const RobotId b = newRobot("second");
  const RobotId c = newRobot("third");
  place(a, {100, 100});
  place(b, {300, 100});
  ticks(50);
  place(c, {500, 100});  // enters a second later
  ticks(50);
  world.disconnectRobot(b);  // b is out after 2 s
  ticks(50);
  EXPECT_FALSE(world.matchClock().over);
  world.disconnectRobot(a);  // a is out after 3 s: c is the last one
  // No tick runs between the disconnect and this read, so the end has to show at once, at 150
  // ticks or 3.0 s.
  const MatchClock clock = world.matchClock();
  EXPECT_TRUE(clock.over);
  EXPECT_DOUBLE_EQ(clock.elapsed, 3.0);

  const std::vector<Standing> table = world.standings();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "third");
  EXPECT_TRUE(table[0].alive);
  EXPECT_EQ(table[0].health, 100.0);
  // Survival is counted from a robot's own entry: this one came in at 1 s and the match ended at 3
  // s. It still leads "first" with 3.0 s, because the living rank above the dead.
  EXPECT_DOUBLE_EQ(table[0].timeSurvived, 2.0);
  EXPECT_EQ(table[1].name, "first");
  EXPECT_DOUBLE_EQ(table[1].timeSurvived, 3.0);
  EXPECT_EQ(table[2].name, "second");
  EXPECT_DOUBLE_EQ(table[2].timeSurvived, 2.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table[i].place, i + 1);

  // The final table no longer changes.
  ticks(100);
  // Had the table and clock run on, these 100 ticks would have made them 4.0 and 5.0.
  EXPECT_DOUBLE_EQ(world.standings()[0].timeSurvived, 2.0);
  EXPECT_DOUBLE_EQ(world.matchClock().elapsed, 3.0);
}

TEST(MatchTimeLimit, EndsAtTheTimeLimitWithSurvivorsRankedByKillsThenHealth) {
  WorldConfig config;
  config.timeLimit = 2.0;
  World world(config);
  std::vector<RobotId> links;
  for (const char* name : {"a", "b"}) {
    const RobotId link = world.createRobot().value;
    world.setName(link, name);
    world.enterSimulation(link);
    links.push_back(link);
  }
  // The limit of 2.0 s is 100 ticks. After 99 the clock is at 1.98 s, so the next tick must be the
  // one that ends the match.
  for (int i = 0; i < 99; ++i) world.tick();
  EXPECT_FALSE(world.matchClock().over);
  world.tick();
  EXPECT_TRUE(world.matchClock().over);
  const auto table = world.standings();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(table[0].alive && table[1].alive);
  EXPECT_EQ(table[0].name, "a");  // equal kills and health: lower id first
  bool ended = false;
  for (const WorldEvent& e : world.takeEvents()) {
    ended |= e.kind == WorldEventKind::MatchEnded && e.text == "time limit";
  }
  EXPECT_TRUE(ended);
}

TEST(MatchStandings, RanksSurvivorsFirstThenLaterDeaths) {
  std::vector<Robot> robots(4);
  // Kills outrank health among survivors, so row 3 (1 kill, health 10) beats row 2 (0 kills,
  // health 40). Among the dead only the later end counts here: row 4 at tick 200 beats row 1 at
  // tick 100, despite its 3 kills.
  const struct {
    bool alive;
    int32_t kills;
    double health;
    int64_t endTick;
  } rows[] = {
      {false, 3, 0, 100},  // died early with many kills
      {true, 0, 40, 0},
      {true, 1, 10, 0},
      {false, 0, 0, 200},
  };
  for (size_t i = 0; i < robots.size(); ++i) {
    robots[i].id = static_cast<RobotId>(i + 1);
    robots[i].entered = true;
    robots[i].phase = rows[i].alive ? RobotPhase::InSimulation : RobotPhase::Destroyed;
    robots[i].kills = rows[i].kills;
    robots[i].health = rows[i].health;
    robots[i].endTick = rows[i].endTick;
  }
  // A robot that never entered gets no place: five go in and four come out.
  Robot neverEntered;
  neverEntered.id = 5;
  robots.push_back(neverEntered);
  const auto table = rankStandings(robots, 300, 50);
  ASSERT_EQ(table.size(), 4u);
  const RobotId order[] = {3, 2, 4, 1};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(table[i].id, order[i]) << i;
  // A survivor's time runs to the current tick, 300 / 50 = 6.0 s, not to its endTick of 0. A
  // destroyed robot's stops at its endTick, 100 / 50 = 2.0 s.
  EXPECT_DOUBLE_EQ(table[0].timeSurvived, 6.0);
  EXPECT_DOUBLE_EQ(table[3].timeSurvived, 2.0);
}

}  // namespace

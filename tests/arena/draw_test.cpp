// Draws in the standings: robots that no ranking key tells apart share a
// place (1, 1, 3), are listed by id, and the deciding key shown is "draw".
#include <gtest/gtest.h>

#include "arena/world/ranking_rule.h"
#include "arena/world/standings.h"
#include "world_fixture.h"

namespace {

// What a case sets for one robot. Its id is not given here but follows from the row's position,
// starting at 1.
struct Row {
  bool alive;
  int32_t kills;
  double health;
  int64_t endTick;  // destroyed robots only
};

std::vector<Standing> standingsOf(const std::vector<Row>& rows) {
  std::vector<Robot> robots(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    robots[i].id = static_cast<RobotId>(i + 1);
    robots[i].entered = true;
    robots[i].phase = rows[i].alive ? RobotPhase::InSimulation : RobotPhase::Destroyed;
    robots[i].kills = rows[i].kills;
    robots[i].health = rows[i].health;
    robots[i].endTick = rows[i].endTick;
  }
  return rankStandings(robots, 500, 50);
}

TEST(Draws, EqualOnEveryKeyShareAPlace) {
  // The cases also fix the order of the keys. In the third, robot 4 with 2 kills and health 5
  // leads robot 1 with no kills and health 10, so kills go before health; robot 1 in turn leads
  // two destroyed robots with a kill each, so being alive goes before kills.
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::vector<int> places;           // by id
    std::vector<std::string> aheadBy;  // in table order
    std::vector<RobotId> order;        // ids in table order
  } cases[] = {
      {"two survivors at full health",
       {{true, 0, 100, 0}, {true, 0, 100, 0}},
       {1, 1},
       {"draw", "-"},
       {1, 2}},
      {"a draw for first, then one destroyed",
       {{false, 0, 0, 100}, {true, 1, 80, 0}, {true, 1, 80, 0}},
       {3, 1, 1},
       {"draw", "alive", "-"},
       {2, 3, 1}},
      {"a winner, then a draw for second",
       {{true, 0, 10, 0}, {false, 1, 0, 200}, {false, 1, 0, 200}, {true, 2, 5, 0}},
       {2, 3, 3, 1},
       {"kills", "alive", "draw", "-"},
       {4, 1, 2, 3}},
      {"three alike",
       {{true, 0, 50, 0}, {true, 0, 50, 0}, {true, 0, 50, 0}},
       {1, 1, 1},
       {"draw", "draw", "-"},
       {1, 2, 3}},
      {"destroyed at the same tick, different health before: a draw (0 health each)",
       {{false, 0, 70, 300}, {false, 0, 20, 300}},
       {1, 1},
       {"draw", "-"},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Standing> table = standingsOf(c.rows);
    // Stops the case on a wrong size, because the loop indexes the expected lists by table row.
    ASSERT_EQ(table.size(), c.rows.size());
    for (size_t k = 0; k < table.size(); ++k) {
      EXPECT_EQ(table[k].id, c.order[k]) << k;
      // The key is the one that sets a row apart from the next row down, so the last row has "-".
      EXPECT_EQ(table[k].aheadBy, c.aheadBy[k]) << k;
      // Places are listed by id, not by row. In the second case the last row is robot 1, so
      // places[0] applies: 3, as the two robots sharing first place use up place 2.
      EXPECT_EQ(table[k].place, c.places[table[k].id - 1]) << "id " << table[k].id;
    }
  }
}

TEST(Draws, KeysThatTellRobotsApartAreNoDraw) {
  // Fields not set below keep the same defaults in both, so health alone can tell them apart.
  Standing a, b;
  a.id = 1;
  b.id = 2;
  a.alive = b.alive = true;
  a.health = b.health = 40;
  EXPECT_TRUE(sharePlace(a, b));
  // Half a point of health is enough to end the draw; health is not rounded before it is compared.
  b.health = 39.5;
  EXPECT_FALSE(sharePlace(a, b));
  EXPECT_STREQ(decidingKey(a, b), "health");
}

// The same through a world: two robots that sit still on the field both
// place first.
TEST_F(WorldTest, TwoIdenticalSurvivorsShareFirstPlace) {
  // Created first, this robot has the lower id, which is all that puts it in the first row of a
  // draw.
  const RobotId a = newRobot("a");
  const RobotId b = newRobot("b");
  place(a, {100, 100});
  place(b, {900, 900});
  ticks(25);
  const std::vector<Standing> table = world.standings();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "a");
  EXPECT_EQ(table[1].name, "b");
  EXPECT_EQ(table[0].place, 1);
  EXPECT_EQ(table[1].place, 1);
  EXPECT_EQ(table[0].aheadBy, "draw");
  EXPECT_EQ(table[0].health, table[1].health);
}

}  // namespace

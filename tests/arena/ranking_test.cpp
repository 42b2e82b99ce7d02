// The ranking rule key by key, the deciding key shown with each standing, and
// which link closings count as a robot's destruction.
#include <gtest/gtest.h>

#include "arena/world/ranking_rule.h"
#include "arena/world/standings.h"
#include "world_fixture.h"

namespace {

// The arguments follow the order id, alive, kills, health, time survived; fields not named here
// keep their defaults.
Standing standing(RobotId id, bool alive, int32_t kills, double health, double survived) {
  Standing s;
  s.id = id;
  s.alive = alive;
  s.kills = kills;
  s.health = health;
  s.timeSurvived = survived;
  return s;
}

struct PairCase {
  const char* what;
  Standing above;
  Standing below;
  const char* key;
};

// The lower-ranked side is often given better values in keys that must not count yet, so a rule
// that tries the keys in another order fails. In the first case robot 1 has 9 kills, a time of 99
// and the lower id, and still ranks below robot 2, which is alive.
TEST(RankingRule, EachKeyDecidesInItsTurn) {
  const PairCase cases[] = {
      {"alive beats more kills and time", standing(2, true, 0, 5, 1), standing(1, false, 9, 0, 99),
       "alive"},
      {"of the destroyed, longer survival beats kills", standing(2, false, 0, 0, 30),
       standing(1, false, 5, 0, 10), "survived"},
      {"survivors' time does not count", standing(2, true, 3, 10, 1), standing(1, true, 1, 90, 50),
       "kills"},
      {"equal kills: more health", standing(2, true, 1, 60, 5), standing(1, true, 1, 20, 5),
       "health"},
      {"all equal: a draw, the lower id listed first", standing(1, true, 1, 50, 5),
       standing(2, true, 1, 50, 9), "draw"},
      {"destroyed at the same time: kills", standing(3, false, 2, 0, 10),
       standing(1, false, 1, 0, 10), "kills"},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ranksAbove(c.above, c.below));
    // Checking both directions shows that the order is strict, even in the draw, where the lower
    // id settles the place but the key still reads "draw". The deciding key, in contrast, must not
    // depend on the argument order.
    EXPECT_FALSE(ranksAbove(c.below, c.above));
    EXPECT_STREQ(decidingKey(c.above, c.below), c.key);
    EXPECT_STREQ(decidingKey(c.below, c.above), c.key);
  }
  // A standing does not rank above its equal; a comparison used for sorting must answer false
  // here.
  EXPECT_FALSE(ranksAbove(standing(1, true, 0, 1, 1), standing(1, true, 0, 1, 1)));
}

// The rows are already in their final order, so place i must hold id i + 1. Robots 1 and 2 differ
// only in health (50 to 20), 2 and 3 in being alive, and 3 and 4 in their end tick (200 to 100).
// The last has nobody below it and gets "-".
TEST(RankingRule, StandingsNameTheKeyThatPlacedEachAboveTheNext) {
  std::vector<Robot> robots(4);
  const struct {
    bool alive;
    int32_t kills;
    double health;
    int64_t endTick;
  } rows[] = {{true, 1, 50, 0}, {true, 1, 20, 0}, {false, 2, 0, 200}, {false, 2, 0, 100}};
  for (size_t i = 0; i < robots.size(); ++i) {
    robots[i].id = static_cast<RobotId>(i + 1);
    robots[i].entered = true;
    robots[i].phase = rows[i].alive ? RobotPhase::InSimulation : RobotPhase::Destroyed;
    robots[i].kills = rows[i].kills;
    robots[i].health = rows[i].health;
    robots[i].endTick = rows[i].endTick;
  }
  const std::vector<Standing> table = rankStandings(robots, 300, 50);
  ASSERT_EQ(table.size(), 4u);
  const char* keys[] = {"health", "alive", "survived", "-"};
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, static_cast<RobotId>(i + 1));
    EXPECT_EQ(table[i].aheadBy, keys[i]) << i;
  }
}

TEST(RankingRule, TextListsTheKeysInOrder) {
  const std::string text = rankingRuleText();
  size_t at = 0;
  for (const char* key :
       {"1. alive:", "2. survived:", "3. kills:", "4. health:", "equal on all of these: a draw"}) {
    // Each search starts where the previous key was found, so a key listed too early is not found
    // and the test fails.
    size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << text;
    at = found;
  }
}

// Only a robot on the field of a match still going is destroyed by its link
// closing.
class LinkClosingTest : public WorldTest {
 protected:
  // This takes the events out of the world, so each call counts only the destructions since the
  // call before.
  int destroyedEvents() {
    int count = 0;
    for (const WorldEvent& e : world.takeEvents()) {
      count += e.kind == WorldEventKind::RobotDestroyed ? 1 : 0;
    }
    return count;
  }
};

TEST_F(LinkClosingTest, OnlyARobotOnTheFieldOfAMatchGoingOnIsDestroyed) {
  const RobotId builder = newRobot("builder");
  const RobotId a = newRobot("a");
  const RobotId b = newRobot("b");
  const RobotId c = newRobot("c");
  place(a, {100, 100});
  place(b, {300, 100});
  place(c, {500, 100});
  // Discards whatever the setup produced, so the counts below start from zero.
  destroyedEvents();

  world.disconnectRobot(builder);  // never entered
  EXPECT_EQ(destroyedEvents(), 0);
  world.disconnectRobot(a);  // on the field, match going on
  EXPECT_EQ(destroyedEvents(), 1);
  // Closing b still counts as a destruction because the match was going on at that moment; it is
  // this loss that ends the match.
  world.disconnectRobot(b);  // c is the last one: the match is over
  EXPECT_EQ(destroyedEvents(), 1);
  ASSERT_TRUE(world.matchClock().over);
  // The same call that destroyed a and b must leave c untouched, because the match is already
  // over.
  world.disconnectRobot(c);  // the winner's client stopped after the end
  EXPECT_EQ(destroyedEvents(), 0);

  const std::vector<Standing> table = world.standings();
  // Three and not four: the builder never entered and so has no standing.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "c");
  EXPECT_TRUE(table[0].alive);
}

}  // namespace

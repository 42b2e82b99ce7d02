// Which robot records the world keeps: a robot whose link closed leaves the
// world's tables unless the match's standings name it, so a stream of links
// that connect, create a robot and go leaves nothing behind, while the
// standings, kill credits and sensing of the robots that stay are unchanged,
// and a newer robot that takes a freed record's handle changes no order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

class RobotRecordsTest : public WorldTest {};

TEST_F(RobotRecordsTest, LinksThatComeAndGoLeaveNoRecords) {
  const ConnectionId stays = newRobot("stays");
  for (int i = 0; i < 5000; ++i) {
    const ConnectionId link = newRobot("churn");
    if (i % 2 == 0) expectOk(world.removeRobot(link));
    world.closeRobotLink(link);
  }
  // Links without a robot come and go too.
  for (int i = 0; i < 1000; ++i) world.closeRobotLink(world.openRobotLink());
  ASSERT_EQ(world.robots().size(), 1u);
  EXPECT_EQ(world.robots().front().name, "stays");
  // Ids stay unique for the run: the next robot does not reuse a freed one.
  const ConnectionId late = newRobot("late");
  EXPECT_GT(idOf(late), 5001);
  EXPECT_EQ(robot(stays).name, "stays");
}

TEST_F(RobotRecordsTest, AClosedLinkAnswersAsIfItHadNeverBeenOpen) {
  const ConnectionId link = newRobot();
  world.closeRobotLink(link);
  EXPECT_EQ(world.getHealth(link).error, errors::kNoRobot);
  EXPECT_EQ(world.createRobot(link).error, errors::kNoRobot);
  EXPECT_EQ(world.robotOf(link), nullptr);
}

TEST_F(RobotRecordsTest, LinksCloseInAnyOrderAndTheOthersKeepTheirRobots) {
  std::vector<ConnectionId> links;
  for (int i = 0; i < 8; ++i) links.push_back(newRobot("bot" + std::to_string(i)));
  for (size_t closing : {3u, 0u, 7u, 5u}) world.closeRobotLink(links[closing]);
  world.closeRobotLink(links[3]);  // again: nothing left to close
  world.closeRobotLink(12345);     // never opened
  for (size_t i : {1u, 2u, 4u, 6u}) {
    ASSERT_NE(world.robotOf(links[i]), nullptr) << i;
    EXPECT_EQ(robot(links[i]).name, "bot" + std::to_string(i));
  }
  for (size_t i : {0u, 3u, 5u, 7u}) EXPECT_EQ(world.robotOf(links[i]), nullptr) << i;
  const ConnectionId late = world.openRobotLink();
  EXPECT_GT(late, links.back());
  EXPECT_TRUE(world.createRobot(late).ok());
  EXPECT_EQ(world.createRobot(links[2]).error, errors::kAlreadyCreated);
}

TEST_F(RobotRecordsTest, ARemovedRobotAnswersItsLinkUntilTheLinkCloses) {
  const ConnectionId link = newRobot();
  const RobotId id = idOf(link);
  expectOk(world.removeRobot(link));
  EXPECT_EQ(world.getMoney(link).value, 1000);
  EXPECT_EQ(world.getHealth(link).error, errors::kDestroyed);
  ASSERT_NE(world.findRobot(id), nullptr);
  world.closeRobotLink(link);
  EXPECT_EQ(world.findRobot(id), nullptr);
}

TEST_F(RobotRecordsTest, RobotsThatEnteredStayForTheStandings) {
  const ConnectionId a = newRobot("a");
  const ConnectionId b = newRobot("b");
  const ConnectionId c = newRobot("c");
  place(a, {100, 100});
  place(b, {500, 500});
  place(c, {900, 900});
  const RobotId aId = idOf(a);
  ticks(50);
  world.closeRobotLink(a);
  ticks(50);
  ASSERT_NE(world.findRobot(aId), nullptr);
  world.closeRobotLink(b);  // one robot left: the match is over
  ASSERT_TRUE(world.matchClock().over);
  const std::vector<Standing> table = world.standings();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "c");
  EXPECT_EQ(table[1].name, "b");
  EXPECT_EQ(table[2].name, "a");
  EXPECT_DOUBLE_EQ(table[2].timeSurvived, 1.0);

  // After the end a robot that enters and leaves is not in the standings, so
  // its record goes.
  const ConnectionId late = newRobot("late");
  const RobotId lateId = idOf(late);
  ASSERT_TRUE(world.enterSimulation(late).ok());
  world.closeRobotLink(late);
  EXPECT_EQ(world.findRobot(lateId), nullptr);
  EXPECT_EQ(world.standings().size(), 3u);
}

TEST_F(RobotRecordsTest, SensingAndPushingIgnoreFreedSlots) {
  // Robots after a freed record move down an index; the grid, which holds
  // their handles, must still find them.
  const ConnectionId early = newRobot("early");
  const ConnectionId eye = newRobot("eye");
  const ConnectionId target = newRobot("target");
  expectOk(world.purchaseSensor(eye, {300, kPi / 2, 1}));
  place(eye, {500, 500}, 0.0);
  place(target, {600, 500});
  world.closeRobotLink(early);
  const Result<std::vector<RobotSighting>> seen = world.getSensedRobots(eye);
  ASSERT_TRUE(seen.ok()) << seen.error;
  ASSERT_EQ(seen.value.size(), 1u);
  EXPECT_EQ(seen.value[0].id, idOf(target));
  EXPECT_EQ(seen.value[0].x, 600.0);

  // Two robots placed on one spot are still pushed apart.
  const ConnectionId p = newRobot("p");
  const ConnectionId q = newRobot("q");
  place(p, {200, 200});
  place(q, {205, 200});
  ticks(30);
  EXPECT_GE(robot(q).position.x - robot(p).position.x, 19.9);
}

// The robots of a pile push one another in the order of their ids, and a
// sensor lists them in id order: the same whether or not released records
// left their handles to the newer robots (the newest taking the lowest).
TEST_F(RobotRecordsTest, ReusedHandlesKeepTheOrderOfIds) {
  std::vector<ConnectionId> gone;
  for (int i = 0; i < 6; ++i) gone.push_back(newRobot("gone"));
  for (const ConnectionId link : gone) world.closeRobotLink(link);
  World fresh(defaultConfig());
  const Vec2 spots[] = {{500, 500}, {560, 500}, {562, 503}, {565, 498}, {561, 501}, {563, 500}};
  const auto fill = [&spots](World& w) {
    std::vector<ConnectionId> links;
    for (const Vec2 spot : spots) {
      const ConnectionId link = w.openRobotLink();
      const Result<RobotId> id = w.createRobot(link);
      EXPECT_TRUE(id.ok()) << id.error;
      if (links.empty()) {
        EXPECT_TRUE(w.purchaseSensor(link, {300, kPi / 2, 1}).ok());
      }
      EXPECT_TRUE(w.placeRobot(id.value, spot, 0.0));
      links.push_back(link);
    }
    return links;
  };
  const std::vector<ConnectionId> churned = fill(world);
  const std::vector<ConnectionId> plain = fill(fresh);
  // The order a sensor reports, as places in the pile.
  const auto sensedOrder = [](World& w, const std::vector<ConnectionId>& links) {
    std::vector<size_t> order;
    for (const RobotSighting& seen : w.getSensedRobots(links[0]).value) {
      for (size_t i = 0; i < links.size(); ++i) {
        if (w.robotOf(links[i])->id == seen.id) order.push_back(i);
      }
    }
    return order;
  };
  const std::vector<size_t> inIdOrder = {1, 2, 3, 4, 5};
  for (int tick = 0; tick < 20; ++tick) {
    world.tick();
    fresh.tick();
    for (size_t i = 0; i < churned.size(); ++i) {
      const Vec2 a = world.robotOf(churned[i])->position;
      const Vec2 b = fresh.robotOf(plain[i])->position;
      ASSERT_EQ(a.x, b.x) << "robot " << i << " tick " << tick;
      ASSERT_EQ(a.y, b.y) << "robot " << i << " tick " << tick;
    }
    ASSERT_EQ(sensedOrder(world, churned), inIdOrder) << "tick " << tick;
    ASSERT_EQ(sensedOrder(fresh, plain), inIdOrder) << "tick " << tick;
  }
}

}  // namespace

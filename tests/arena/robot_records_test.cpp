// Which robot records the world keeps: a robot whose link closed leaves the
// world's tables unless the match's standings name it, so a stream of links
// that connect, create a robot and go leaves nothing behind, while the
// standings, kill credits and sensing of the robots that stay are unchanged,
// and a newer robot that takes a freed record's handle changes no order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arena/server/robot_links.h"
#include "world_fixture.h"

namespace {

class RobotRecordsTest : public WorldTest {};

TEST_F(RobotRecordsTest, LinksThatComeAndGoLeaveNoRecords) {
  const RobotId stays = newRobot("stays");
  for (int i = 0; i < 5000; ++i) {
    const RobotId link = newRobot("churn");
    if (i % 2 == 0) expectOk(world.removeRobot(link));
    world.disconnectRobot(link);
  }
  // Links without a robot come and go too, and leave no entry.
  RobotLinks links(world);
  for (int i = 0; i < 1000; ++i) links.close(links.open());
  for (int i = 0; i < 1000; ++i) {
    const ConnectionId link = links.open();
    ASSERT_TRUE(links.createRobot(link).ok());
    links.close(link);
  }
  ASSERT_EQ(world.robots().size(), 1u);
  EXPECT_EQ(world.robots().front().name, "stays");
  // Ids stay unique for the run: the next robot does not reuse a freed one.
  const RobotId late = newRobot("late");
  EXPECT_GT(late, 5001);
  EXPECT_EQ(robot(stays).name, "stays");
}

TEST_F(RobotRecordsTest, AClosedLinkAnswersAsIfItHadNeverBeenOpen) {
  RobotLinks links(world);
  const ConnectionId link = links.open();
  ASSERT_TRUE(links.createRobot(link).ok());
  const RobotId id = links.robotOf(link);
  links.close(link);
  EXPECT_FALSE(links.isOpen(link));
  EXPECT_EQ(links.robotOf(link), 0);
  EXPECT_EQ(world.getHealth(links.robotOf(link)).error, errors::kNoRobot);
  EXPECT_EQ(links.createRobot(link).error, errors::kNoRobot);
  EXPECT_EQ(links.recordOf(link), nullptr);
  EXPECT_EQ(world.findRobot(id), nullptr);  // it never entered: its record went
}

TEST_F(RobotRecordsTest, LinksCloseInAnyOrderAndTheOthersKeepTheirRobots) {
  RobotLinks registry(world);
  std::vector<ConnectionId> links;
  for (int i = 0; i < 8; ++i) {
    links.push_back(registry.open());
    ASSERT_TRUE(registry.createRobot(links.back()).ok());
    expectOk(world.setName(registry.robotOf(links.back()), "bot" + std::to_string(i)));
  }
  for (size_t closing : {3u, 0u, 7u, 5u}) registry.close(links[closing]);
  registry.close(links[3]);  // again: nothing left to close
  registry.close(12345);     // never opened
  for (size_t i : {1u, 2u, 4u, 6u}) {
    ASSERT_NE(registry.recordOf(links[i]), nullptr) << i;
    EXPECT_EQ(registry.recordOf(links[i])->name, "bot" + std::to_string(i));
  }
  for (size_t i : {0u, 3u, 5u, 7u}) EXPECT_EQ(registry.recordOf(links[i]), nullptr) << i;
  const ConnectionId late = registry.open();
  EXPECT_GT(late, links.back());
  EXPECT_TRUE(registry.createRobot(late).ok());
  EXPECT_EQ(registry.createRobot(links[2]).error, errors::kAlreadyCreated);
}

TEST_F(RobotRecordsTest, ARemovedRobotAnswersItsLinkUntilTheLinkCloses) {
  const RobotId link = newRobot();
  const RobotId id = link;
  expectOk(world.removeRobot(link));
  EXPECT_EQ(world.getMoney(link).value, 1000);
  EXPECT_EQ(world.getHealth(link).error, errors::kDestroyed);
  ASSERT_NE(world.findRobot(id), nullptr);
  world.disconnectRobot(link);
  EXPECT_EQ(world.findRobot(id), nullptr);
}

TEST_F(RobotRecordsTest, RobotsThatEnteredStayForTheStandings) {
  const RobotId a = newRobot("a");
  const RobotId b = newRobot("b");
  const RobotId c = newRobot("c");
  place(a, {100, 100});
  place(b, {500, 500});
  place(c, {900, 900});
  const RobotId aId = a;
  ticks(50);
  world.disconnectRobot(a);
  ticks(50);
  ASSERT_NE(world.findRobot(aId), nullptr);
  world.disconnectRobot(b);  // one robot left: the match is over
  ASSERT_TRUE(world.matchClock().over);
  const std::vector<Standing> table = world.standings();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "c");
  EXPECT_EQ(table[1].name, "b");
  EXPECT_EQ(table[2].name, "a");
  EXPECT_DOUBLE_EQ(table[2].timeSurvived, 1.0);

  // After the end a robot that enters and leaves is not in the standings, so
  // its record goes.
  const RobotId late = newRobot("late");
  const RobotId lateId = late;
  ASSERT_TRUE(world.enterSimulation(late).ok());
  world.disconnectRobot(late);
  EXPECT_EQ(world.findRobot(lateId), nullptr);
  EXPECT_EQ(world.standings().size(), 3u);
}

TEST_F(RobotRecordsTest, SensingAndPushingIgnoreFreedSlots) {
  // Robots after a freed record move down an index; the grid, which holds
  // their handles, must still find them.
  const RobotId early = newRobot("early");
  const RobotId eye = newRobot("eye");
  const RobotId target = newRobot("target");
  expectOk(world.purchaseSensor(eye, {300, kPi / 2, 1}));
  place(eye, {500, 500}, 0.0);
  place(target, {600, 500});
  world.disconnectRobot(early);
  const Result<std::vector<RobotSighting>> seen = world.getSensedRobots(eye);
  ASSERT_TRUE(seen.ok()) << seen.error;
  ASSERT_EQ(seen.value.size(), 1u);
  EXPECT_EQ(seen.value[0].id, target);
  EXPECT_EQ(seen.value[0].x, 600.0);

  // Two robots placed on one spot are still pushed apart.
  const RobotId p = newRobot("p");
  const RobotId q = newRobot("q");
  place(p, {200, 200});
  place(q, {205, 200});
  ticks(30);
  EXPECT_GE(robot(q).position.x - robot(p).position.x, 19.9);
}

// The robots of a pile push one another in the order of their ids, and a
// sensor lists them in id order: the same whether or not released records
// left their handles to the newer robots (the newest taking the lowest).
TEST_F(RobotRecordsTest, ReusedHandlesKeepTheOrderOfIds) {
  std::vector<RobotId> gone;
  for (int i = 0; i < 6; ++i) gone.push_back(newRobot("gone"));
  for (const RobotId link : gone) world.disconnectRobot(link);
  World fresh(defaultConfig());
  const Vec2 spots[] = {{500, 500}, {560, 500}, {562, 503}, {565, 498}, {561, 501}, {563, 500}};
  const auto fill = [&spots](World& w) {
    std::vector<RobotId> links;
    for (const Vec2 spot : spots) {
      const Result<RobotId> id = w.createRobot();
      const RobotId link = id.value;
      EXPECT_TRUE(id.ok()) << id.error;
      if (links.empty()) {
        EXPECT_TRUE(w.purchaseSensor(link, {300, kPi / 2, 1}).ok());
      }
      EXPECT_TRUE(w.placeRobot(id.value, spot, 0.0));
      links.push_back(link);
    }
    return links;
  };
  const std::vector<RobotId> churned = fill(world);
  const std::vector<RobotId> plain = fill(fresh);
  // The order a sensor reports, as places in the pile.
  const auto sensedOrder = [](World& w, const std::vector<RobotId>& links) {
    std::vector<size_t> order;
    for (const RobotSighting& seen : w.getSensedRobots(links[0]).value) {
      for (size_t i = 0; i < links.size(); ++i) {
        if (links[i] == seen.id) order.push_back(i);
      }
    }
    return order;
  };
  const std::vector<size_t> inIdOrder = {1, 2, 3, 4, 5};
  for (int tick = 0; tick < 20; ++tick) {
    world.tick();
    fresh.tick();
    for (size_t i = 0; i < churned.size(); ++i) {
      const Vec2 a = world.findRobot(churned[i])->position;
      const Vec2 b = fresh.findRobot(plain[i])->position;
      ASSERT_EQ(a.x, b.x) << "robot " << i << " tick " << tick;
      ASSERT_EQ(a.y, b.y) << "robot " << i << " tick " << tick;
    }
    ASSERT_EQ(sensedOrder(world, churned), inIdOrder) << "tick " << tick;
    ASSERT_EQ(sensedOrder(fresh, plain), inIdOrder) << "tick " << tick;
  }
}

}  // namespace

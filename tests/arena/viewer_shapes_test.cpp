// Graphics shapes on their way to the viewer's pages and recording: the
// board cache turns the world's boards into changes, and applying every
// change in turn must always rebuild exactly the shapes a full snapshot
// lists. A step that changes no shape sends nothing, and a change costs what
// it touches, not what is on the boards.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arena/viewer/board_cache.h"
#include "arena/viewer/shape_replica.h"
#include "arena/viewer/snapshot.h"
#include "arena/world/world.h"

namespace {

using nlohmann::json;

Shape circle(ShapeId id, double x, double y = 100.0) {
  Shape s;
  s.id = id;
  s.x = x;
  s.y = y;
  s.radius = 4;
  return s;
}

class ShapeChangesTest : public ::testing::Test {
 protected:
  // Brings the cache and the replica up to the world; true when there were
  // changes to send.
  bool publish() {
    const std::string changes = cache.update(world);
    if (!changes.empty()) {
      EXPECT_TRUE(replica.apply(json::parse(changes)));
    }
    return !changes.empty();
  }

  void expectReplicaMatchesWorld(const std::string& step) {
    const json expected = buildSnapshot(world)["shapes"];
    EXPECT_EQ(replica.shapes(), expected) << step;
    // A page that joins now gets the same from the full state.
    ShapeReplica late;
    ASSERT_TRUE(late.apply(json::parse(*cache.fullState()))) << step;
    EXPECT_EQ(late.shapes(), expected) << step;
  }

  World world;
  BoardCache cache;
  ShapeReplica replica;
};

TEST_F(ShapeChangesTest, EveryStepRebuildsExactlyTheWorldsShapes) {
  const GraphicsLinkId a = world.openGraphicsLink();
  GraphicsLinkId b = 0;
  struct Step {
    const char* what;
    std::function<void()> run;
    bool sends;  // whether anything changed for a reader
  };
  const std::vector<Step> steps = {
      {"nothing yet", [] {}, true},  // the first look lists the (empty) board
      {"nothing", [] {}, false},
      {"draw three",
       [&] {
         for (ShapeId id : {1, 2, 3}) world.drawShape(a, circle(id, id * 10.0));
       },
       true},
      {"draw them again as they are",
       [&] {
         for (ShapeId id : {1, 2, 3}) world.drawShape(a, circle(id, id * 10.0));
       },
       false},
      {"move one", [&] { world.drawShape(a, circle(2, 55.0)); }, true},
      {"remove one", [&] { world.removeShape(a, 1); }, true},
      {"remove an unknown id", [&] { world.removeShape(a, 99); }, false},
      {"add and remove between looks",
       [&] {
         world.drawShape(a, circle(7, 1.0));
         world.removeShape(a, 7);
       },
       false},
      {"move there and back between looks",
       [&] {
         world.drawShape(a, circle(3, 1.0));
         world.drawShape(a, circle(3, 30.0));
       },
       true},
      {"a second board",
       [&] {
         b = world.openGraphicsLink();
         world.drawShape(b, circle(1, 500.0));
       },
       true},
      {"more changes than the board remembers",
       [&] {
         for (int round = 0; round < 3; ++round) {
           for (ShapeId id = 10; id < 200; ++id) world.drawShape(a, circle(id, round + id * 0.5));
         }
       },
       true},
      {"close the first board", [&] { world.closeGraphicsLink(a); }, true},
      {"change the second and open a third",
       [&] {
         world.drawShape(b, circle(1, 501.0));
         world.drawShape(world.openGraphicsLink(), circle(4, 4.0));
       },
       true},
  };
  for (const Step& step : steps) {
    step.run();
    EXPECT_EQ(publish(), step.sends) << step.what;
    expectReplicaMatchesWorld(step.what);
  }
}

TEST_F(ShapeChangesTest, UnchangedShapesCostNothingAndAChangeCostsWhatItTouches) {
  // 20 boards of 2,000 shapes each (the benchmark has 10,000 each).
  std::vector<GraphicsLinkId> links;
  for (int board = 0; board < 20; ++board) {
    links.push_back(world.openGraphicsLink());
    for (ShapeId id = 0; id < 2000; ++id) {
      ASSERT_TRUE(world.drawShape(links.back(), circle(id, id % 1000, id / 10.0)));
    }
  }
  // So many new shapes reach the pages over a few updates, each with its
  // share, so that no single one holds up the world.
  int updates = 0;
  while (publish()) {
    ASSERT_LE(cache.shapeCount(), (updates + 1) * (BoardCache::kShapesPerUpdate + 2000));
    ASSERT_LT(++updates, 100);
  }
  EXPECT_GT(updates, 1);
  EXPECT_EQ(cache.shapeCount(), 40000u);
  expectReplicaMatchesWorld("every board brought up");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(publish());

  world.drawShape(links[7], circle(5, 1.0, 2.0));
  world.removeShape(links[12], 6);
  const std::string changes = cache.update(world);
  EXPECT_LT(changes.size(), 400u) << changes;
  ASSERT_TRUE(replica.apply(json::parse(changes)));
  const json shapes = replica.shapes();
  ASSERT_EQ(shapes.size(), 39999u);
  // Board links[7] starts at 7 * 2,000; shape 5 is its sixth.
  EXPECT_EQ(shapes[7 * 2000 + 5]["x"], 1.0);
}

// The viewer writes each shape's text straight out; it must be exactly the
// text of the shape's JSON, whatever the kind and the numbers.
TEST(ShapeTextTest, IsExactlyTheTextOfTheShapesJson) {
  auto shape = [](ShapeKind kind, double x, double a, double b, double c) {
    Shape s;
    s.kind = kind;
    s.id = -3;
    s.x = x;
    s.y = -x;
    s.radius = s.width = s.x2 = a;
    s.height = s.y2 = b;
    s.rotation = c;
    s.style = {0, 1, 128, 255, 7};
    return s;
  };
  const std::vector<Shape> shapes = {
      Shape{},
      shape(ShapeKind::Circle, 10.5, 4, 0, 0),
      shape(ShapeKind::Rectangle, 0.004, 12.345, 1e-9, 3.14159265),
      shape(ShapeKind::Line, -0.0, 1e21, -2.5e-5, 0),
      shape(ShapeKind::Rectangle, 1e300, -1e300, 123456789.125, -7.77777),
      shape(ShapeKind::Line, 100000, 0.1, 1e15, 0),
      shape(ShapeKind::Circle, std::nan(""), INFINITY, 0, 0),
  };
  for (const Shape& s : shapes) {
    for (GraphicsLinkId link : {0u, 7u, 4294967295u}) {
      EXPECT_EQ(shapeText(link, s), toJsonLine(shapeJson(link, s)));
    }
  }
}

// A recording line is the snapshot's line with the changes spliced in.
TEST(RecordingLineTest, TakesTheChangesAsItsLastField) {
  const std::string changes = R"({"full":true,"boards":[{"link":1,"reset":true,"set":[]}]})";
  const struct {
    std::string snapshot;
    std::string changes;
    std::string line;
  } cases[] = {
      {R"({"tick":1})", changes, R"({"tick":1,"shapeChanges":)" + changes + "}"},
      {"{}", changes, R"({"shapeChanges":)" + changes + "}"},
      {R"({"tick":1})", "", R"({"tick":1})"},
      {"", changes, ""},  // not an object: left as it is
  };
  for (const auto& c : cases) {
    const std::string line = withShapeChanges(c.snapshot, c.changes);
    EXPECT_EQ(line, c.line) << c.snapshot;
    if (!line.empty()) {
      EXPECT_TRUE(json::accept(line)) << line;
    }
  }
}

TEST(ShapeReplicaTest, HoldsExactlyTheListInItsOrder) {
  ShapeReplica replica;
  ASSERT_TRUE(replica.apply(json::parse(R"({"full":true,"boards":[
      {"link":2,"reset":true,"set":[{"id":1,"x":1},{"id":-1,"x":2}]},
      {"link":5,"reset":true,"set":[{"id":0,"x":3}]}]})")));
  const json held = json::parse(R"([{"id":-1,"x":2},{"id":1,"x":1},{"id":0,"x":3}])");
  EXPECT_TRUE(replica.holdsExactly(held));
  EXPECT_EQ(replica.shapes(), held);
  const struct {
    const char* list;
    const char* why;
  } others[] = {
      {R"([{"id":1,"x":1},{"id":-1,"x":2},{"id":0,"x":3}])", "another order"},
      {R"([{"id":-1,"x":2},{"id":1,"x":1}])", "one missing"},
      {R"([{"id":-1,"x":2},{"id":1,"x":1},{"id":0,"x":3},{"id":4}])", "one more"},
      {R"([{"id":-1,"x":2},{"id":1,"x":1},{"id":0,"x":4}])", "one changed"},
      {R"({"id":-1})", "not a list"},
  };
  for (const auto& other : others) {
    EXPECT_FALSE(replica.holdsExactly(json::parse(other.list))) << other.why;
  }
}

}  // namespace

// The world's helpers: angle arithmetic, the segment test, text cutting, the
// random numbers and the spatial grid, its items ordered by themselves or
// by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "arena/world/geometry.h"
#include "arena/world/random.h"
#include "arena/world/spatial_grid.h"
#include "arena/world/text_limits.h"

namespace {

TEST(Angles, NormaliseAndSignedRanges) {
  const struct {
    double in, normalized, signedValue;
  } cases[] = {
      {0, 0, 0},
      {kPi, kPi, kPi},
      {-kPi, kPi, kPi},
      {3 * kPi / 2, 3 * kPi / 2, -kPi / 2},
      {-0.5, kTwoPi - 0.5, -0.5},
      {kTwoPi, 0, 0},
      {5 * kTwoPi + 1, 1, 1},
      {-1e-18, 0, 0},  // a sliver below zero must not become 2π
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(normalizeAngle(c.in), c.normalized, 1e-9) << c.in;
    EXPECT_NEAR(signedAngle(c.in), c.signedValue, 1e-9) << c.in;
    EXPECT_LT(normalizeAngle(c.in), kTwoPi);
  }
}

TEST(Segment, FirstTouchOfADisc) {
  const struct {
    Vec2 start, delta, centre;
    double t;  // negative: miss
  } cases[] = {
      {{0, 0}, {100, 0}, {50, 0}, 0.4},   {{0, 0}, {100, 0}, {50, 10}, 0.5},  // tangent
      {{0, 0}, {100, 0}, {50, 10.5}, -1},                                     // passes beside
      {{0, 0}, {30, 0}, {50, 0}, -1},                                         // stops short
      {{45, 0}, {100, 0}, {50, 0}, 0},                                        // starts inside
      {{70, 0}, {100, 0}, {50, 0}, -1},  // already past, moving away
      {{0, 0}, {0, 0}, {5, 0}, 0},       // standing still inside
  };
  for (const auto& c : cases) {
    const double t = segmentDiscHit(c.start, c.delta, c.centre, 10);
    if (c.t < 0) {
      EXPECT_LT(t, 0) << c.centre.x << "," << c.centre.y;
    } else {
      EXPECT_NEAR(t, c.t, 1e-12) << c.centre.x << "," << c.centre.y;
    }
  }
}

TEST(TextCut, KeepsWholeCharactersWithinTheLimit) {
  const struct {
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello", 3, "hel"},
      {"a\xC3\xA9z", 2, "a"},  // é would be split
      {"a\xC3\xA9z", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80x", 3, ""},  // a four-byte character
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"ab\x80\x80\x80\x80", 4, "ab\x80\x80"},  // not UTF-8: a plain byte cut
      {std::string("a\0b", 3), 2, std::string("a\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(cutText(c.in, c.limit), c.out) << c.in;
}

TEST(RandomNumbers, AreFixedForASeedAndStayInRange) {
  Random a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const double x = a.uniform(10, 20);
    EXPECT_EQ(x, b.uniform(10, 20));
    differs |= x != c.uniform(10, 20);
    EXPECT_GE(x, 10);
    EXPECT_LT(x, 20);
  }
  EXPECT_TRUE(differs);
  // The stream itself is part of the arena's reproducibility: pin its start.
  Random pinned(0);
  EXPECT_EQ(pinned.next(), 0x99EC5F36CB75F2B4ull);
}

TEST(Grid, BoxQueriesFindEveryItemInTouchedCells) {
  SpatialGrid grid(1000, 1000, 50);
  grid.insert(0, {10, 10});
  grid.insert(1, {120, 130});
  grid.insert(2, {999, 999});
  grid.insert(3, {-5, 2000});  // outside: kept in the nearest cell
  auto query = [&](Vec2 low, Vec2 high) {
    std::set<int32_t> found;
    grid.forEachInBox(low, high, [&](int32_t item, Vec2) { found.insert(item); });
    return found;
  };
  EXPECT_EQ(query({0, 0}, {49, 49}), (std::set<int32_t>{0}));
  EXPECT_EQ(query({100, 100}, {149, 149}), (std::set<int32_t>{1}));
  EXPECT_EQ(query({-100, -100}, {2000, 2000}), (std::set<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(query({0, 990}, {10, 1000}), (std::set<int32_t>{3}));
  grid.move(1, {990, 990});
  EXPECT_EQ(query({100, 100}, {149, 149}), (std::set<int32_t>{}));
  EXPECT_EQ(query({960, 960}, {1000, 1000}), (std::set<int32_t>{1, 2}));
  grid.remove(2);
  grid.remove(2);  // twice is harmless
  EXPECT_EQ(query({960, 960}, {1000, 1000}), (std::set<int32_t>{1}));
  grid.clear();
  EXPECT_TRUE(query({-100, -100}, {2000, 2000}).empty());
}

TEST(Grid, RebuiltContentAndLaterChangesAreFoundTogether) {
  SpatialGrid grid(1000, 1000, 50);
  grid.rebuild({{0, {10, 10}}, {1, {20, 20}}, {2, {500, 500}}, {3, {990, 10}}});
  auto query = [&](Vec2 low, Vec2 high) {
    std::vector<int32_t> found;
    grid.forEachInBox(low, high, [&](int32_t item, Vec2) { found.push_back(item); });
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(query({0, 0}, {49, 49}), (std::vector<int32_t>{0, 1}));
  grid.remove(0);            // from the rebuilt part
  grid.insert(7, {30, 30});  // waits beside it
  grid.move(2, {40, 40});    // leaves its cell
  grid.move(3, {995, 12});   // stays in its cell
  EXPECT_EQ(query({0, 0}, {49, 49}), (std::vector<int32_t>{1, 2, 7}));
  EXPECT_EQ(query({450, 450}, {549, 549}), (std::vector<int32_t>{}));
  EXPECT_EQ(query({950, 0}, {1000, 49}), (std::vector<int32_t>{3}));
  grid.remove(7);
  grid.insert(1, {600, 600});  // inserting a present item moves it
  EXPECT_EQ(query({0, 0}, {49, 49}), (std::vector<int32_t>{2}));
  EXPECT_EQ(query({0, 0}, {1000, 1000}), (std::vector<int32_t>{1, 2, 3}));
  grid.rebuild({{5, {100, 100}}});
  EXPECT_EQ(query({0, 0}, {1000, 1000}), (std::vector<int32_t>{5}));
}

TEST(Grid, EntriesReportTheLatestPosition) {
  SpatialGrid grid(1000, 1000, 50);
  grid.insert(4, {10, 10});
  grid.move(4, {12, 11});  // same cell
  grid.insert(5, {500, 500});
  grid.move(5, {700, 100});  // another cell
  std::vector<std::pair<int32_t, Vec2>> seen;
  grid.forEachInBox({0, 0}, {1000, 1000}, [&](int32_t item, Vec2 p) { seen.push_back({item, p}); });
  ASSERT_EQ(seen.size(), 2u);
  std::sort(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.first < b.first; });
  EXPECT_EQ(seen[0].second.x, 12);
  EXPECT_EQ(seen[0].second.y, 11);
  EXPECT_EQ(seen[1].second.x, 700);
  EXPECT_EQ(seen[1].second.y, 100);
}

TEST(Grid, AHugeFieldKeepsTheCellCountBounded) {
  SpatialGrid grid(1e9, 1e9, 10);
  EXPECT_GE(grid.cellSize(), 1e9 / SpatialGrid::kMaxCellsPerSide);
  grid.insert(0, {5e8, 5e8});
  int found = 0;
  grid.forEachInBox({4e8, 4e8}, {6e8, 6e8}, [&](int32_t, Vec2) { ++found; });
  EXPECT_EQ(found, 1);
}

TEST(Grid, QueriesVisitRowsThenCellsThenAscendingItems) {
  // The push-apart pass depends on this order, whatever the order of the
  // changes that brought the items there.
  SpatialGrid grid(200, 200, 50);
  grid.insert(9, {60, 10});   // row 0, cell 1
  grid.insert(4, {10, 60});   // row 1, cell 0
  grid.insert(7, {20, 20});   // row 0, cell 0
  grid.insert(2, {30, 30});   // row 0, cell 0
  grid.insert(5, {190, 60});  // row 1, cell 3
  grid.move(3, {40, 10});     // a move of an absent item inserts it: row 0, cell 0
  grid.move(9, {70, 20});     // within its cell
  grid.move(2, {110, 70});    // to row 1, cell 2
  std::vector<int32_t> order;
  grid.forEachInBox({0, 0}, {200, 200}, [&](int32_t item, Vec2) { order.push_back(item); });
  EXPECT_EQ(order, (std::vector<int32_t>{3, 7, 9, 4, 2, 5}));
}

TEST(Grid, KeyedItemsVisitInKeyOrderAndKeepTheirKeysWhenMoved) {
  // Robot handles are reused, so a cell lists them by the robot's id.
  SpatialGrid grid(200, 200, 50);
  grid.insert(0, {10, 10}, 30);
  grid.insert(1, {20, 20}, 10);
  grid.insert(2, {30, 30}, 20);
  grid.insert(3, {60, 10}, 5);  // the next cell
  grid.move(0, {40, 40});       // within its cell, still key 30
  grid.move(3, {15, 15});       // into the first cell, still key 5
  const auto order = [&grid] {
    std::vector<int32_t> items;
    grid.forEachInBox({0, 0}, {200, 200}, [&](int32_t item, Vec2) { items.push_back(item); });
    return items;
  };
  EXPECT_EQ(order(), (std::vector<int32_t>{3, 1, 2, 0}));
  grid.remove(1);
  grid.insert(1, {12, 12}, 40);  // a freed item back with a new key
  grid.insert(2, {30, 30}, 1);   // a new key for a present item, same spot
  EXPECT_EQ(order(), (std::vector<int32_t>{2, 3, 0, 1}));
}

// The cell index along one side of a grid of 32-unit cells, edges clamped.
int cellOf(double v, int cells) {
  return std::clamp(static_cast<int>(std::floor(v / 32)), 0, cells - 1);
}

TEST(Grid, RandomChangesAgreeWithAScanOfEveryItem) {
  constexpr int kItems = 40;
  SpatialGrid grid(300, 200, 32);
  std::vector<std::optional<Vec2>> where(kItems);
  Random random(7);
  for (int step = 0; step < 4000; ++step) {
    const int32_t item = static_cast<int32_t>(random.uniform(0, kItems));
    const double action = random.uniform(0, 1);
    // Positions reach past the field's edges, which clamp to the edge cells.
    const Vec2 p{random.uniform(-20, 320), random.uniform(-20, 220)};
    if (action < 0.45) {
      grid.move(item, p);
      where[item] = p;
    } else if (action < 0.7) {
      grid.insert(item, p);
      where[item] = p;
    } else if (action < 0.95) {
      grid.remove(item);
      where[item].reset();
    } else {
      std::vector<std::pair<int32_t, Vec2>> items;
      for (int32_t i = 0; i < kItems; ++i) {
        if (where[i]) items.emplace_back(i, *where[i]);
      }
      grid.rebuild(items);
    }
    const Vec2 low{random.uniform(-50, 300), random.uniform(-50, 200)};
    const Vec2 high{low.x + random.uniform(0, 120), low.y + random.uniform(0, 120)};
    std::map<int32_t, Vec2> seen;
    grid.forEachInBox(low, high,
                      [&](int32_t i, Vec2 at) { EXPECT_TRUE(seen.emplace(i, at).second); });
    // Every item inside the box is found, with its latest position; whatever
    // else is found lies in a touched cell, so within a cell of the box.
    for (int32_t i = 0; i < kItems; ++i) {
      if (!where[i]) {
        EXPECT_EQ(seen.count(i), 0u) << "step " << step;
        continue;
      }
      const Vec2 at = *where[i];
      const bool inside = at.x >= low.x && at.x <= high.x && at.y >= low.y && at.y <= high.y;
      if (inside) {
        EXPECT_EQ(seen.count(i), 1u) << "step " << step;
      }
      auto found = seen.find(i);
      if (found == seen.end()) continue;
      EXPECT_EQ(found->second.x, at.x);
      EXPECT_EQ(found->second.y, at.y);
      EXPECT_TRUE(cellOf(at.x, 10) >= cellOf(low.x, 10) && cellOf(at.x, 10) <= cellOf(high.x, 10));
      EXPECT_TRUE(cellOf(at.y, 7) >= cellOf(low.y, 7) && cellOf(at.y, 7) <= cellOf(high.y, 7));
    }
  }
}

}  // namespace

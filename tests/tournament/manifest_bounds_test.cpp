// A manifest's matches name robots by index into its robot list: the last
// index is a robot, the one after it and any negative one are refused with
// a reason (a report would otherwise read past the list).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "arena/tournament/schedule.h"
#include "arena/tournament/tournament.h"

using nlohmann::json;

namespace {

Tournament threeRobots() {
  Tournament t;
  t.scripts = {"/r/a.js", "/r/b.js", "/r/c.js"};
  t.names = {"a", "b", "c"};
  t.seed = 5;
  t.arenaProgram = "/bin/arena";
  t.outDir = "/out";
  t.schedule = makeSchedule(TournamentFormat::Pairs, 3, 1, 5);
  return t;
}

TEST(TournamentManifest, RobotIndexBoundaries) {
  struct Case {
    const char* what;
    std::vector<int> robots;
    bool accepted;
  };
  const Case cases[] = {
      {"first and last robot", {0, 2}, true},
      {"one past the last", {0, 3}, false},
      {"far past the last", {1, 1000}, false},
      {"one before the first", {-1, 2}, false},
  };
  for (const Case& c : cases) {
    json manifest = manifestJson(threeRobots());
    manifest["matches"].back()["robots"] = c.robots;
    std::string problem;
    std::optional<Tournament> back = tournamentFromManifest(manifest, "/out", problem);
    EXPECT_EQ(back.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      ASSERT_TRUE(back) << c.what << ": " << problem;
      EXPECT_EQ(back->schedule.back().robots, c.robots) << c.what;
    } else {
      EXPECT_EQ(problem, "a match names a robot that the manifest does not list") << c.what;
    }
  }
}

}  // namespace

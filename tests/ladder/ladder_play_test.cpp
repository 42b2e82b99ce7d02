// The ladder played for real: `ladder serve` with local workers on an
// SQLite file, robots submitted with `ladder submit`, matches in the box.
// The README's path (two players, five robots, every pair met, the
// leaderboard equal to the tournament's fit over the same stored matches),
// a failed qualification, and a kill -9 of the server during play.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "arena/tournament/match_record.h"
#include "arena/tournament/ranking.h"
#include "ladder/storage/sqlite_storage.h"
#include "ladder_fixture.h"

using nlohmann::json;

namespace {

// The token printed by `ladder submit --player NAME`.
std::string tokenIn(const std::string& output) {
  size_t at = output.find("lp_");
  return at == std::string::npos ? "" : output.substr(at, 67);
}

}  // namespace

TEST(LadderPlay, TheReadmePathRanksAsTheTournamentFitDoes) {
  LadderProcess ladder(scratchFolder("readme"));
  ASSERT_TRUE(
      ladder.start({"--local-workers", "4", "--time-limit", "8", "--qualification-time-limit", "4",
                    "--bootstrap", "100", "--seed", "11"}))
      << ladder.log();
  // Two players: ada submits three robots, bob two.
  std::string out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--player", "ada",
                       LADDER_SOURCE("examples/hunter.js")},
                      out),
            0)
      << out;
  const std::string ada = tokenIn(out);
  ASSERT_FALSE(ada.empty()) << out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", ada,
                       LADDER_SOURCE("examples/scanner.js")},
                      out),
            0)
      << out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", ada,
                       LADDER_SOURCE("tests/ladder/robots/spinner.js")},
                      out),
            0)
      << out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--player", "bob",
                       LADDER_SOURCE("examples/evader.js")},
                      out),
            0)
      << out;
  const std::string bob = tokenIn(out);
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", bob,
                       LADDER_SOURCE("tests/ladder/robots/sitter.js")},
                      out),
            0)
      << out;
  // The same content again is the same version.
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", bob,
                       LADDER_SOURCE("tests/ladder/robots/sitter.js")},
                      out),
            0);
  EXPECT_NE(out.find("already submitted"), std::string::npos) << out;

  ASSERT_TRUE(ladder.waitFor([&] { return everyPairMet(ladder, 5); }, 90)) << ladder.log();
  ladder.stop();

  // The direct fit: the stored results through the tournament's own code.
  StoredVersions stored;
  {
    ladder::SqliteStorage store(ladder.database());
    stored = qualifiedVersions(store);
    ASSERT_EQ(stored.ids.size(), 5u);
    const std::map<ladder::Id, int>& index = stored.index;
    std::vector<MatchPlaces> places;
    std::set<std::pair<int, int>> orders;
    for (const auto& played : store.playedMatches(0)) {
      MatchRecord record;
      for (const auto& slot : played.slots) {
        SlotResult s;
        s.robot = index.at(slot.versionId);
        s.placed = slot.placed;
        s.place = slot.place;
        record.slots.push_back(s);
      }
      ASSERT_EQ(record.slots.size(), 2u);
      orders.insert({record.slots[0].robot, record.slots[1].robot});
      if (std::any_of(record.slots.begin(), record.slots.end(),
                      [](const SlotResult& s) { return s.placed; })) {
        places.push_back(placesOf(record));
      }
    }
    // Both slot orders of every pair, played or still to play.
    for (const auto& open : store.openMatches()) {
      if (open.kind == ladder::MatchKind::Ladder) {
        orders.insert({index.at(open.versions[0]), index.at(open.versions[1])});
      }
    }
    EXPECT_EQ(orders.size(), 20u);
    RankingSettings settings;
    settings.bootstrapSamples = 100;
    settings.seed = 11;
    Ranking direct = rankRobots(5, places, settings);

    // The ladder's own leaderboard over the same stored matches: a server
    // started again without workers fits them at start.
    ASSERT_TRUE(ladder.start({"--bootstrap", "100", "--seed", "11"})) << ladder.log();
    json board = ladder.getJson("/api/leaderboard");
    ASSERT_EQ(board["fit"]["matchesUsed"].get<int>(), static_cast<int>(places.size()));
    std::vector<std::string> names;
    for (ladder::Id id : stored.ids) names.push_back(stored.robotOf[id]);
    expectLeaderboardIsTheFit(board, direct, names);
  }

  // The pages answer, with the strict policy.
  ladder::HttpAnswer page = ladder.get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.body.find("/robots/hunter"), std::string::npos);
  ladder::HttpAnswer robotPage = ladder.get("/robots/hunter");
  EXPECT_EQ(robotPage.status, 200u);
  EXPECT_NE(robotPage.body.find("<svg id=\"rating-chart\""), std::string::npos);
  json hunter = ladder.getJson("/api/robots/hunter");
  ASSERT_FALSE(hunter["recentMatches"].empty());
  json match = hunter["recentMatches"][0];
  ASSERT_TRUE(match.contains("replay")) << match.dump();
  ladder::HttpAnswer recording = ladder.get(match["recording"].get<std::string>());
  EXPECT_EQ(recording.status, 200u);
  // Kept and served gzip-compressed (the browser unpacks it).
  ASSERT_GE(recording.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(recording.body[0]), 0x1f);
  EXPECT_EQ(ladder.get("/viewer/").status, 200u);
  EXPECT_EQ(ladder.get("/viewer/viewer.js").status, 200u);
}

TEST(LadderPlay, AFailedQualificationShowsItsOutcomeAndNeverPlays) {
  LadderProcess ladder(scratchFolder("qualify"));
  ASSERT_TRUE(ladder.start(
      {"--local-workers", "2", "--time-limit", "5", "--qualification-time-limit", "4"}))
      << ladder.log();
  const std::string token = ladder.addPlayer("carol");
  std::string out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", token,
                       LADDER_SOURCE("tests/ladder/robots/broken.js")},
                      out),
            0)
      << out;
  ASSERT_EQ(runLadder({"submit", "--server", ladder.url(), "--token", token,
                       LADDER_SOURCE("examples/hunter.js")},
                      out),
            0)
      << out;
  ASSERT_TRUE(ladder.waitFor(
      [&] {
        json broken = ladder.getJson("/api/robots/broken");
        json hunter = ladder.getJson("/api/robots/hunter");
        return broken["versions"][0]["state"] == "failed" &&
               hunter["versions"][0]["state"] == "qualified";
      },
      // Bounded, with room for a sanitizer build on a loaded machine.
      90))
      << ladder.log();
  json broken = ladder.getJson("/api/robots/broken");
  json version = broken["versions"][0];
  EXPECT_EQ(version["failureOutcome"], "script-error");
  EXPECT_NE(version["failureLine"].get<std::string>().find("broken on purpose"), std::string::npos)
      << version.dump();
  // Shown to its author on the robot's page, and its qualification match
  // names how its client ended.
  ladder::HttpAnswer page = ladder.get("/robots/broken");
  EXPECT_NE(page.body.find("failed: script-error"), std::string::npos);
  EXPECT_NE(page.body.find("broken on purpose"), std::string::npos);
  json recent = broken["recentMatches"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["kind"], "qualification");
  EXPECT_EQ(recent[0]["slots"][0]["outcome"], "script-error");
  // Never on the leaderboard (refitted soon after the verdicts).
  EXPECT_TRUE(ladder.waitFor(
      [&] {
        return robotsOf(ladder.getJson("/api/leaderboard")) == std::vector<std::string>{"hunter"};
      },
      30))
      << ladder.getJson("/api/leaderboard").dump();
}

TEST(LadderPlay, KillNineLosesNoAcceptedResultAndPlayResumes) {
  LadderProcess ladder(scratchFolder("kill"));
  const std::vector<std::string> options{
      "--local-workers", "3", "--time-limit", "15", "--qualification-time-limit", "4",
      "--lease-seconds", "3"};
  ASSERT_TRUE(ladder.start(options)) << ladder.log();
  const std::string token = ladder.addPlayer("dave");
  for (const char* robot : {"examples/hunter.js", "examples/evader.js", "examples/scanner.js"}) {
    std::string out;
    ASSERT_EQ(
        runLadder({"submit", "--server", ladder.url(), "--token", token, LADDER_SOURCE(robot)},
                  out),
        0)
        << out;
  }
  auto played = [&] {
    std::set<int64_t> ids;
    const json list = ladder.getJson("/api/matches?limit=100000");
    for (const json& m : list.value("matches", json::array())) ids.insert(m["id"].get<int64_t>());
    return ids;
  };
  ASSERT_TRUE(ladder.waitFor([&] { return played().size() >= 4; }, 60)) << ladder.log();
  // Every match the server said it accepted, the moment before the kill.
  const std::set<int64_t> before = played();
  ladder.killNow();

  ASSERT_TRUE(ladder.start(options)) << ladder.log();
  std::set<int64_t> after = played();
  for (int64_t id : before) EXPECT_TRUE(after.count(id)) << "match " << id << " lost";
  // Matches leased when the server died come back after their lease, and
  // play goes on.
  ASSERT_TRUE(ladder.waitFor([&] { return played().size() >= before.size() + 3; }, 60))
      << ladder.log();
  json status = ladder.getJson("/api/status");
  EXPECT_EQ(status["failed"].get<int>(), 0) << status.dump();
}

// The ladder with melee matches (`ladder serve --format melee`): played for
// real with local workers until every pair has met in some group, its
// leaderboard equal to the tournament's fit over the same stored matches,
// each group played once per rotation of its slot order on one seed, and
// the pages showing every slot; then, with the test as the worker, a melee
// result must name exactly that match's robots, once each, and a melee
// replay is compared as a pair's is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "arena/tournament/match_record.h"
#include "arena/tournament/ranking.h"
#include "arena/tournament/summary.h"
#include "ladder/storage/sqlite_storage.h"
#include "ladder_fixture.h"

using nlohmann::json;

namespace {

std::string upload(const std::string& path) {
  std::string bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return json{{"files", {{{"name", "robot.js"}, {"content", bytes}}}}}.dump();
}

// How often `text` occurs in `page`.
size_t occurrences(const std::string& page, const std::string& text) {
  size_t count = 0;
  for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(LadderMelee, PlaysUntilEveryPairMetAndRanksAsTheTournamentFitDoes) {
  LadderProcess ladder(scratchFolder("melee"));
  ASSERT_TRUE(ladder.start({"--format", "melee", "--melee-size", "4", "--local-workers", "4",
                            "--time-limit", "8", "--qualification-time-limit", "4", "--bootstrap",
                            "100", "--seed", "13"}))
      << ladder.log();
  const std::vector<std::string> robots{"examples/hunter.js", "examples/scanner.js",
                                        "examples/evader.js", "tests/ladder/robots/spinner.js",
                                        "tests/ladder/robots/sitter.js"};
  const std::string ada = ladder.addPlayer("ada");
  const std::string bob = ladder.addPlayer("bob");
  for (size_t k = 0; k < robots.size(); ++k) {
    const std::string name = robots[k].substr(robots[k].rfind('/') + 1, std::string::npos);
    const std::string robot = name.substr(0, name.size() - 3);
    ladder::HttpAnswer answer = ladder.post("/api/robots/" + robot + "/versions",
                                            upload(LADDER_SOURCE(robots[k])), k < 3 ? ada : bob);
    ASSERT_EQ(answer.status, 201u) << robot << ": " << answer.body;
  }
  ASSERT_TRUE(ladder.waitFor([&] { return everyPairMet(ladder, 5); }, 90)) << ladder.log();
  ladder.stop();

  StoredVersions stored;
  Ranking direct;
  WinMatrix matrix;
  int used = 0;
  ladder::Id melee = 0;
  {
    ladder::SqliteStorage store(ladder.database());
    stored = qualifiedVersions(store);
    ASSERT_EQ(stored.ids.size(), 5u);
    const std::map<ladder::Id, int>& index = stored.index;

    // Every ladder match, played or open, is a group of four (or of all
    // the versions qualified so far, while the others still qualify); the
    // matches of one seed are the rotations of one group: each of its
    // versions in each slot once.
    std::vector<ladder::StoredMatch> matches = store.recentMatches(0, 100000);
    for (const auto& m : store.openMatches()) matches.push_back(m);
    std::map<uint64_t, std::vector<std::vector<ladder::Id>>> bySeed;
    size_t groupsOfFour = 0;
    for (const auto& m : matches) {
      if (m.kind != ladder::MatchKind::Ladder || m.verifies != 0) continue;
      ASSERT_GE(m.versions.size(), 2u) << "match " << m.id;
      ASSERT_LE(m.versions.size(), 4u) << "match " << m.id;
      bySeed[m.seed].push_back(m.versions);
      if (m.versions.size() == 4 && m.state == ladder::MatchState::Done && melee == 0) {
        melee = m.id;  // the newest
      }
    }
    for (const auto& [seed, orders] : bySeed) {
      const std::set<ladder::Id> group(orders[0].begin(), orders[0].end());
      const size_t size = orders[0].size();
      EXPECT_EQ(group.size(), size) << "seed " << seed;
      ASSERT_EQ(orders.size(), size) << "seed " << seed;
      if (size == 4) ++groupsOfFour;
      for (size_t slot = 0; slot < size; ++slot) {
        std::set<ladder::Id> there;
        for (const auto& order : orders) {
          EXPECT_EQ(std::set<ladder::Id>(order.begin(), order.end()), group);
          there.insert(order[slot]);
        }
        EXPECT_EQ(there, group) << "seed " << seed << ", slot " << slot + 1;
      }
    }
    EXPECT_GE(groupsOfFour, 1u);

    // The direct fit: the stored results through the tournament's code, a
    // melee counted as the tournament counts one (each pair in it placed).
    std::vector<MatchPlaces> places;
    std::vector<MatchRecord> records;
    for (const auto& played : store.playedMatches(0)) {
      MatchRecord record;
      for (const auto& slot : played.slots) {
        SlotResult s;
        s.robot = index.at(slot.versionId);
        s.placed = slot.placed;
        s.place = slot.place;
        record.match.robots.push_back(s.robot);
        record.slots.push_back(s);
      }
      record.failed = std::none_of(record.slots.begin(), record.slots.end(),
                                   [](const SlotResult& s) { return s.placed; });
      if (!record.failed) places.push_back(placesOf(record));
      records.push_back(record);
    }
    used = static_cast<int>(places.size());
    RankingSettings settings;
    settings.bootstrapSamples = 100;
    settings.seed = 13;
    direct = rankRobots(5, places, settings);
    matrix = winMatrix(5, records);
  }
  ASSERT_NE(melee, 0);

  ASSERT_TRUE(ladder.start({"--format", "melee", "--bootstrap", "100", "--seed", "13"}))
      << ladder.log();
  json board = ladder.getJson("/api/leaderboard");
  ASSERT_EQ(board["fit"]["matchesUsed"].get<int>(), used);
  std::vector<std::string> names;
  for (ladder::Id id : stored.ids) names.push_back(stored.robotOf[id]);
  expectLeaderboardIsTheFit(board, direct, names);

  // Head to head: a melee is a meeting with each other robot in it, the
  // places deciding who won.
  for (size_t i = 0; i < 5; ++i) {
    json page = ladder.getJson("/api/robots/" + stored.robotOf[stored.ids[i]]);
    for (const json& row : page["headToHead"]) {
      size_t j = 0;
      while (j < 5 && stored.robotOf[stored.ids[j]] != row["opponent"]) ++j;
      ASSERT_LT(j, 5u) << row.dump();
      EXPECT_EQ(row["wins"].get<int>(), matrix.wins[i][j]) << row.dump();
      EXPECT_EQ(row["losses"].get<int>(), matrix.wins[j][i]) << row.dump();
      EXPECT_EQ(row["draws"].get<int>(), matrix.draws[i][j]) << row.dump();
    }
  }

  // The match's data and page: all four slots, each with its place and its
  // client's end, and the replay link.
  json match = ladder.getJson("/api/matches/" + std::to_string(melee));
  EXPECT_EQ(match["format"], "melee");
  ASSERT_EQ(match["slots"].size(), 4u);
  std::multiset<int> placesSeen;
  for (const json& slot : match["slots"]) {
    EXPECT_TRUE(slot.contains("outcome")) << slot.dump();
    EXPECT_FALSE(slot.value("outcome", std::string()).empty()) << slot.dump();
    if (slot.value("placed", false)) placesSeen.insert(slot["place"].get<int>());
  }
  EXPECT_FALSE(placesSeen.empty());
  EXPECT_EQ(*placesSeen.begin(), 1);
  ladder::HttpAnswer page = ladder.get("/matches/" + std::to_string(melee));
  EXPECT_EQ(page.status, 200u);
  const size_t table = page.body.find("<table id=\"slots\">");
  ASSERT_NE(table, std::string::npos) << page.body;
  const std::string slots = page.body.substr(table, page.body.find("</table>", table) - table);
  EXPECT_EQ(occurrences(slots, "<tr>"), 5u) << slots;  // the head row and four slots
  // Listed as standings: by place, those that never entered last.
  std::vector<std::pair<int, size_t>> listed;  // (place, where on the page)
  for (const json& slot : match["slots"]) {
    const size_t at = slots.find("/robots/" + slot["robot"].get<std::string>());
    ASSERT_NE(at, std::string::npos) << slot.dump();
    listed.push_back({slot.value("placed", false) ? slot["place"].get<int>() : 1 << 20, at});
  }
  std::sort(listed.begin(), listed.end());
  for (size_t k = 1; k < listed.size(); ++k) {
    if (listed[k].first != listed[k - 1].first) {
      EXPECT_LT(listed[k - 1].second, listed[k].second) << slots;
    }
  }
  EXPECT_NE(page.body.find("melee of 4"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"replay\" href=\"/viewer/?replay=/api/matches/" +
                           std::to_string(melee) + "/recording\""),
            std::string::npos);
  // A robot's recent matches name every robot of a melee by its place.
  json recent = ladder.getJson("/api/robots/" + match["slots"][0]["robot"].get<std::string>());
  bool shown = false;
  for (const json& m : recent["recentMatches"]) shown = shown || m["id"] == melee;
  EXPECT_TRUE(shown);
  ladder::HttpAnswer robotPage =
      ladder.get("/robots/" + match["slots"][0]["robot"].get<std::string>());
  EXPECT_NE(robotPage.body.find("ladder (melee)"), std::string::npos);
  EXPECT_NE(robotPage.body.find("A melee counts as a meeting with each other robot"),
            std::string::npos);
}

TEST(LadderMelee, AResultNamesThatMatchsRobotsOnceEachAndReplaysAreCompared) {
  LadderProcess ladder(scratchFolder("melee-protocol"));
  ASSERT_TRUE(ladder.start(
      {"--format", "melee", "--melee-size", "3", "--verify-share", "1", "--open-matches", "3"}))
      << ladder.log();
  const std::string player = ladder.addPlayer("mel");
  const std::string robot = "connectToArena();\nrobot.createRobot('x', 'y', 1, 2, 3);\n";
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
    json files = {{"files", {{{"name", "robot.js"}, {"content", robot + "// " + name}}}}};
    ASSERT_EQ(
        ladder.post(std::string("/api/robots/") + name + "/versions", files.dump(), player).status,
        201u);
  }
  const std::string first = ladder.addWorker("honest-1");
  // The qualifications first, all four leased before any result; then a
  // melee of three of the four (a tick between two verdicts may have made
  // a group of the two qualified then: played as they come).
  std::vector<json> qualifications;
  for (int k = 0; k < 4; ++k) {
    ladder::HttpAnswer answer = ladder.post("/api/worker/lease", "{}", first);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    qualifications.push_back(json::parse(answer.body));
    ASSERT_EQ(qualifications.back()["kind"], "qualification");
  }
  for (const json& q : qualifications) {
    ASSERT_EQ(ladder.post("/api/worker/result", madeUpResult(q).dump(), first).status, 200u);
  }
  json lease;
  ASSERT_TRUE(ladder.waitFor(
      [&] {
        ladder::HttpAnswer answer = ladder.post("/api/worker/lease", "{}", first);
        if (answer.status != 200) return false;
        lease = json::parse(answer.body);
        if (lease["slots"].size() == 3) return true;
        EXPECT_EQ(ladder.post("/api/worker/result", madeUpResult(lease).dump(), first).status,
                  200u);
        return false;
      },
      20))
      << ladder.log();
  ASSERT_EQ(lease["slots"].size(), 3u) << lease.dump();
  const std::string id = lease["match"].dump();

  struct Case {
    const char* what;
    std::function<void(json&)> change;
  };
  const Case refused[] = {
      {"a robot missing", [](json& b) { b["versions"].erase(2); }},
      {"a robot named twice in place of another",
       [](json& b) { b["versions"][2] = b["versions"][0]; }},
      {"a robot named twice besides all three",
       [](json& b) { b["versions"].push_back(b["versions"][1]); }},
      {"the robots in another slot order",
       [](json& b) { std::swap(b["versions"][0], b["versions"][1]); }},
      {"a script missing", [](json& b) { b["scripts"].erase(1); }},
      {"two standings rows for one slot",
       [](json& b) { b["results"]["standings"][2]["slot"] = 1; }},
      {"a standings row for a fourth slot",
       [](json& b) { b["results"]["standings"][2]["slot"] = 4; }},
  };
  for (const Case& c : refused) {
    json body = madeUpResult(lease);
    c.change(body);
    ladder::HttpAnswer answer = ladder.post("/api/worker/result", body.dump(), first);
    EXPECT_EQ(answer.status, 422u) << c.what << ": " << answer.body;
    EXPECT_EQ(ladder.getJson("/api/matches/" + id)["state"], "leased") << c.what;
  }
  ASSERT_EQ(ladder.post("/api/worker/result", madeUpResult(lease).dump(), first).status, 200u);
  EXPECT_EQ(ladder.post("/api/worker/result", madeUpResult(lease).dump(), first).status, 409u);
  json done = ladder.getJson("/api/matches/" + id);
  ASSERT_EQ(done["slots"].size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(done["slots"][k]["place"], k + 1) << done.dump();

  // Every ladder match is checked by replay: a worker that reverses the
  // places of melees is caught as a pair's forger is, and flagged.
  struct Worker {
    std::string label;
    std::string token;
    bool forges;
  };
  std::vector<Worker> workers = {{"honest-1", first, false},
                                 {"honest-2", ladder.addWorker("honest-2"), false},
                                 {"forger", ladder.addWorker("forger"), true}};
  bool flagged = false;
  int forgedMelees = 0;
  for (int round = 0; round < 300 && !flagged; ++round) {
    for (Worker& w : workers) {
      ladder::HttpAnswer answer = ladder.post("/api/worker/lease", "{}", w.token);
      if (answer.status == 403) {
        ASSERT_TRUE(w.forges) << w.label << " was flagged: " << answer.body;
        flagged = true;
        break;
      }
      if (answer.status != 200) continue;
      json next = json::parse(answer.body);
      EXPECT_GE(next["slots"].size(), 2u) << next.dump();
      if (w.forges && next["slots"].size() == 3) ++forgedMelees;
      ladder::HttpAnswer posted =
          ladder.post("/api/worker/result", madeUpResult(next, w.forges).dump(), w.token);
      ASSERT_EQ(posted.status, 200u) << posted.body;
    }
    if (!flagged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(flagged) << ladder.log();
  EXPECT_GT(forgedMelees, 0);
  ladder::HttpAnswer metrics = ladder.get("/metrics");
  EXPECT_EQ(metrics.body.find("ladder_verification_mismatches_total 0\n"), std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("ladder_workers_flagged_total 1\n"), std::string::npos)
      << metrics.body;
}

TEST(LadderMelee, AMeleeSizeOrHourlyCapThatCannotWorkIsRefusedAtStart) {
  const std::string folder = scratchFolder("melee-options");
  const std::string db = folder + "/ladder.sqlite";
  struct Case {
    std::vector<std::string> options;
    const char* says;
  };
  const Case cases[] = {
      {{"--melee-size", "2"}, "--melee-size must be from 3 to 1024"},
      {{"--melee-size", "1025"}, "--melee-size must be from 3 to 1024"},
      {{"--melee-size", "4", "--version-hourly-cap", "3"}, "at least --melee-size"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"serve", "--db", db, "--port", "0", "--format", "melee"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string out;
    EXPECT_EQ(runLadder(args, out), 1) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(db));  // refused before the database was made
  std::filesystem::remove_all(folder);
}

// Reading match results back: standings tied to slots by the slot each row
// names and by nothing else (rows without a valid, unique slot refuse the
// file), robots that never entered, crashes and thinking-limit stops; a
// results folder with corrupt, foreign and missing files; results.json and
// the report built from what is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "arena/tournament/report_html.h"
#include "arena/tournament/tournament_results.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds match result files as JSON and feeds them through the tournament's reading side: one file
// into a match record, a folder into results, then the analysis, results.json and the HTML report.
// The helpers at the top make single rows, and the ResultsFolder fixture writes whole files into a
// scratch folder for a schedule of four matches. Each step takes the previous one's output, so the
// folder is read before it is analysed and analysed before it is reported. The last tests cover
// the manifest that restores a tournament and the shell line that runs one match.
json standing(int place, int id, const std::string& name, int kills = 0, int slot = 0) {
  json row = {{"place", place}, {"id", id},     {"name", name},         {"owner", "o"},
              {"kills", kills}, {"health", 50}, {"timeSurvived", 10.0}, {"alive", place == 1}};
  // Slot 0 leaves the field out, which is how the tests get rows without a slot. A row that really
  // says slot 0 has to be written by hand.
  if (slot != 0) row["slot"] = slot;
  return row;
}

// A client row as a match writes it: how the process ended ("end") and the
// typed result the tournament reads, which for these ends is the end itself
// (a stopped client ran to the end).
json client(const std::string& name, const std::string& script,
            const std::string& end = "stopped") {
  return {{"name", name},
          {"script", script},
          {"end", end},
          {"result", end == "stopped" ? "stopped-at-end" : end},
          {"seconds", 3.2}};
}

// The seed given here must equal the one in the results file, since a file with another seed is
// refused.
ScheduledMatch scheduled(std::vector<int> robots, uint64_t seed) {
  ScheduledMatch m;
  m.robots = std::move(robots);
  m.seed = seed;
  return m;
}

// One results file that must be accepted, with the place each slot should get. Slots count from 1
// in the file and from 0 in expectedPlaces, so a row with slot 2 and place 1 becomes
// expectedPlaces[1] == 1.
struct SlotCase {
  const char* what;
  json results;
  std::vector<int> expectedPlaces;  // by slot; 0: not placed
};

TEST(MatchRecordRead, StandingsAreTiedToSlots) {
  const std::vector<std::string> scripts{"/r/a.js", "/r/b.js"};
  // The client rows name the same scripts in the same order as the slots; swapped rows would make
  // the reader refuse the file.
  json clients = json::array({client("a", "/r/a.js"), client("b", "/r/b.js")});
  std::vector<SlotCase> cases{
      {"a slot field is taken at its word",
       {{"seed", 5},
        {"standings", json::array({{{"place", 1}, {"id", 1}, {"name", "x"}, {"slot", 2}},
                                   {{"place", 2}, {"id", 2}, {"name", "x"}, {"slot", 1}}})},
        {"clients", clients}},
       {2, 1}},
      {"names and ids that point elsewhere do not count",
       {{"seed", 5},
        {"standings", json::array({standing(1, 1, "a", 0, 2), standing(2, 2, "b", 0, 1)})},
        {"clients", clients}},
       {2, 1}},
      {"a slot that never entered has no row and keeps no other's",
       {{"seed", 5}, {"standings", json::array({standing(1, 1, "a", 0, 2)})}, {"clients", clients}},
       {0, 1}},
      {"a client that failed to start has no robot",
       {{"seed", 5},
        {"standings", json::array({standing(1, 1, "bot", 0, 2)})},
        {"clients",
         json::array({client("a", "/r/a.js", "failed-to-start"), client("b", "/r/b.js")})}},
       {0, 1}},
  };
  for (const SlotCase& c : cases) {
    std::string problem;
    // Robots 3 and 4 sit in slots 0 and 1, so a reader that mixed up slot and robot indices would
    // fail the checks below.
    auto record = readMatchRecord(c.results, scheduled({3, 4}, 5), scripts, problem);
    ASSERT_TRUE(record) << c.what << ": " << problem;
    ASSERT_EQ(record->slots.size(), 2u);
    for (size_t s = 0; s < 2; ++s) {
      EXPECT_EQ(record->slots[s].robot, s == 0 ? 3 : 4) << c.what;
      EXPECT_EQ(record->slots[s].placed, c.expectedPlaces[s] != 0) << c.what;
      // The place is compared only for a slot that was placed; for the others nothing is required
      // of it.
      if (c.expectedPlaces[s]) {
        EXPECT_EQ(record->slots[s].place, c.expectedPlaces[s]) << c.what;
      }
    }
    EXPECT_FALSE(record->failed) << c.what;
    // client() puts "seconds" into each row, so its absence here shows that the reader drops the
    // field from what it keeps.
    for (const json& row : record->clients) EXPECT_FALSE(row.contains("seconds")) << c.what;
  }
}

TEST(MatchRecordRead, RefusesFilesOfOtherMatches) {
  const std::vector<std::string> scripts{"/r/a.js", "/r/b.js"};
  json clients = json::array({client("a", "/r/a.js"), client("b", "/r/b.js")});
  // Each file is read against seed 5 and the scripts a.js and b.js in that order. The "other
  // scripts" case has the right two scripts, only swapped, and must still be refused, because the
  // order says which slot a client had.
  std::vector<std::pair<const char*, json>> cases{
      {"not an object", json::array()},
      {"no standings", {{"seed", 5}}},
      {"another seed", {{"seed", 6}, {"standings", json::array()}, {"clients", clients}}},
      {"other scripts",
       {{"seed", 5},
        {"standings", json::array()},
        {"clients", json::array({client("b", "/r/b.js"), client("a", "/r/a.js")})}}},
      {"a row without a place", {{"seed", 5}, {"standings", json::array({{{"id", 1}}})}}},
      // Names and id order never tie a row to a slot.
      {"rows named after the clients but without slots",
       {{"seed", 5},
        {"standings", json::array({standing(1, 1, "b"), standing(2, 2, "a")})},
        {"clients", clients}}},
      {"one row without a slot beside one with",
       {{"seed", 5},
        {"standings", json::array({standing(1, 1, "bot", 0, 1), standing(2, 2, "bot")})},
        {"clients", clients}}},
      {"a slot beyond the match's",
       {{"seed", 5}, {"standings", json::array({standing(1, 1, "bot", 0, 3)})}}},
      {"slot 0",
       {{"seed", 5}, {"standings", json::array({{{"place", 1}, {"id", 1}, {"slot", 0}}})}}},
      {"a slot that is not a whole number",
       {{"seed", 5}, {"standings", json::array({{{"place", 1}, {"id", 1}, {"slot", "1"}}})}}},
      {"two rows for one slot",
       {{"seed", 5},
        {"standings", json::array({standing(1, 1, "bot", 0, 1), standing(2, 2, "bot", 0, 1)})},
        {"clients", clients}}},
  };
  for (const auto& [what, results] : cases) {
    // A fresh string for each case, so that the message of an earlier refusal cannot pass for this
    // one's.
    std::string problem;
    EXPECT_FALSE(readMatchRecord(results, scheduled({0, 1}, 5), scripts, problem)) << what;
    EXPECT_FALSE(problem.empty()) << what;
  }
}

TEST(MatchRecordRead, NobodyEnteredIsAFailedMatch) {
  std::string problem;
  // An empty standings list is a valid file, unlike a missing one: the record comes back, marked
  // as failed.
  auto record = readMatchRecord({{"seed", 5},
                                 {"standings", json::array()},
                                 {"clients", json::array({client("a", "/r/a.js", "crashed"),
                                                          client("b", "/r/b.js", "crashed")})}},
                                scheduled({0, 1}, 5), {"/r/a.js", "/r/b.js"}, problem);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->failed);
  // There is no standings row to take this from, so the crash must come from the client's row.
  EXPECT_TRUE(record->slots[0].crashed);
}

// A tournament of three robots in a scratch folder.
class ResultsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X characters, so it needs a writable buffer,
    // and dir_ can only be set afterwards.
    std::string pattern = (fs::temp_directory_path() / "tournament-test-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
    fs::create_directories(dir_ / kMatchesFolder);
    // Scripts and names are parallel lists indexed by robot. The angle brackets in the third name
    // let the report test see whether names are escaped.
    t_.scripts = {"/r/a.js", "/r/b.js", "/r/<c>.js"};
    t_.names = {"a", "b", "<c>"};
    t_.seed = 3;
    t_.arenaProgram = "/bin/arena";
    t_.outDir = dir_.string();
    t_.schedule = makeSchedule(TournamentFormat::Melee, 3, 4, 3);
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // test can read it straight away.
    std::ofstream(dir_ / kMatchesFolder / name, std::ios::binary) << text;
  }
  // A results file for scheduled match `k` in which the slots place in
  // `places` order (robots named after their slot's robot).
  std::string resultsOf(size_t k, const std::vector<int>& placeBySlot,
                        const std::string& lastEnd = "stopped") {
    // Robots and seed come from the schedule itself, so the file passes the reader's seed and
    // script checks whatever order the robots were seated in.
    const ScheduledMatch& m = t_.schedule[k];
    json standings = json::array(), clients = json::array();
    for (size_t s = 0; s < m.robots.size(); ++s) {
      const std::string& name = t_.names[m.robots[s]];
      clients.push_back(
          client(name, t_.scripts[m.robots[s]], s + 1 == m.robots.size() ? lastEnd : "stopped"));
      // Place 0 writes no row, which is how a robot that never entered looks in a results file.
      // Its client row is still there. For places {1, 2, 0} the file has three clients and two
      // standings, with slots 1 and 2.
      if (placeBySlot[s] > 0)
        standings.push_back(
            standing(placeBySlot[s], static_cast<int>(s) + 1, name, 1, static_cast<int>(s) + 1));
    }
    return json{{"seed", m.seed}, {"standings", standings}, {"clients", clients}}.dump();
  }

  fs::path dir_;
  Tournament t_;
};

TEST_F(ResultsFolder, SkipsCorruptAndForeignFilesAndNamesMissingOnes) {
  write("match-0001.json", resultsOf(0, {1, 2, 3}));
  write("match-0002.json", "{\"seed\": 1, \"standings\": [");  // cut short
  write("match-0003.json", json{{"seed", 999}, {"standings", json::array()}}.dump());
  // match-0004 missing; a file of no match; a row whose kills are text.
  write("notes.json", "{}");
  // The content is good for match 1, but the schedule ends at match 4, so the name alone rules the
  // file out.
  write("match-0099.json", resultsOf(0, {1, 2, 3}));
  TournamentResults results = readResultsFolder(t_);
  ASSERT_EQ(results.records.size(), 1u);
  EXPECT_EQ(results.records[0].match.number, 1);
  // A scheduled match counts as missing when its file is unusable as well as when there is none.
  // Matches 2 and 3 are therefore both missing and skipped, match 4 is only missing, and the two
  // stray files are only skipped.
  EXPECT_EQ(results.missing,
            (std::vector<std::string>{"matches/match-0002.json", "matches/match-0003.json",
                                      "matches/match-0004.json"}));
  ASSERT_EQ(results.skipped.size(), 4u);
  EXPECT_NE(results.skipped[0].find("match-0002.json: not valid JSON"), std::string::npos);
  EXPECT_NE(results.skipped[1].find("match-0003.json: seed 999"), std::string::npos);
  EXPECT_NE(results.skipped[2].find("match-0099.json: not one of"), std::string::npos);
  EXPECT_NE(results.skipped[3].find("notes.json: not one of"), std::string::npos);
}

TEST_F(ResultsFolder, WrongValueTypesAreSkippedNotFatal) {
  json bad = json::parse(resultsOf(0, {1, 2, 3}));
  // The file is valid JSON with the right seed and slots; only the type of one value is wrong.
  // That must cost this one match and not stop the reading of the folder.
  bad["standings"][0]["kills"] = "many";
  write("match-0001.json", bad.dump());
  TournamentResults results = readResultsFolder(t_);
  EXPECT_TRUE(results.records.empty());
  ASSERT_EQ(results.skipped.size(), 1u);
  EXPECT_NE(results.skipped[0].find("malformed"), std::string::npos);
}

TEST_F(ResultsFolder, ResultsJsonAndReportFromWhatIsThere) {
  // Robot 0 wins every match; robot 2's client crashes in the last slot.
  for (size_t k = 0; k < 4; ++k) {
    const ScheduledMatch& m = t_.schedule[k];
    std::vector<int> places;
    // Places follow the robot and not the seat: a match seating robots {2, 0, 1} gets places {0,
    // 1, 2}.
    for (int robot : m.robots) places.push_back(robot == 0 ? 1 : robot == 1 ? 2 : 0);
    write(t_.stemOf(m) + ".json", resultsOf(k, places, "crashed"));
  }
  TournamentResults results = readResultsFolder(t_);
  ASSERT_EQ(results.records.size(), 4u);
  TournamentAnalysis analysis = analyse(t_, results);
  EXPECT_EQ(analysis.played, 4);
  json doc = resultsJson(t_, results, analysis);
  ASSERT_TRUE(doc["ranking"].is_array());
  ASSERT_EQ(doc["ranking"].size(), 3u);
  EXPECT_EQ(doc["ranking"][0]["name"], "a");
  EXPECT_EQ(doc["ranking"][0]["wins"], 4);
  EXPECT_EQ(doc["ranking"][2]["name"], "<c>");
  // Robot 2 has place 0 in each of the four matches, so each of them counts as an absence.
  EXPECT_EQ(doc["ranking"][2]["absences"], 4);
  EXPECT_EQ(doc["matches"].size(), 4u);
  EXPECT_EQ(doc["matches"][0]["slots"].size(), 3u);
  EXPECT_FALSE(doc.contains("error"));
  // The crashes are the ones of the last slot's client, whoever sat there.
  int crashes = 0;
  // The crash belongs to whichever robot sat last, so only the sum over the robots is fixed: one
  // crash in each of four matches.
  for (const json& row : doc["ranking"]) crashes += row["crashes"].get<int>();
  EXPECT_EQ(crashes, 4);

  // Only recordings that are there are linked: here, match 1's.
  EXPECT_TRUE(doc["matches"][1]["recording"].is_null());
  // The content is no real recording. A link depends only on the file being there under the
  // expected name.
  write("match-0001.jsonl.gz", "x");
  // Results and analysis are reused unchanged, so the new link shows that the folder is looked at
  // again on each call.
  doc = resultsJson(t_, results, analysis);
  EXPECT_EQ(doc["matches"][0]["recording"], "matches/match-0001.jsonl.gz");
  EXPECT_TRUE(doc["matches"][1]["recording"].is_null());

  std::string html = reportHtml(t_, results, analysis);
  for (const char* part : {"id=\"ranking\"", "id=\"rating-chart\"", "id=\"win-matrix\"",
                           "id=\"matches\"", "href=\"matches/match-0001.jsonl.gz\"", "--replay"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(html.find("match-0002.jsonl"), std::string::npos);
  EXPECT_NE(html.find("not kept"), std::string::npos);

  // A plain recording (the name before compression) is linked as well.
  write("match-0002.jsonl", "{}\n");
  EXPECT_EQ(resultsJson(t_, results, analysis)["matches"][1]["recording"],
            "matches/match-0002.jsonl");
  html = reportHtml(t_, results, analysis);
  for (const char* part : {"href=\"matches/match-0002.jsonl\"", "match-0001.jsonl.gz --http 0"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  // The replay command carries the full path under the output folder, while the link's href stays
  // relative to the report.
  EXPECT_NE(html.find("--replay " + (dir_ / kMatchesFolder / "match-0002.jsonl").string()),
            std::string::npos);
  for (const char* absent : {"matches/match-0003.jsonl", "matches/match-0004.jsonl"}) {
    EXPECT_EQ(html.find(absent), std::string::npos) << absent << ": linked, but never kept";
  }
  // Served, the links open the viewer page on each recording instead.
  std::string served = reportHtml(t_, results, analysis, ReportLinks::Served);
  EXPECT_NE(served.find("href=\"index.html?replay=matches/match-0001.jsonl.gz\""),
            std::string::npos);
  // A served page opens recordings through the viewer link, so it shows no replay command to type.
  EXPECT_EQ(served.find("--replay"), std::string::npos);
  EXPECT_EQ(html.find("<c>"), std::string::npos);  // names are escaped
  EXPECT_NE(html.find("&lt;c&gt;"), std::string::npos);
  EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // no fetches
}

TEST_F(ResultsFolder, EveryMatchFailedMeansNoRanking) {
  // Each file is readable but has no standings, so the four matches count as failed and not as
  // missing.
  for (size_t k = 0; k < 4; ++k)
    write(t_.stemOf(t_.schedule[k]) + ".json", resultsOf(k, {0, 0, 0}, "crashed"));
  TournamentResults results = readResultsFolder(t_);
  TournamentAnalysis analysis = analyse(t_, results);
  EXPECT_EQ(analysis.played, 0);
  EXPECT_EQ(analysis.failed, 4);
  json doc = resultsJson(t_, results, analysis);
  EXPECT_TRUE(doc["ranking"].empty());
  EXPECT_TRUE(doc.contains("error"));
  // The text ranking, like results.json and the report, has to say that there is nothing to rank
  // instead of showing an empty table.
  EXPECT_NE(formatRanking(t_, analysis).find("no match produced a result"), std::string::npos);
  std::string html = reportHtml(t_, results, analysis);
  EXPECT_NE(html.find("id=\"no-ranking\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"rating-chart\""), std::string::npos);
}

TEST(TournamentManifest, RoundTripsAndRefusesOthers) {
  Tournament t;
  t.scripts = {"/r/a b.js", "/r/it's.js"};
  t.names = {"a_b", "it's"};
  t.seed = 77;
  t.lockstep = true;
  t.arenaProgram = "/bin/arena";
  t.matchArguments = {"--time-limit", "3"};
  t.outDir = "/out";
  t.schedule = makeSchedule(TournamentFormat::Pairs, 2, 2, 77);
  std::string problem;
  // The output folder is taken from the argument and not from the manifest, so a tournament folder
  // can be moved and still be read.
  auto back = tournamentFromManifest(manifestJson(t), "/elsewhere", problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->scripts, t.scripts);
  EXPECT_EQ(back->outDir, "/elsewhere");
  EXPECT_EQ(back->schedule.size(), 2u);
  // Seeds and seating are compared on the second match too, since results files are checked
  // against both when they are read.
  EXPECT_EQ(back->schedule[1].robots, t.schedule[1].robots);
  EXPECT_EQ(back->schedule[1].seed, t.schedule[1].seed);
  EXPECT_TRUE(back->lockstep);
  EXPECT_EQ(back->recordings.text(), "all");
  EXPECT_EQ(back->recordingSuffix, ".jsonl.gz");
  // The choice of recordings comes back, a robot's name with a space too.
  t.names = {"a b", "it's"};
  t.recordings.kind = RecordingChoice::Kind::LossesOf;
  // The choice is stored as one text, "losses-of a b", so the reader must not cut the robot's name
  // at its inner space.
  t.recordings.robot = "a b";
  back = tournamentFromManifest(manifestJson(t), "/elsewhere", problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->recordings.kind, RecordingChoice::Kind::LossesOf);
  EXPECT_EQ(back->recordings.robot, "a b");
  // A tournament from before compression: no choice, plain recordings.
  json older = manifestJson(t);
  // The tournament still holds the losses-of choice at this point, so getting "all" back shows
  // that it is the default for a manifest without the entry.
  older.erase("recordMatches");
  for (json& match : older["matches"]) {
    std::string name = match["recording"].get<std::string>();
    match["recording"] = name.substr(0, name.size() - 3);  // without ".gz"
  }
  back = tournamentFromManifest(older, "/elsewhere", problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->recordings.text(), "all");
  // The suffix has to come from the recording names in the match list, the only place where this
  // manifest differs in it.
  EXPECT_EQ(back->recordingSuffix, ".jsonl");
  EXPECT_EQ(back->relativeRecording(back->schedule[0]), "matches/match-0001.jsonl");
  json badChoice = manifestJson(t);
  badChoice["recordMatches"] = "losses-of nobody";
  EXPECT_FALSE(tournamentFromManifest(badChoice, "/", problem));
  EXPECT_FALSE(tournamentFromManifest(json{{"kind", "other"}}, "/", problem));
  json broken = manifestJson(t);
  // The tournament has two robots, so index 5 points past the lists of names and scripts.
  broken["matches"][0]["robots"] = {0, 5};
  EXPECT_FALSE(tournamentFromManifest(broken, "/", problem));
  broken["matches"] = "x";
  EXPECT_FALSE(tournamentFromManifest(broken, "/", problem));
}

TEST(TournamentCommand, PlanLineQuotesForTheShell) {
  EXPECT_EQ(shellQuote("plain/path-1.js"), "plain/path-1.js");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  // Nothing can be escaped inside single quotes in a shell, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  // Without the quotes an empty argument would vanish from the command line and shift the ones
  // after it.
  EXPECT_EQ(shellQuote(""), "''");
  // Single quotes keep the shell from running the text as a command substitution.
  EXPECT_EQ(shellQuote("$(x)"), "'$(x)'");
  Tournament t;
  t.scripts = {"/r/a b.js", "/r/b.js"};
  t.names = {"a_b", "b"};
  t.arenaProgram = "/bin/arena";
  t.outDir = "/out";
  t.matchArguments = {"--lockstep"};
  ScheduledMatch m;
  m.number = 3;
  m.robots = {1, 0};
  m.seed = 12;
  // Scripts appear in seat order, so robots {1, 0} puts b.js first. The tournament's own match
  // arguments follow the seed, and match number 3 is padded to four digits in the file names.
  EXPECT_EQ(t.planLine(m),
            "/bin/arena --match /r/b.js '/r/a b.js' --seed 12 --lockstep --robot-port 0 "
            "--graphics-port 0 --results /out/matches/match-0003.json --record "
            "/out/matches/match-0003.jsonl.gz >/out/matches/match-0003.log 2>&1");
  // A match whose recording is not kept is not recorded at all.
  t.recordings.kind = RecordingChoice::Kind::First;
  // Match 3 lies beyond the first 2, so the whole --record option must go, while the results and
  // log files stay.
  t.recordings.first = 2;
  EXPECT_EQ(t.planLine(m),
            "/bin/arena --match /r/b.js '/r/a b.js' --seed 12 --lockstep --robot-port 0 "
            "--graphics-port 0 --results /out/matches/match-0003.json "
            ">/out/matches/match-0003.log 2>&1");
}

}  // namespace

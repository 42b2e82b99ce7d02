// How each robot's client ended, counted per kind: read from the match's
// typed "result" field only (the prose beside it, which holds text a robot
// can print, decides nothing), and shown in results.json, the terminal
// table (which also says when a robot never entered) and the report.
#include <gtest/gtest.h>

#include "arena/match/client_outcome.h"
#include "arena/tournament/report_html.h"
#include "arena/tournament/tournament_results.h"

using nlohmann::json;

namespace {

// The "end" word is "stopped" for each client, crashed or not, so a difference in the counts can't
// have come from it.
json client(const std::string& script, const std::string& result, const std::string& prose) {
  json row = {{"name", "n"},
              {"script", script},
              {"end", "stopped"},
              {"result", result},
              {"outcome", prose}};
  // The reason is worded like a crash on purpose of the check below: it must be kept as text and
  // must not set the crashed flag.
  if (result == "stuck") row["stuckReason"] = "crashed: killed by signal 11";
  return row;
}

// A pairs tournament of "a" (robot 0) and "b" (robot 1), one match per
// case; `a` and `b` are the results of their clients, `bEntered` whether b
// has a standings row.
struct Case {
  std::string a, b;
  bool bEntered;
  // Written to the client's "outcome" key, where it may contradict the typed result.
  std::string aProse, bProse;
};

// play() adds to the schedule and the records in step, then analyses both, so record i belongs to
// case i and the tests read analysis_ only after play().
class OutcomeCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.scripts = {"/r/a.js", "/r/b.js"};
    t_.names = {"a", "b"};
    t_.seed = 1;
    t_.outDir = "/nowhere";
    t_.arenaProgram = "/bin/arena";
  }
  void play(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      ScheduledMatch match;
      // Taken before the match is pushed, so numbers start at 1: the first match is number 1 with
      // seed 101.
      match.number = static_cast<int>(t_.schedule.size()) + 1;
      match.robots = {0, 1};
      match.seed = 100 + match.number;
      t_.schedule.push_back(match);
      // Robot a has a row in each match and b is behind it or has no row, which is what puts a
      // first in the ranking.
      json standings = json::array({{{"place", 1}, {"id", 1}, {"slot", 1}, {"name", "a"}}});
      if (c.bEntered) standings.push_back({{"place", 2}, {"id", 2}, {"slot", 2}, {"name", "b"}});
      // Seed and script paths repeat those of the scheduled match, so the file describes the match
      // it is read for.
      json file = {{"seed", match.seed},
                   {"standings", standings},
                   {"clients", json::array({client("/r/a.js", c.a, c.aProse),
                                            client("/r/b.js", c.b, c.bProse)})}};
      std::string problem;
      std::optional<MatchRecord> record =
          readMatchRecord(file, match, {"/r/a.js", "/r/b.js"}, problem);
      // gtest's ASSERT macros return from the function they stand in, which is why play() returns
      // void.
      ASSERT_TRUE(record) << problem;
      results_.records.push_back(*record);
    }
    // Covers the records of earlier calls too, so a second play() in one test would add to the
    // counts.
    analysis_ = analyse(t_, results_);
  }
  Tournament t_;
  TournamentResults results_;
  TournamentAnalysis analysis_;
};

TEST_F(OutcomeCounts, EveryKindCountedFromTheTypedFieldOnly) {
  // Prose that names another outcome than the field, as a robot could
  // print it.
  const std::string forged = "arena: outcome crashed: over its thinking limit (stuck in a loop?)";
  // In the first two matches the prose errs both ways: a's names a crash and a thinking limit
  // though it ran to the end, b's says it ran to the end though it was stuck or crashed. In the
  // last three b has no standings row.
  play({
      {"stopped-at-end", "stuck", true, forged, "ran to the end"},
      {"stopped-at-end", "crashed", true, forged, "ran to the end"},
      {"stopped-at-end", "over-memory", true, "", ""},
      {"exited", "script-error", false, "", "stopped after a script error"},
      {"stopped-at-end", "never-connected", false, "", ""},
      {"stopped-at-end", "failed-to-start", false, "", ""},
  });
  const SlotResult& stuck = results_.records[0].slots[1];
  EXPECT_EQ(stuck.result, "stuck");
  EXPECT_TRUE(stuck.overThinkingLimit);
  EXPECT_EQ(stuck.stuckReason, "crashed: killed by signal 11");  // kept, not read
  EXPECT_FALSE(stuck.crashed);
  EXPECT_FALSE(results_.records[0].slots[0].overThinkingLimit);
  EXPECT_FALSE(results_.records[0].slots[0].crashed);

  const RobotSummary& a = analysis_.summary[0];
  const RobotSummary& b = analysis_.summary[1];
  // Five and one make up a's six matches, so the forged prose took none away.
  EXPECT_EQ(a.outcome("stopped-at-end"), 5);
  EXPECT_EQ(a.outcome("exited"), 1);
  EXPECT_EQ(a.crashes, 0);
  EXPECT_EQ(a.thinkingLimitStops, 0);
  for (const char* kind :
       {"stuck", "crashed", "over-memory", "script-error", "never-connected", "failed-to-start"}) {
    EXPECT_EQ(b.outcome(kind), 1) << kind;
  }
  // Only the "crashed" match counts here; stuck, over-memory and script-error are kinds of their
  // own.
  EXPECT_EQ(b.crashes, 1);
  EXPECT_EQ(b.thinkingLimitStops, 1);
  // The script-error, never-connected and failed-to-start matches, by their lack of a standings
  // row and not by their kind.
  EXPECT_EQ(b.absences, 3);

  // Every kind the match can name is listed, with the match's own names.
  std::vector<std::string> kinds;
  // Running is no ending, so it is left out. Comparing vectors checks the order of the kinds as
  // well as their names.
  for (ClientResult r : kClientResults) {
    if (r != ClientResult::Running) kinds.push_back(resultName(r));
  }
  EXPECT_EQ(outcomeKinds(), kinds);
  json doc = resultsJson(t_, results_, analysis_);
  ASSERT_EQ(doc["ranking"].size(), 2u);
  // Each row holds all kinds, those at 0 included, as b's "stopped-at-end" shows below.
  for (const json& row : doc["ranking"]) {
    ASSERT_TRUE(row["outcomes"].is_object()) << row;
    EXPECT_EQ(row["outcomes"].size(), kinds.size()) << row["outcomes"];
  }
  const json& bRow = doc["ranking"][1];
  ASSERT_EQ(bRow["name"], "b");
  EXPECT_EQ(bRow["outcomes"]["failed-to-start"], 1);
  EXPECT_EQ(bRow["outcomes"]["stopped-at-end"], 0);
  EXPECT_EQ(doc["matches"][0]["slots"][1]["result"], "stuck");

  const std::string table = formatRanking(t_, analysis_);
  // The terminal lists kinds in the order of outcomeKinds(), not in that of the matches:
  // script-error came fourth for b but is printed first.
  EXPECT_NE(table.find("stopped-at-end 5, exited 1"), std::string::npos) << table;
  EXPECT_NE(table.find("script-error 1, over-memory 1, stuck 1, crashed 1, never-connected 1, "
                       "failed-to-start 1"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("never entered: b in 3 of 6"), std::string::npos) << table;
  EXPECT_NE(table.find("3/6"), std::string::npos) << table;

  const std::string html = reportHtml(t_, results_, analysis_);
  for (const std::string& kind : kinds) {
    EXPECT_NE(html.find("<th class=\"outcome\">" + kind + "</th>"), std::string::npos) << kind;
  }
  EXPECT_NE(html.find("<th>never entered</th>"), std::string::npos);
}

TEST_F(OutcomeCounts, ARobotThatAlwaysEntersIsNotNamedAsAbsent) {
  // One match with both robots in the standings gives no absences, and then the phrase is left out
  // altogether, not printed with a 0.
  play({{"stopped-at-end", "stopped-at-end", true, "", ""}});
  const std::string table = formatRanking(t_, analysis_);
  EXPECT_EQ(table.find("never entered"), std::string::npos) << table;
  EXPECT_NE(table.find("stopped-at-end 1"), std::string::npos) << table;
}

TEST_F(OutcomeCounts, AResultsFileWithoutTypedResultsCountsNoOutcome) {
  // "end" and "outcome" alone: nothing is guessed from them.
  ScheduledMatch match;
  match.number = 1;
  match.robots = {0, 1};
  match.seed = 5;
  // The words that would suggest a crash or a thinking limit stand in "end" and "outcome", and
  // neither client has a "result".
  json file = {
      {"seed", 5},
      {"standings", json::array({{{"place", 1}, {"slot", 1}}, {{"place", 2}, {"slot", 2}}})},
      {"clients",
       json::array(
           {{{"script", "/r/a.js"}, {"end", "crashed"}},
            {{"script", "/r/b.js"}, {"end", "stopped"}, {"outcome", "over its thinking limit"}}})}};
  std::string problem;
  std::optional<MatchRecord> record = readMatchRecord(file, match, {"/r/a.js", "/r/b.js"}, problem);
  // The lack of "result" is no reason to refuse the file: the record is read, with the field left
  // empty.
  ASSERT_TRUE(record) << problem;
  for (const SlotResult& slot : record->slots) {
    EXPECT_TRUE(slot.result.empty());
    EXPECT_FALSE(slot.crashed);
    EXPECT_FALSE(slot.overThinkingLimit);
  }
}

}  // namespace

// Reading the matches' files back, and results.json.
#include "arena/tournament/tournament_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// To a multiple of `step` (0.1, 0.001), as the double nearest that decimal:
// dividing the whole count of steps by the steps per unit rounds once,
// where multiplying by `step` (itself inexact) leaves 1382.3000000000002.
double rounded(double value, double step) {
  // 1.0 / 0.001 need not come out as exactly 1000, so the quotient is rounded to a whole number.
  // That limits `step` to values that divide 1 evenly.
  const double perUnit = std::round(1.0 / step);
  // With step 0.1, 1382.34 becomes 13823.4, then 13823, then 1382.3.
  return std::round(value * perUnit) / perUnit;
}

// Follows the ranking's order, so the names come out best placed first. `significant` is indexed
// by robot index, not by rank, and the robot itself is left out.
std::vector<std::string> notSignificantAgainst(const Tournament& t, const Ranking& ranking,
                                               int robot) {
  std::vector<std::string> names;
  for (const RankedRobot& other : ranking.order) {
    if (other.robot != robot && !ranking.significant[robot][other.robot]) {
      names.push_back(t.names[other.robot]);
    }
  }
  return names;
}

// {"crashed": 1, "stopped-at-end": 3, ...}: every kind, 0 for those that never happened.
json outcomesJson(const RobotSummary& s) {
  // Starting from an object makes a robot without outcomes give {} instead of null.
  json counts = json::object();
  for (const auto& [kind, count] : s.outcomes) counts[kind] = count;
  return counts;
}

// "stopped-at-end 3, crashed 1": the kinds that happened.
std::string outcomesText(const RobotSummary& s) {
  std::string text;
  for (const auto& [kind, count] : s.outcomes) {
    if (count == 0) continue;
    text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  return text.empty() ? "-" : text;
}

}  // namespace

MatchFile readMatchFile(const Tournament& t, const ScheduledMatch& match, MatchRecord& record,
                        std::string& problem) {
  std::ifstream in(t.resultsPath(match), std::ios::binary);
  // A file that cannot be opened counts as missing, whatever the cause, and leaves `problem`
  // empty.
  if (!in) return MatchFile::Missing;
  std::stringstream text;
  text << in.rdbuf();
  // The false turns exceptions off, so bad syntax comes back as a discarded value to be tested.
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) {
    problem = "not valid JSON";
    return MatchFile::Skipped;
  }
  // Valid JSON can still have the wrong shape, and the json library throws when a value has an
  // unexpected type. Catching that here makes one damaged file a skipped match instead of ending
  // the reading of the whole folder. `record` is assigned only on success.
  try {
    std::optional<MatchRecord> read = readMatchRecord(doc, match, t.scriptsOf(match), problem);
    if (!read) return MatchFile::Skipped;
    record = std::move(*read);
    return MatchFile::Read;
  } catch (const json::exception& failure) {
    problem = std::string("malformed results: ") + failure.what();
    return MatchFile::Skipped;
  }
}

// Works in two passes: the schedule first, which puts each match in either `records` or `missing`,
// then the folder itself, to name JSON files that no scheduled match accounts for.
TournamentResults readResultsFolder(const Tournament& t) {
  TournamentResults results;
  std::set<std::string> expected;
  for (const ScheduledMatch& match : t.schedule) {
    // Entered before the file is read, so a corrupt file of a scheduled match is not reported a
    // second time as a stranger.
    expected.insert(t.stemOf(match) + ".json");
    MatchRecord record;
    std::string problem;
    std::string name = std::string(kMatchesFolder) + "/" + t.stemOf(match) + ".json";
    switch (readMatchFile(t, match, record, problem)) {
      case MatchFile::Read:
        results.records.push_back(std::move(record));
        break;
      case MatchFile::Missing:
        results.missing.push_back(name);
        break;
      case MatchFile::Skipped:
        results.skipped.push_back(name + ": " + problem);
        // A skipped match has no usable result either, so it goes in both lists. This keeps
        // records plus missing equal to the number of scheduled matches.
        results.missing.push_back(name);
        break;
    }
  }
  std::error_code error;
  std::vector<std::string> strangers;
  // With the error code, a folder that does not exist gives an empty loop instead of an exception;
  // its matches are already listed as missing by then.
  for (const auto& entry : fs::directory_iterator(fs::path(t.outDir) / kMatchesFolder, error)) {
    std::string file = entry.path().filename().string();
    if (entry.path().extension() == ".json" && !expected.count(file)) strangers.push_back(file);
  }
  // Directory order is unspecified, so sorting gives the same folder the same report each time.
  std::sort(strangers.begin(), strangers.end());
  for (const std::string& file : strangers) {
    results.skipped.push_back(std::string(kMatchesFolder) + "/" + file +
                              ": not one of this tournament's matches");
  }
  return results;
}

// Splits the records into failed and played. Only played ones supply places for the ranking, while
// the summaries and the win matrix are given all records, failed ones included.
TournamentAnalysis analyse(const Tournament& t, const TournamentResults& results) {
  TournamentAnalysis analysis;
  const int robots = static_cast<int>(t.scripts.size());
  std::vector<MatchPlaces> places;
  for (const MatchRecord& record : results.records) {
    if (record.failed) {
      analysis.failed += 1;
      continue;
    }
    analysis.played += 1;
    places.push_back(placesOf(record));
  }
  RankingSettings settings;
  // Using the tournament's own seed means that a later analysis of the same records starts from
  // the same settings.
  settings.seed = t.seed;
  analysis.ranking = rankRobots(robots, places, settings);
  analysis.summary = summarise(robots, results.records);
  analysis.matrix = winMatrix(robots, results.records);
  return analysis;
}

json resultsJson(const Tournament& t, const TournamentResults& results,
                 const TournamentAnalysis& analysis) {
  json ranking = json::array();
  // Without a played match "ranking" stays an empty list, so readers find the key either way;
  // "error" at the end then says why.
  if (analysis.played > 0) {
    for (const RankedRobot& row : analysis.ranking.order) {
      const RobotSummary& s = analysis.summary[row.robot];
      ranking.push_back({{"rank", row.rank},
                         {"name", t.names[row.robot]},
                         {"script", t.scripts[row.robot]},
                         {"rating", rounded(row.rating, 0.1)},
                         {"low", rounded(row.low, 0.1)},
                         {"high", rounded(row.high, 0.1)},
                         {"matches", s.matches},
                         {"wins", s.wins},
                         {"draws", s.draws},
                         {"meanPlace", rounded(s.meanPlace, 0.001)},
                         {"kills", s.kills},
                         {"meanSurvival", rounded(s.meanSurvival, 0.001)},
                         {"crashes", s.crashes},
                         {"thinkingLimitStops", s.thinkingLimitStops},
                         {"absences", s.absences},
                         {"outcomes", outcomesJson(s)},
                         {"notSignificantlyDifferentFrom",
                          notSignificantAgainst(t, analysis.ranking, row.robot)}});
    }
  }
  json matrix = json::array();
  // Rows and columns follow the order of t.names, not the ranking, and "robots" beside the cells
  // carries the same order.
  for (size_t i = 0; i < t.names.size(); ++i) {
    json row = json::array();
    for (size_t j = 0; j < t.names.size(); ++j) {
      row.push_back({{"wins", analysis.matrix.wins[i][j]}, {"draws", analysis.matrix.draws[i][j]}});
    }
    matrix.push_back(row);
  }
  json matches = json::array();
  int cutShort = 0;
  for (const MatchRecord& record : results.records) {
    json slots = json::array();
    for (size_t s = 0; s < record.slots.size(); ++s) {
      const SlotResult& slot = record.slots[s];
      // Slots count from 0 in memory and from 1 in the file.
      json entry = {{"slot", s + 1},
                    {"robot", t.names[slot.robot]},
                    {"script", t.scripts[slot.robot]},
                    {"entered", slot.placed}};
      // "place" and "result" are left out when there is nothing to tell, so a reader must look at
      // "entered" before relying on a place.
      if (slot.placed) entry["place"] = slot.place;
      if (!slot.result.empty()) entry["result"] = slot.result;
      slots.push_back(entry);
    }
    json entry = {{"number", record.match.number},
                  {"seed", record.match.seed},
                  {"failed", record.failed},
                  {"slots", slots},
                  {"standings", record.standings},
                  {"clients", record.clients},
                  {"recording", keptRecording(t, record).empty() ? json(nullptr)
                                                                 : json(keptRecording(t, record))}};
    if (record.cutShort) {
      json cut = {{"wallLimitSeconds", record.wallLimitSeconds},
                  {"description", cutShortNote(record, t.names)}};
      // A negative slot means that no single robot is blamed for the cut, so slot, robot and cause
      // are omitted. Otherwise the index goes through the record's slots to find the robot, since
      // t.names is indexed by robot, not by slot.
      if (record.cutShortSlot >= 0) {
        cut["slot"] = record.cutShortSlot + 1;
        cut["robot"] = t.names[record.slots[record.cutShortSlot].robot];
        cut["cause"] = record.cutShortCause;
      }
      entry["cutShort"] = cut;
      ++cutShort;
    }
    matches.push_back(entry);
  }
  json robots = json::array();
  for (size_t i = 0; i < t.names.size(); ++i) {
    robots.push_back({{"name", t.names[i]}, {"script", t.scripts[i]}});
  }
  json notSignificant = json::array();
  if (analysis.played > 0) {
    for (const auto& [better, worse] : notSignificantPairs(analysis.ranking)) {
      // Two plain strings in braces become a two-element array here because notSignificant is
      // already an array; on a JSON object the same call would insert a key and its value.
      notSignificant.push_back({t.names[better], t.names[worse]});
    }
  }
  // For results read by readResultsFolder, scheduled equals played plus failed plus the length of
  // "missing": 12 scheduled with 9 played and 1 failed leaves 2 missing. That function leaves
  // `interrupted` false, so a true value has to be set by the caller.
  json doc = {{"tournament",
               {{"format", formatName(t.format)},
                {"matchesPerPairing", t.matches},
                {"seed", t.seed},
                {"lockstep", t.lockstep},
                {"matchArguments", t.matchArguments},
                {"robots", robots},
                {"scheduled", t.schedule.size()},
                {"played", analysis.played},
                {"failed", analysis.failed},
                {"cutShort", cutShort},
                {"interrupted", results.interrupted}}},
              {"ranking", ranking},
              {"notSignificant", notSignificant},
              {"winMatrix", {{"robots", t.names}, {"cells", matrix}}},
              {"missing", results.missing},
              {"skipped", results.skipped},
              {"matches", matches}};
  if (analysis.played == 0) doc["error"] = "no match produced a result: there is no ranking";
  return doc;
}

std::string formatCutShort(const Tournament& t, const TournamentResults& results) {
  std::string text;
  int count = 0;
  for (const MatchRecord& record : results.records) {
    if (!record.cutShort) continue;
    ++count;
    // The explanation comes from cutShortNote, as does the description in results.json, so the two
    // agree.
    text += "tournament: match " + std::to_string(record.match.number) + " (" + kMatchesFolder +
            "/" + t.stemOf(record.match) +
            ".json) was cut short and scored as it stood: " + cutShortNote(record, t.names) + "\n";
  }
  return text;
}

std::string formatRanking(const Tournament& t, const TournamentAnalysis& analysis) {
  if (analysis.played == 0) {
    return "no match produced a result (" + std::to_string(analysis.failed) +
           " failed): there is no ranking\n";
  }
  // 5 is the width of the heading "robot"; longer names widen the column. Widths count bytes, so
  // names with multi-byte characters line up less exactly.
  size_t nameWidth = 5;
  for (const std::string& name : t.names) nameWidth = std::max(nameWidth, name.size());
  std::ostringstream out;
  // snprintf stops at the buffer's size, so an extremely long name shortens its row instead of
  // overrunning it.
  char line[1024];
  std::snprintf(line, sizeof line, "%-4s  %-*s  %6s  %15s  %7s  %4s  %5s  %5s  %5s  %8s  %7s  %s\n",
                "rank", static_cast<int>(nameWidth), "robot", "rating", "interval (95%)", "matches",
                "wins", "draws", "place", "kills", "survival", "entered", "clients' ends");
  out << line;
  std::vector<std::string> neverEntered;
  for (const RankedRobot& row : analysis.ranking.order) {
    const RobotSummary& s = analysis.summary[row.robot];
    char interval[64];
    // Built as one string first so that the pair can be padded as a single column: 1382.3 and
    // 1510.8 give "1382..1511".
    std::snprintf(interval, sizeof interval, "%.0f..%.0f", row.low, row.high);
    char entered[32];
    // Matches entered out of matches scheduled for the robot and recorded: 12 matches with 2
    // absences show as "10/12".
    std::snprintf(entered, sizeof entered, "%d/%d", s.matches - s.absences, s.matches);
    std::snprintf(line, sizeof line,
                  "%4d  %-*s  %6.0f  %15s  %7d  %4d  %5d  %5.2f  %5d  %7.1fs  %7s  ", row.rank,
                  static_cast<int>(nameWidth), t.names[row.robot].c_str(), row.rating, interval,
                  s.matches, s.wins, s.draws, s.meanPlace, s.kills, s.meanSurvival, entered);
    // The outcomes are streamed separately, so their length is not bound by the line buffer.
    out << line << outcomesText(s) << "\n";
    if (s.absences > 0) {
      // Held back until the table is complete, so these notes do not break up its rows.
      neverEntered.push_back(t.names[row.robot] + " in " + std::to_string(s.absences) + " of " +
                             std::to_string(s.matches));
    }
  }
  for (const std::string& text : neverEntered) out << "never entered: " << text << "\n";
  for (const auto& [better, worse] : notSignificantPairs(analysis.ranking)) {
    out << "not significant: " << t.names[better] << " vs " << t.names[worse] << "\n";
  }
  out << analysis.played << " matches ranked";
  if (analysis.failed > 0) out << ", " << analysis.failed << " failed";
  out << "\n";
  return out.str();
}

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The temporary file sits beside the target, which keeps the rename within one folder.
  std::string temporary = path + ".part";
  {
    // Truncating clears whatever an earlier, interrupted write left in the .part file.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot open " + temporary;
      return false;
    }
    out << text;
    // Closing flushes the buffered text, and a full disk may show up only then. The stream is
    // therefore closed before it is tested, as the destructor would report nothing; the file must
    // also be closed before it is renamed.
    out.close();
    if (!out) {
      error = "cannot write " + temporary;
      return false;
    }
  }
  std::error_code failure;
  // Replaces an existing file at `path`. If any step before this fails, the old file is still in
  // place, though a .part file may remain.
  fs::rename(temporary, path, failure);
  if (failure) {
    error = "cannot rename " + temporary + " to " + path + ": " + failure.message();
    return false;
  }
  return true;
}

// Reading a match's results file and tying its standings to slots.
#include "arena/tournament/match_record.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "arena/match/client_outcome.h"

namespace {

using nlohmann::json;

// A number written with a fraction, such as 3.0, is a float to the JSON library and is refused, so
// a caller that tests here first never drops a fraction when it reads the value.
bool isInteger(const json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

// Which slot each standings row belongs to: the slot the row names, and
// nothing else. A robot's name is its script's to choose and its id says
// only when it was created, so neither can tie a row to a slot. Nothing,
// with `problem` set, when a row names no slot of the match or one named
// before: such a file is not this match's.
std::optional<std::vector<int>> slotsOfRows(const json& rows, size_t slotCount,
                                            std::string& problem) {
  std::vector<int> slots;
  std::set<int64_t> taken;
  for (const json& row : rows) {
    // The key is tested before it is read: operator[] on a const object has no defined result for
    // a missing key. The 0 below only fills in for an unnamed slot, which the next test refuses.
    const bool named = row.contains("slot") && isInteger(row["slot"]);
    const int64_t slot = named ? row["slot"].get<int64_t>() : 0;
    if (!named || slot < 1 || slot > static_cast<int64_t>(slotCount)) {
      problem = "a standings row without a slot of this match";
      return std::nullopt;
    }
    // insert reports false in `second` when the slot was already there.
    if (!taken.insert(slot).second) {
      problem = "two standings rows for slot " + std::to_string(slot);
      return std::nullopt;
    }
    // The file counts slots from 1, the vectors here from 0: slot 3 is stored as 2. Element r of
    // the result belongs to row r.
    slots.push_back(static_cast<int>(slot - 1));
  }
  return slots;
}

// A missing key and a value of another type both give the empty string; json's own value() would
// throw on the second.
std::string stringField(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                         : std::string();
}

}  // namespace

std::optional<MatchRecord> readMatchRecord(const json& results, const ScheduledMatch& match,
                                           const std::vector<std::string>& scripts,
                                           std::string& problem) {
  // The tests run left to right, so no key is looked up before `results` is known to be an object,
  // nor read before it is known to exist.
  if (!results.is_object() || !results.contains("standings") || !results["standings"].is_array() ||
      !results.contains("seed") || !isInteger(results["seed"])) {
    problem = "not a match results file (no seed and standings)";
    return std::nullopt;
  }
  if (results["seed"].get<uint64_t>() != match.seed) {
    problem = "seed " + std::to_string(results["seed"].get<uint64_t>()) +
              " is not this match's seed " + std::to_string(match.seed);
    return std::nullopt;
  }
  // The client list is optional: when it is absent, empty or not an array, the script check is
  // skipped and each slot keeps an empty result. A list that has entries must match the scripts in
  // number and in order.
  json clients = results.value("clients", json::array());
  if (!clients.is_array()) clients = json::array();
  if (!clients.empty()) {
    bool same = clients.size() == scripts.size();
    for (size_t s = 0; same && s < scripts.size(); ++s) {
      same = clients[s].is_object() && clients[s].value("script", std::string()) == scripts[s];
    }
    if (!same) {
      problem = "its scripts are not this match's scripts";
      return std::nullopt;
    }
  }
  const json& rows = results["standings"];
  // Checked for each row before the record is built, so that the place can later be read as an
  // integer without a further test.
  for (const json& row : rows) {
    if (!row.is_object() || !row.contains("place") || !isInteger(row["place"])) {
      problem = "a standings row without a place";
      return std::nullopt;
    }
  }

  const std::optional<std::vector<int>> slots = slotsOfRows(rows, match.robots.size(), problem);
  if (!slots) return std::nullopt;

  MatchRecord record;
  record.match = match;
  record.standings = rows;
  record.clients = json::array();
  for (const json& client : clients) {
    json kept = client;
    if (kept.is_object()) kept.erase("seconds");  // wall clock: differs between equal runs
    record.clients.push_back(kept);
  }
  // One entry for each slot of the schedule, whether or not a standings row names it; a slot
  // without a row stays unplaced.
  for (size_t s = 0; s < match.robots.size(); ++s) {
    SlotResult slot;
    slot.robot = match.robots[s];
    if (s < clients.size() && clients[s].is_object()) {
      slot.result = stringField(clients[s], "result");
      slot.stuckReason = stringField(clients[s], "stuckReason");
      slot.crashed = slot.result == resultName(ClientResult::Crashed);
      slot.overThinkingLimit = slot.result == resultName(ClientResult::Stuck);
    }
    record.slots.push_back(slot);
  }
  // The index is in range because slotsOfRows checked each slot against match.robots.size(), the
  // number of entries just pushed.
  for (size_t r = 0; r < rows.size(); ++r) {
    SlotResult& slot = record.slots[(*slots)[r]];
    slot.placed = true;
    slot.place = rows[r]["place"].get<int>();
    slot.kills = rows[r].value("kills", 0);
    slot.survived = rows[r].value("timeSurvived", 0.0);
  }
  // Empty standings pass the checks above and end here: no slot was placed, so the match counts as
  // failed.
  record.failed = std::none_of(record.slots.begin(), record.slots.end(),
                               [](const SlotResult& s) { return s.placed; });
  if (results.contains("cutShort") && results["cutShort"].is_object()) {
    const json& cut = results["cutShort"];
    record.cutShort = true;
    record.wallLimitSeconds = cut.value("wallLimitSeconds", 0.0);
    if (cut.contains("slot") && isInteger(cut["slot"])) {
      const int64_t slot = cut["slot"].get<int64_t>();
      // A slot number outside the match does not refuse the file; cutShortSlot just stays -1, for
      // none known.
      if (slot >= 1 && slot <= static_cast<int64_t>(record.slots.size())) {
        record.cutShortSlot = static_cast<int>(slot - 1);
      }
    }
    record.cutShortCause = cut.value("cause", std::string());
  }
  return record;
}

std::string cutShortNote(const MatchRecord& record, const std::vector<std::string>& names) {
  if (!record.cutShort) return {};
  char limit[32];
  // %g leaves out trailing zeros, so a limit of 66.0 reads "66".
  std::snprintf(limit, sizeof limit, "%g", record.wallLimitSeconds);
  std::string text = std::string("over its wall-clock limit of ") + limit + " s";
  // The cause is added only after a robot's name, so without a known slot and a valid robot index
  // the note ends at the limit.
  if (record.cutShortSlot >= 0) {
    const int robot = record.slots[record.cutShortSlot].robot;
    if (robot >= 0 && static_cast<size_t>(robot) < names.size()) {
      text += "; held up by " + names[robot];
      if (!record.cutShortCause.empty()) text += ": " + record.cutShortCause;
    }
  }
  return text;
}

MatchRecord failedMatchRecord(const ScheduledMatch& match) {
  MatchRecord record;
  record.match = match;
  record.standings = json::array();
  record.clients = json::array();
  for (int robot : match.robots) {
    SlotResult slot;
    slot.robot = robot;
    record.slots.push_back(slot);
  }
  record.failed = true;
  return record;
}

// With places 1, 2 and 2 and two robots that never entered, `last` is 2 and both absentees get 3,
// which PairTotals::add counts as a draw between them and a loss to the others. When nobody
// entered, everyone gets place 1.
MatchPlaces placesOf(const MatchRecord& record) {
  MatchPlaces places;
  int last = 0;
  for (const SlotResult& slot : record.slots) {
    if (slot.placed) last = std::max(last, slot.place);
  }
  for (const SlotResult& slot : record.slots) {
    places.robots.push_back(slot.robot);
    places.places.push_back(slot.placed ? slot.place : last + 1);
  }
  return places;
}

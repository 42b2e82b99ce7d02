// Reading a match's results file and tying its standings to slots.
#include "arena/tournament/match_record.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using nlohmann::json;

bool isInteger(const json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

// Which slot each standings row belongs to. A row that names its slot is
// taken at its word; otherwise rows whose robot names are exactly the
// clients' names; otherwise robot ids, which the arena hands out in slot
// order when it places by slot, are matched to the slots of the clients
// that started.
std::vector<int> slotsOfRows(const json& rows, const json& clients, size_t slotCount) {
  std::vector<int> slots(rows.size(), -1);
  bool bySlot = true;
  for (const json& row : rows) {
    bySlot = bySlot && row.contains("slot") && isInteger(row["slot"]) &&
             row["slot"].get<int64_t>() >= 1 &&
             row["slot"].get<int64_t>() <= static_cast<int64_t>(slotCount);
  }
  if (bySlot) {
    for (size_t r = 0; r < rows.size(); ++r) slots[r] = rows[r]["slot"].get<int>() - 1;
    return slots;
  }

  std::vector<std::string> names;
  for (const json& client : clients) {
    names.push_back(client.is_object() && client.contains("name") && client["name"].is_string()
                        ? client["name"].get<std::string>()
                        : std::string());
  }
  bool byName = names.size() == slotCount;
  std::set<int> taken;
  for (size_t r = 0; byName && r < rows.size(); ++r) {
    std::string name = rows[r].value("name", std::string());
    auto found = std::find(names.begin(), names.end(), name);
    int slot = found == names.end() ? -1 : static_cast<int>(found - names.begin());
    if (slot < 0 || !taken.insert(slot).second) byName = false;
    slots[r] = slot;
  }
  if (byName) return slots;

  std::vector<size_t> byId(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) byId[r] = r;
  std::stable_sort(byId.begin(), byId.end(), [&](size_t a, size_t b) {
    return rows[a].value("id", int64_t{0}) < rows[b].value("id", int64_t{0});
  });
  std::vector<int> started;
  for (size_t s = 0; s < slotCount; ++s) {
    bool failed = s < clients.size() && clients[s].is_object() &&
                  clients[s].value("end", std::string()) == "failed-to-start";
    if (!failed) started.push_back(static_cast<int>(s));
  }
  for (size_t k = 0; k < byId.size(); ++k) slots[byId[k]] = k < started.size() ? started[k] : -1;
  return slots;
}

bool mentionsThinkingLimit(const json& client) {
  std::string end = client.value("end", std::string());
  std::string outcome = client.value("outcome", std::string());
  return end.find("think") != std::string::npos ||
         outcome.find("thinking limit") != std::string::npos ||
         outcome.find("thinking budget") != std::string::npos;
}

}  // namespace

std::optional<MatchRecord> readMatchRecord(const json& results, const ScheduledMatch& match,
                                           const std::vector<std::string>& scripts,
                                           std::string& problem) {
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
  for (const json& row : rows) {
    if (!row.is_object() || !row.contains("place") || !isInteger(row["place"])) {
      problem = "a standings row without a place";
      return std::nullopt;
    }
  }

  MatchRecord record;
  record.match = match;
  record.standings = rows;
  record.clients = json::array();
  for (const json& client : clients) {
    json kept = client;
    if (kept.is_object()) kept.erase("seconds");  // wall clock: differs between equal runs
    record.clients.push_back(kept);
  }
  for (size_t s = 0; s < match.robots.size(); ++s) {
    SlotResult slot;
    slot.robot = match.robots[s];
    if (s < clients.size() && clients[s].is_object()) {
      slot.end = clients[s].value("end", std::string());
      slot.crashed = slot.end == "crashed";
      slot.overThinkingLimit = mentionsThinkingLimit(clients[s]);
    }
    record.slots.push_back(slot);
  }
  std::vector<int> slots = slotsOfRows(rows, clients, match.robots.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    if (slots[r] < 0) continue;
    SlotResult& slot = record.slots[slots[r]];
    slot.placed = true;
    slot.place = rows[r]["place"].get<int>();
    slot.kills = rows[r].value("kills", 0);
    slot.survived = rows[r].value("timeSurvived", 0.0);
  }
  record.failed = std::none_of(record.slots.begin(), record.slots.end(),
                               [](const SlotResult& s) { return s.placed; });
  if (results.contains("cutShort") && results["cutShort"].is_object()) {
    const json& cut = results["cutShort"];
    record.cutShort = true;
    record.wallLimitSeconds = cut.value("wallLimitSeconds", 0.0);
    if (cut.contains("slot") && isInteger(cut["slot"])) {
      const int64_t slot = cut["slot"].get<int64_t>();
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
  std::snprintf(limit, sizeof limit, "%g", record.wallLimitSeconds);
  std::string text = std::string("over its wall-clock limit of ") + limit + " s";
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

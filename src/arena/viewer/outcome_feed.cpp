// Keeping the clients' outcomes for the viewer.
#include "arena/viewer/outcome_feed.h"

#include <utility>

#include "arena/world/text_limits.h"

void OutcomeFeed::add(Outcome outcome) {
  outcome.description = cutText(outcome.description, kMaxDescriptionBytes);
  bool replaced = false;
  for (Outcome& kept : all_) {
    if (kept.client == outcome.client) {
      // Replaced in place, so the client keeps its position in all_.
      kept = outcome;
      replaced = true;
    }
  }
  if (!replaced) {
    // A new client beyond the cap reaches neither list, while one already known can still change
    // its outcome.
    if (all_.size() >= kMaxClients) return;
    all_.push_back(outcome);
  }
  pending_.push_back(std::move(outcome));
  // If nobody collects, the oldest goes: the 257th pending outcome pushes out the first. all_ is
  // not touched, so a page that connects later still gets it.
  if (pending_.size() > kMaxClients) pending_.erase(pending_.begin());
}

nlohmann::json OutcomeFeed::takePending() {
  nlohmann::json list = nlohmann::json::array();
  for (const Outcome& outcome : pending_) list.push_back(toJson(outcome));
  pending_.clear();
  return list;
}

nlohmann::json OutcomeFeed::all() const {
  nlohmann::json list = nlohmann::json::array();
  for (const Outcome& outcome : all_) list.push_back(toJson(outcome));
  return list;
}

nlohmann::json OutcomeFeed::toJson(const Outcome& outcome) {
  nlohmann::json json = {{"client", outcome.client},
                         {"result", outcome.result},
                         {"description", outcome.description},
                         {"time", outcome.time}};
  if (outcome.slot != 0) json["slot"] = outcome.slot;
  return json;
}

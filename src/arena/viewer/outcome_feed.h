// How each match client ended, as the viewer shows it: the runner's typed
// outcome (slot, client label, result kind, description), never a line of
// console text, so a robot that prints something that looks like an outcome
// only prints. A page that connects late gets every outcome so far; outcomes
// that arrived since the last snapshot are handed out once, to go with it.
// At most one outcome per client is kept, and at most kMaxClients clients.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class OutcomeFeed {
 public:
  static constexpr size_t kMaxClients = 256;
  static constexpr size_t kMaxDescriptionBytes = 1000;

  struct Outcome {
    int slot = 0;        // the runner's slot of the client; 0: none
    std::string client;  // the runner's label for the client (its console's)
    std::string result;  // "stopped-at-end", "crashed", ... (as in the results file)
    std::string description;
    double time = 0.0;  // match clock when it arrived
  };

  // A later outcome of the same client replaces its earlier one.
  void add(Outcome outcome);

  // The outcomes since the last call, as a JSON array of
  // {slot?, client, result, description, time}; empty when none came.
  nlohmann::json takePending();
  // Every client's outcome so far.
  nlohmann::json all() const;

 private:
  static nlohmann::json toJson(const Outcome& outcome);

  std::vector<Outcome> all_;
  std::vector<Outcome> pending_;
};

// The switches of the match runner's speed-ups, all on unless the
// environment's ARENA_SPEEDUPS_OFF names them: "all", or a comma-separated
// list of turn-state, graphics-pipeline, local-links, core-placement and
// prepared-matches.
// Each leaves every match result as it is; the switches exist so that a test
// and the benchmarks can play the same match both ways.
#pragma once

#include <cstdlib>
#include <string>

enum class Speedup { TurnState, GraphicsPipeline, LocalLinks, CorePlacement, PreparedMatches };

constexpr const char* kSpeedupsOffVariable = "ARENA_SPEEDUPS_OFF";
// Set: a lockstep match logs what its clients asked for ("arena: exchanges:
// ..."), for the benchmarks' round trips per turn.
constexpr const char* kExchangeCountsVariable = "ARENA_EXCHANGE_COUNTS";

inline const char* speedupName(Speedup speedup) {
  switch (speedup) {
    case Speedup::TurnState:
      return "turn-state";
    case Speedup::GraphicsPipeline:
      return "graphics-pipeline";
    case Speedup::LocalLinks:
      return "local-links";
    case Speedup::CorePlacement:
      return "core-placement";
    case Speedup::PreparedMatches:
      return "prepared-matches";
  }
  return "";
}

inline bool speedupOn(Speedup speedup) {
  const char* off = std::getenv(kSpeedupsOffVariable);
  if (off == nullptr || *off == '\0') return true;
  const std::string list = std::string(",") + off + ",";
  return list != ",all," &&
         list.find(std::string(",") + speedupName(speedup) + ",") == std::string::npos;
}

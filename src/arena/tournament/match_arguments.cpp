// Turning a match's record back into arena words, by the words its options'
// declarations register.
#include "arena/tournament/match_arguments.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "arena/match/match_options.h"

std::vector<std::string> matchArguments(const MatchConfig& config) {
  // The writers read the record their declarations are bound to: declare
  // them on a scratch record, then give it this one's values.
  CLI::App app;
  MatchConfig bound;
  MatchOptionWords words;
  declareMatchOptions(app, bound, &words);
  bound = config;
  return words.words();
}

double wallLimitOf(const std::vector<std::string>& arguments) {
  for (size_t k = 0; k + 1 < arguments.size(); ++k) {
    if (arguments[k] == "--wall-limit") return std::strtod(arguments[k + 1].c_str(), nullptr);
  }
  return 0.0;
}

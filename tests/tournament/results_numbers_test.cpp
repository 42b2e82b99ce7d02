// results.json writes ratings and their intervals to one decimal and mean
// places and survival to three, as the short decimals they are: 1382.3,
// never 1382.3000000000002.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "arena/tournament/tournament_results.h"

using nlohmann::json;

namespace {

// "%.{decimals}f" of `value`, its trailing zeros dropped (but one kept after
// the point), which is how the JSON writer prints the double nearest it.
std::string decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  while (s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

TEST(ResultsNumbers, RoundedFiguresAreShortDecimals) {
  // Ratings through every tenth, each a little off it either way, and
  // places and survivals through the thousandths.
  const int robots = 300;
  Tournament t;
  TournamentAnalysis analysis;
  analysis.played = 1;
  analysis.ranking.significant.assign(robots, std::vector<bool>(robots, true));
  analysis.summary.resize(robots);
  analysis.matrix.wins.assign(robots, std::vector<int>(robots, 0));
  analysis.matrix.draws = analysis.matrix.wins;
  for (int k = 0; k < robots; ++k) {
    t.names.push_back("r" + std::to_string(k));
    t.scripts.push_back("/r/" + t.names.back() + ".js");
    const double off = k % 2 ? 0.0499 : -0.0499;
    RankedRobot row;
    row.robot = k;
    row.rating = 1000.0 + k * 3.3 + off;
    row.low = row.rating - 123.4;
    row.high = row.rating + 56.7;
    analysis.ranking.order.push_back(row);
    analysis.summary[k].meanPlace = 1.0 + k * 0.007 + off / 100.0;
    analysis.summary[k].meanSurvival = k * 0.017 - off / 100.0;
  }
  json doc = resultsJson(t, TournamentResults{}, analysis);
  ASSERT_EQ(doc["ranking"].size(), static_cast<size_t>(robots));
  int wrong = 0;
  for (int k = 0; k < robots && wrong < 10; ++k) {
    const json& row = doc["ranking"][k];
    const RankedRobot& fitted = analysis.ranking.order[k];
    const RobotSummary& s = analysis.summary[k];
    const std::pair<const char*, std::string> expected[] = {
        {"rating", decimal(fitted.rating, 1)},
        {"low", decimal(fitted.low, 1)},
        {"high", decimal(fitted.high, 1)},
        {"meanPlace", decimal(s.meanPlace, 3)},
        {"meanSurvival", decimal(s.meanSurvival, 3)},
    };
    for (const auto& [field, text] : expected) {
      if (row[field].dump() != text) {
        ADD_FAILURE() << field << " of robot " << k << ": " << row[field].dump() << ", not "
                      << text;
        ++wrong;
      }
    }
  }
  // And the written text as a whole has no long tails.
  const std::string text = doc.dump();
  for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1)) {
    size_t digits = 0;
    while (at + 1 + digits < text.size() && std::isdigit(text[at + 1 + digits])) ++digits;
    if (at > 0 && std::isdigit(text[at - 1])) {
      ASSERT_LE(digits, 3u) << "a number written as ..." << text.substr(at - 1, digits + 2);
    }
  }
}

}  // namespace

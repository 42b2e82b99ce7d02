// The pairs whose difference is not significant are one list, shown the
// same way everywhere: under the terminal's ranking, in report.html and in
// results.json (its top-level list and each ranking row's own), neighbours
// in the ranking or not. A robot with a wide interval can be level with one
// two places away while the one between is separated from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "arena/tournament/report_html.h"
#include "arena/tournament/tournament_results.h"

using nlohmann::json;

namespace {

using Pair = std::pair<std::string, std::string>;

// Four robots ranked a, b, c, d (indices given in another order, so that
// index order and ranking order differ) with `level` the pairs that are not
// significant.
TournamentAnalysis analysisOf(Tournament& t, const std::vector<Pair>& level) {
  t.names = {"c", "a", "d", "b"};
  for (const std::string& name : t.names) t.scripts.push_back("/r/" + name + ".js");
  TournamentAnalysis a;
  a.played = 6;
  const int n = 4;
  a.ranking.significant.assign(n, std::vector<bool>(n, true));
  a.summary.resize(n);
  a.matrix.wins.assign(n, std::vector<int>(n, 0));
  a.matrix.draws = a.matrix.wins;
  auto index = [&](const std::string& name) {
    return static_cast<int>(std::find(t.names.begin(), t.names.end(), name) - t.names.begin());
  };
  int rank = 1;
  for (const char* name : {"a", "b", "c", "d"}) {
    RankedRobot row;
    row.robot = index(name);
    row.rank = rank;
    row.rating = 1700 - 100 * rank++;
    row.low = row.rating - 50;
    row.high = row.rating + 50;
    a.ranking.order.push_back(row);
  }
  for (const auto& [x, y] : level) {
    a.ranking.significant[index(x)][index(y)] = a.ranking.significant[index(y)][index(x)] = false;
  }
  return a;
}

std::vector<Pair> fromTerminal(const std::string& text) {
  std::vector<Pair> pairs;
  const std::regex line("not significant: (\\w+) vs (\\w+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    pairs.emplace_back((*it)[1], (*it)[2]);
  }
  return pairs;
}

std::vector<Pair> fromReport(const std::string& html) {
  std::vector<Pair> pairs;
  const size_t list = html.find("<ul id=\"not-significant\">");
  if (list == std::string::npos) return pairs;
  const std::string part = html.substr(list, html.find("</ul>", list) - list);
  const std::regex item("<li>(\\w+) and (\\w+)</li>");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), item); it != std::sregex_iterator();
       ++it) {
    pairs.emplace_back((*it)[1], (*it)[2]);
  }
  return pairs;
}

TEST(NotSignificant, OneListInTheTerminalTheReportAndResultsJson) {
  struct Case {
    const char* what;
    std::vector<Pair> level;     // as given
    std::vector<Pair> expected;  // in ranking order, the better first
  };
  const std::vector<Case> cases{
      {"every difference significant", {}, {}},
      {"neighbours only", {{"b", "a"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}},
      {"a pair two places apart, the robot between separated from both",
       {{"c", "a"}},
       {{"a", "c"}}},
      {"neighbours and farther pairs",
       {{"a", "d"}, {"b", "c"}, {"d", "b"}},
       {{"a", "d"}, {"b", "c"}, {"b", "d"}}},
  };
  for (const Case& c : cases) {
    Tournament t;
    TournamentAnalysis a = analysisOf(t, c.level);
    EXPECT_EQ(fromTerminal(formatRanking(t, a)), c.expected) << c.what;
    const std::string html = reportHtml(t, TournamentResults{}, a);
    EXPECT_EQ(fromReport(html), c.expected) << c.what;
    if (c.expected.empty()) {
      EXPECT_NE(html.find("Every difference in the ranking is significant"), std::string::npos);
    }
    const json doc = resultsJson(t, TournamentResults{}, a);
    std::vector<Pair> listed;
    for (const json& pair : doc["notSignificant"]) listed.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(listed, c.expected) << c.what;
    // Each ranking row names the same partners, both ways.
    std::set<Pair> fromRows, expected;
    for (const json& row : doc["ranking"]) {
      for (const json& other : row["notSignificantlyDifferentFrom"]) {
        fromRows.emplace(row["name"], other);
      }
    }
    for (const auto& [x, y] : c.expected) {
      expected.emplace(x, y);
      expected.emplace(y, x);
    }
    EXPECT_EQ(fromRows, expected) << c.what;
  }
}

}  // namespace

// Writing the tournament's page.
#include "arena/tournament/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Rounds to a fixed number of decimals, so 1512.6 with 0 decimals gives "1513". snprintf cuts the
// text at the buffer's size instead of writing past it.
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Red for a loss share of 1, white for even, blue for a win share of 1.
std::string heatColour(double share) {
  // The clamp keeps each channel within 0 to 255, so every one prints as exactly two hex digits.
  double t = std::clamp(share, 0.0, 1.0);
  int r, g, b;
  if (t < 0.5) {
    // Each half of the scale is stretched to 0..1 and both meet at white. A share of 0.25 gives u
    // = 0.5, so the channels are 234, 162 and 160: "#eaa2a0".
    double u = t / 0.5;
    r = 214 + static_cast<int>((255 - 214) * u);
    g = 69 + static_cast<int>((255 - 69) * u);
    b = 65 + static_cast<int>((255 - 65) * u);
  } else {
    double u = (t - 0.5) / 0.5;
    r = 255 - static_cast<int>((255 - 49) * u);
    g = 255 - static_cast<int>((255 - 130) * u);
    b = 255 - static_cast<int>((255 - 189) * u);
  }
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  return text;
}

// A header cell is aligned like the cells of its column: numbers to the
// right, names and text to the left.
const char* kStyle = R"(body{font:14px/1.4 system-ui,sans-serif;margin:2em;color:#222}
table{border-collapse:collapse;margin:1em 0}th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right}
#ranking th:nth-child(2),#ranking td:nth-child(2){text-align:left}code{font-size:12px}
#matches th,#matches td{text-align:left}#matches td:nth-child(5){white-space:nowrap}
#matches th:nth-child(-n+2),#matches td:nth-child(-n+2){text-align:right}
.h2h-table th:first-child,.h2h-table td:first-child{text-align:left}
.h2h-table tr.total td{font-weight:600}
.note{color:#555}.problem{color:#a40}td.none{color:#888}
#match-view{display:flex;flex-direction:column;align-items:flex-start}
#match-filters{order:1;display:flex;gap:1.5em;flex-wrap:wrap}#matches-shown{order:2;margin:.5em 0 0}
#filter-note{order:3}#serve-note{order:4}#head-to-head{order:5}#matches{order:6}
.h2h h3{margin:.5em 0 0;font-size:15px}
svg text{font:12px system-ui,sans-serif}
)";

// Writes one row per robot in ranking order, then the pairs whose order is uncertain. The robot's
// name must stay the second column, because the style sheet aligns that column to the left by
// position.
void writeRankingTable(std::ostream& out, const Tournament& t, const TournamentAnalysis& a) {
  // Fetched once and used for both the header and the cells, so the outcome columns cannot get out
  // of step.
  const std::vector<std::string> kinds = outcomeKinds();
  out << "<h2>Ranking</h2>\n<table id=\"ranking\">\n<thead><tr><th>rank</th><th>robot</th>"
         "<th>rating</th><th>95% interval</th><th>matches</th><th>wins</th><th>draws</th>"
         "<th>mean place</th><th>kills</th><th>mean survival</th><th>never entered</th>";
  for (const std::string& kind : kinds) out << "<th class=\"outcome\">" << kind << "</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (const RankedRobot& row : a.ranking.order) {
    // Summaries, names and scripts are indexed by robot, not by position in the ranking, so
    // row.robot is the key for all three.
    const RobotSummary& s = a.summary[row.robot];
    out << "<tr><td>" << row.rank << "</td><td title=\"" << htmlEscape(t.scripts[row.robot])
        << "\">" << htmlEscape(t.names[row.robot]) << "</td><td>" << number(row.rating, 0)
        << "</td><td>" << number(row.low, 0) << " – " << number(row.high, 0) << "</td><td>"
        << s.matches << "</td><td>" << s.wins << "</td><td>" << s.draws << "</td><td>"
        << number(s.meanPlace, 2) << "</td><td>" << s.kills << "</td><td>"
        << number(s.meanSurvival, 1) << " s</td><td>" << s.absences << "</td>";
    for (const std::string& kind : kinds) out << "<td>" << s.outcome(kind) << "</td>";
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";

  std::vector<std::string> pairs;
  for (const auto& [better, worse] : notSignificantPairs(a.ranking)) {
    // Names are escaped here, while the pair is built, so the list below writes the strings as
    // they are; escaping them again would show the entities as text.
    pairs.push_back(htmlEscape(t.names[better]) + " and " + htmlEscape(t.names[worse]));
  }
  out << "<p class=\"note\">Ratings: a Bradley–Terry fit to the pairwise outcomes implied by "
         "each match's places, on an Elo-like scale (400 points: 10 to 1 odds) with mean "
      << number(kMeanRating, 0)
      << ". Intervals: a bootstrap over matches, widened to the fit's normal approximation "
         "where that is wider. A difference is significant when the interval of the "
         "difference excludes zero. Wins: first place alone; draws: first place shared. The "
         "columns after \"never entered\" count how the robot's client ended, by the "
         "match's own names.</p>\n";
  // Both branches carry the id "not-significant", so the page has exactly one element with it
  // whether or not there are pairs.
  if (pairs.empty()) {
    out << "<p id=\"not-significant\">Every difference in the ranking is significant.</p>\n";
  } else {
    out << "<p>Not significantly different:</p>\n<ul id=\"not-significant\">\n";
    for (const std::string& pair : pairs) out << "<li>" << pair << "</li>\n";
    out << "</ul>\n";
  }
}

// Draws each robot's interval as a line and its rating as a dot, on a horizontal scale shared by
// all rows. The vertical position comes from the place in the ranking, so the best robot is at the
// top.
void writeRatingChart(std::ostream& out, const Tournament& t, const TournamentAnalysis& a) {
  const auto& order = a.ranking.order;
  // Starting 100 points either side of the mean keeps the range at 200 or more, so x() never
  // divides by zero, even when every rating equals the mean.
  double low = kMeanRating - 100, high = kMeanRating + 100;
  for (const RankedRobot& row : order) {
    low = std::min(low, row.low);
    high = std::max(high, row.high);
  }
  // Rounds outwards to multiples of 50, so no interval is clipped: 1372 to 1618 becomes 1350 to
  // 1650.
  low = std::floor(low / 50) * 50;
  high = std::ceil(high / 50) * 50;
  const int left = 140, width = 520, rowHeight = 26, top = 10;
  // The extra 30 pixels hold the axis labels. With three robots the height is 10 + 78 + 30 = 118,
  // the grid lines end at 93 and the labels sit at 108.
  const int height = top + rowHeight * static_cast<int>(order.size()) + 30;
  // Maps a rating linearly onto the plot: with a range of 1350 to 1650, a rating of 1500 lands at
  // 140 + 150 / 300 * 520 = 400.
  auto x = [&](double rating) { return left + (rating - low) / (high - low) * width; };
  out << "<h2>Ratings</h2>\n<svg id=\"rating-chart\" xmlns=\"http://www.w3.org/2000/svg\" "
         "width=\""
      << left + width + 20 << "\" height=\"" << height << "\" role=\"img\">\n";
  // Wider ranges get coarser ticks so the labels keep their distance. A range of exactly 300 still
  // uses steps of 50, which makes seven ticks.
  double step = (high - low) > 600 ? 200 : (high - low) > 300 ? 100 : 50;
  // Ticks count up from low, not from round multiples of the step: 1350 to 1700 with a step of 100
  // gives 1350, 1450, 1550 and 1650, and none at the right edge.
  for (double tick = low; tick <= high + 1e-9; tick += step) {
    out << "<line x1=\"" << number(x(tick), 1) << "\" y1=\"" << top << "\" x2=\""
        << number(x(tick), 1) << "\" y2=\"" << height - 25 << "\" stroke=\"#eee\"/>"
        << "<text x=\"" << number(x(tick), 1) << "\" y=\"" << height - 10
        << "\" text-anchor=\"middle\">" << number(tick, 0) << "</text>\n";
  }
  for (size_t k = 0; k < order.size(); ++k) {
    const RankedRobot& row = order[k];
    // The middle of the row: 23 for the first robot, 49 for the second. Line and dot are centred
    // on it, while the name's baseline sits 4 pixels lower to look centred.
    int y = top + rowHeight * static_cast<int>(k) + rowHeight / 2;
    // A title as the group's first child is what browsers show as a tooltip, here with the exact
    // numbers behind the drawing.
    out << "<g class=\"rating\"><title>" << htmlEscape(t.names[row.robot]) << ": "
        << number(row.rating, 0) << " (" << number(row.low, 0) << " – " << number(row.high, 0)
        << ")</title><text x=\"" << left - 8 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
        << htmlEscape(t.names[row.robot]) << "</text><line x1=\"" << number(x(row.low), 1)
        << "\" y1=\"" << y << "\" x2=\"" << number(x(row.high), 1) << "\" y2=\"" << y
        << "\" stroke=\"#3182bd\" stroke-width=\"3\"/><circle cx=\"" << number(x(row.rating), 1)
        << "\" cy=\"" << y << "\" r=\"5\" fill=\"#08519c\"/></g>\n";
  }
  out << "</svg>\n";
}

// Draws an n by n grid in which cell (r, c) shows how the robot ranked r fared against the one
// ranked c. The label margins on the left and at the top are fixed, so only the grid grows with
// the number of robots.
void writeHeatMap(std::ostream& out, const Tournament& t, const TournamentAnalysis& a) {
  const int n = static_cast<int>(t.names.size());
  const int cell = 56, left = 140, top = 110;
  out << "<h2>Win matrix</h2>\n<p class=\"note\">Row against column: the share of their "
         "meetings the row robot placed ahead (a draw counts half).</p>\n"
         "<svg id=\"win-matrix\" xmlns=\"http://www.w3.org/2000/svg\" width=\""
      << left + cell * n + 20 << "\" height=\"" << top + cell * n + 20 << "\" role=\"img\">\n";
  // Rows and columns in ranking order, so that the page reads top-down.
  std::vector<int> order;
  // The loops below read order[0] to order[n - 1], with n taken from the names, so the ranking
  // must hold a row for every robot, including those that played no match.
  for (const RankedRobot& row : a.ranking.order) order.push_back(row.robot);
  for (int c = 0; c < n; ++c) {
    int cx = left + c * cell + cell / 2;
    // The translation moves the origin to the column's centre first, so the rotation turns the
    // label about its own start and not about the corner of the picture.
    out << "<text transform=\"translate(" << cx << "," << top - 8 << ") rotate(-45)\">"
        << htmlEscape(t.names[order[c]]) << "</text>\n";
  }
  for (int r = 0; r < n; ++r) {
    int y = top + r * cell;
    out << "<text x=\"" << left - 8 << "\" y=\"" << y + cell / 2 + 4 << "\" text-anchor=\"end\">"
        << htmlEscape(t.names[order[r]]) << "</text>\n";
    for (int c = 0; c < n; ++c) {
      int i = order[r], j = order[c];
      int x = left + c * cell;
      // A negative share means there is nothing to show: the diagonal gets it here, and a negative
      // result from the matrix is treated alike, with a grey cell, no counts and no percentage.
      double share = i == j ? -1.0 : a.matrix.share(i, j);
      std::string fill = share < 0 ? "#f4f4f4" : heatColour(share);
      out << "<g class=\"cell\"><title>" << htmlEscape(t.names[i]) << " vs "
          << htmlEscape(t.names[j]);
      if (share >= 0) {
        // The column robot's wins over the row robot are the row robot's losses, so the same table
        // is read with its indices swapped.
        out << ": " << a.matrix.wins[i][j] << " won, " << a.matrix.wins[j][i] << " lost, "
            << a.matrix.draws[i][j] << " level";
      }
      // Drawn 2 pixels smaller than the grid step, which leaves a thin gap between neighbours; the
      // text below is shifted by 1 to stay centred in the smaller square.
      out << "</title><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell - 2
          << "\" height=\"" << cell - 2 << "\" fill=\"" << fill << "\"/>";
      if (share >= 0) {
        out << "<text x=\"" << x + cell / 2 - 1 << "\" y=\"" << y + cell / 2 + 4
            << "\" text-anchor=\"middle\">" << number(share * 100, 0) << "%</text>";
      }
      out << "</g>\n";
    }
  }
  out << "</svg>\n";
}

}  // namespace

// Escapes both kinds of quote as well, since the result also goes into attribute values such as
// the title in the ranking table. Working character by character in one pass, it never escapes its
// own output: "<&" becomes "&lt;&amp;". Other bytes pass unchanged, so UTF-8 names survive.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the whole page in memory and returns it; writing it to disk is left to the caller.
// Problems come before the ranking, so a reader sees what is incomplete before trusting the
// numbers.
std::string reportHtml(const Tournament& t, const TournamentResults& results,
                       const TournamentAnalysis& a, ReportLinks links) {
  std::ostringstream out;
  // The policy forbids scripts and outside resources and allows only inline styles and data:
  // images. Anything added to the page must work within that, or the browser will block it.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; img-src data:\">\n"
         "<title>Tournament report</title>\n<style>"
      << kStyle << matchFilterStyle(t, results, a)
      << "</style>\n</head>\n<body>\n<h1>Tournament report</h1>\n<p id=\"summary\">"
      << htmlEscape(formatName(t.format)) << ", " << t.names.size() << " robots, " << a.played
      << " of " << t.schedule.size() << " matches ranked"
      << (a.failed ? ", " + std::to_string(a.failed) + " failed" : std::string()) << "; seed "
      << t.seed << "; " << (t.lockstep ? "lockstep" : "real time") << ".</p>\n";
  if (results.interrupted) out << "<p class=\"problem\">The tournament was interrupted.</p>\n";
  if (!results.missing.empty()) {
    out << "<p class=\"problem\">Missing results (" << results.missing.size()
        << "):</p>\n<ul id=\"missing\">\n";
    for (const std::string& file : results.missing) out << "<li>" << htmlEscape(file) << "</li>\n";
    out << "</ul>\n";
  }
  // Looks for a match first, so that the heading and its list appear only when at least one was
  // cut short.
  if (std::any_of(results.records.begin(), results.records.end(),
                  [](const MatchRecord& record) { return record.cutShort; })) {
    out << "<p class=\"problem\">Matches cut short at their wall-clock limit, scored as they "
           "stood:</p>\n<ul id=\"cut-short\">\n";
    for (const MatchRecord& record : results.records) {
      if (!record.cutShort) continue;
      out << "<li>match " << record.match.number << ": "
          << htmlEscape(cutShortNote(record, t.names)) << "</li>\n";
    }
    out << "</ul>\n";
  }
  if (!results.skipped.empty()) {
    out << "<p class=\"problem\">Skipped files:</p>\n<ul id=\"skipped\">\n";
    for (const std::string& file : results.skipped) out << "<li>" << htmlEscape(file) << "</li>\n";
    out << "</ul>\n";
  }
  // With no match ranked, the table, chart and matrix would show only default values, so a notice
  // replaces all three.
  if (a.played == 0) {
    out << "<p class=\"problem\" id=\"no-ranking\">No match produced a result: there is no "
           "ranking.</p>\n";
  } else {
    writeRankingTable(out, t, a);
    writeRatingChart(out, t, a);
    writeHeatMap(out, t, a);
  }
  // Stands outside the branch, so the match section is written even when there is no ranking.
  writeMatchSection(out, t, results, a, links);
  out << "</body>\n</html>\n";
  return out.str();
}

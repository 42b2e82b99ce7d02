// HTML for the ladder's pages.
#include "ladder/pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "arena/tournament/report_html.h"

namespace ladder {

using nlohmann::json;

namespace {

// Builds complete HTML pages as strings from the JSON handed in, with no storage access and no
// state kept between calls. Each page starts with head(), adds its tables from the JSON and ends
// with kFoot, while text taken from the JSON goes through esc() on its way into the markup. The
// leaderboard is the one page in two parts: leaderboardTable() renders what depends on the board,
// and leaderboardPage() puts the current match counts around it. Fields are mostly read with
// value() and a default, so a sparse object still gives a page, but the few read with [] must be
// present.
const char* kStyle =
    R"(body{font:14px/1.4 system-ui,sans-serif;margin:2em;color:#222;max-width:1100px}
table{border-collapse:collapse;margin:1em 0}th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right}
th.l,td.l{text-align:left}.note{color:#555}.problem{color:#a40}a{color:#06c}
svg text{font:11px system-ui,sans-serif}nav a{margin-right:1em}
)";

std::string esc(const std::string& text) {
  return htmlEscape(text);
}
// A string is taken out with get, because dump() would put JSON quotes around it; other values are
// dumped, so the number 12 becomes "12".
std::string esc(const json& value) {
  return htmlEscape(value.is_string() ? value.get<std::string>() : value.dump());
}

// The format must take exactly one double, since it goes straight to snprintf. The result is cut
// at 31 characters.
std::string number(double value, const char* format = "%.1f") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Opens html and body and leaves both open, so a page that starts with this must end with kFoot.
// The title is escaped here in both places, and callers pass it raw.
std::string head(const std::string& title) {
  // The first literal is wrapped in std::string because two char pointers cannot be added with +.
  return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" + kPagePolicy + "\">\n" +
         "<title>" + esc(title) + "</title>\n<style>" + kStyle +
         "</style>\n</head>\n<body>\n<nav><a href=\"/\">Leaderboard</a></nav>\n<h1>" + esc(title) +
         "</h1>\n";
}

const char* kFoot = "</body>\n</html>\n";

// Takes the raw name and escapes it for the attribute as well as for the text, so callers must not
// escape it first.
std::string robotLink(const std::string& name) {
  return "<a href=\"/robots/" + esc(name) + "\">" + esc(name) + "</a>";
}

std::string matchLink(const json& id) {
  return "<a href=\"/matches/" + esc(id) + "\">" + esc(id) + "</a>";
}

// "1. hunter, 2. evader" from a match's slots.
std::string placesText(const json& match) {
  // Pairs of place and name, so that the plain sort below orders by place and then by name. With
  // hunter placed 1, evader placed 2 and drone having an outcome but no place, the text becomes
  // "1. hunter, 2. evader, - drone".
  std::vector<std::pair<int, std::string>> rows;
  for (const json& slot : match.value("slots", json::array())) {
    if (slot.value("placed", false)) {
      rows.push_back({slot.value("place", 0), slot.value("robot", std::string())});
    } else if (slot.contains("outcome")) {
      // 1 << 20 stands for "no place" and sorts behind any real place. A slot with neither a place
      // nor an outcome has no result yet and is left out, so an unplayed match gives an empty
      // text.
      rows.push_back({1 << 20, slot.value("robot", std::string())});
    }
  }
  std::sort(rows.begin(), rows.end());
  std::string text;
  for (const auto& [place, name] : rows) {
    if (!text.empty()) text += ", ";
    text += (place == (1 << 20) ? std::string("- ") : std::to_string(place) + ". ") + name;
  }
  return text;
}

}  // namespace

std::string leaderboardPage(const json& board, const json& status) {
  // Renders the table on the spot, for callers that hold no finished one.
  return leaderboardPage(board, status, leaderboardTable(board));
}

// The table goes into the page as it is, without escaping, so it must be HTML from
// leaderboardTable().
std::string leaderboardPage(const json& board, const json& status, const std::string& table) {
  std::string page = head("Ladder");
  // A board without a fit, such as the empty object served before there are standings, reads as 0
  // matches rated at a level of 95%.
  const json fit = board.value("fit", json::object());
  page += "<p id=\"summary\" class=\"note\">" + std::to_string(fit.value("matchesUsed", 0)) +
          " matches rated; " + std::to_string(status.value("queued", 0)) + " queued, " +
          std::to_string(status.value("leased", 0)) + " playing. Ratings: Bradley–Terry fit, " +
          number(100 * fit.value("level", 0.95), "%.0f") + "% intervals.</p>\n";
  // A missing "database" counts as "ok", so the warning needs an explicit other value, like the
  // one the service sets when a tick fails.
  if (status.value("database", std::string("ok")) != "ok") {
    page +=
        "<p id=\"database\" class=\"problem\">The database is unreachable; the counts are "
        "from before.</p>\n";
  }
  page += table;
  page += kFoot;
  return page;
}

// Depends on the board alone, which is what lets the result be kept and reused until the board
// changes. Live counts belong in leaderboardPage().
std::string leaderboardTable(const json& board) {
  std::ostringstream out;
  out << "<table id=\"leaderboard\">\n<thead><tr><th>rank</th><th class=\"l\">robot</th>"
         "<th class=\"l\">player</th><th>version</th><th>rating</th><th>interval</th>"
         "<th>matches</th><th>win rate</th><th>crashes</th><th>thinking-limit stops</th>"
         "<th>over memory</th><th>script errors</th></tr></thead>\n<tbody>\n";
  for (const json& row : board.value("robots", json::array())) {
    // winRate is a fraction and is shown as a percentage, so 0.4 becomes "40%". Ratings keep one
    // decimal, while the interval's ends are rounded to whole numbers.
    out << "<tr><td>" << row.value("rank", 0) << "</td><td class=\"l\">"
        << robotLink(row.value("robot", std::string())) << "</td><td class=\"l\">"
        << esc(row.value("player", std::string())) << "</td><td>" << row.value("version", 0)
        << "</td><td>" << number(row.value("rating", 0.0)) << "</td><td>"
        << number(row.value("low", 0.0), "%.0f") << " – " << number(row.value("high", 0.0), "%.0f")
        << "</td><td>" << row.value("matches", 0) << "</td><td>"
        << number(100 * row.value("winRate", 0.0), "%.0f") << "%</td><td>"
        << row.value("crashes", 0) << "</td><td>" << row.value("thinkingLimitStops", 0)
        << "</td><td>" << row.value("overMemory", 0) << "</td><td>" << row.value("scriptErrors", 0)
        << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  const json pairs = board.value("notSignificantPairs", json::array());
  // The full number of pairs, which can exceed the listed ones because the board's list is capped.
  // Without the field, the list is taken to be complete.
  const size_t count = board.value("notSignificantPairCount", pairs.size());
  if (!pairs.empty()) {
    out << "<h2>Differences not significant</h2>\n<ul id=\"not-significant\">\n";
    for (const json& pair : pairs) {
      out << "<li>" << esc(pair[0]) << " – " << esc(pair[1]) << "</li>\n";
    }
    out << "</ul>\n";
    // The link continues where this list stops: with 100 of 250 pairs shown, it asks for offset
    // 100, the first pair not listed here.
    if (count > pairs.size()) {
      out << "<p class=\"note\">The first " << pairs.size() << " of " << count
          << " pairs; <a id=\"all-not-significant\" href=\"/not-significant?offset=" << pairs.size()
          << "\">the rest</a>.</p>\n";
    }
  }
  out << "<p class=\"note\">The same data: <a "
         "href=\"/api/leaderboard\">/api/leaderboard</a>.</p>\n";
  return out.str();
}

std::string notSignificantPage(const json& page) {
  std::ostringstream out;
  out << head("Differences not significant");
  const json pairs = page.value("pairs", json::array());
  const size_t offset = page.value("offset", size_t{0});
  const size_t count = page.value("count", size_t{0});
  // Offsets count from 0 and the text from 1: offset 100 with 50 pairs reads "Pairs 101 to 150".
  // An empty page shows the offset itself instead of naming a pair that is not there.
  out << "<p id=\"summary\" class=\"note\">Pairs " << (pairs.empty() ? offset : offset + 1)
      << " to " << offset + pairs.size() << " of " << count
      << ", the better of each first, in ranking order.</p>\n<ul id=\"not-significant\">\n";
  for (const json& pair : pairs) {
    out << "<li>" << robotLink(pair[0].get<std::string>()) << " – "
        << robotLink(pair[1].get<std::string>()) << "</li>\n";
  }
  out << "</ul>\n";
  // The service sets "next" when pairs remain, so the last page has no link.
  if (page.contains("next")) {
    out << "<p><a id=\"next\" href=\"/not-significant?offset=" << page["next"].get<size_t>()
        << "\">next</a></p>\n";
  }
  out << "<p class=\"note\">The same data: <a href=\"/api/leaderboard/not-significant?offset="
      << offset << "\">/api/leaderboard/not-significant</a>.</p>\n"
      << kFoot;
  return out.str();
}

// Finds the vertical range over all points first, because both scaling functions need it, then
// draws the band, the line and the dots in that order, since later SVG elements cover earlier
// ones. Points are spaced evenly by position in the history and not by time.
std::string ratingChart(const json& history) {
  if (history.empty()) return "<p class=\"note\">No rating yet.</p>\n";
  const double width = 640, height = 220, left = 50, right = 10, top = 10, bottom = 30;
  // Starting values beyond any rating, so that the first point replaces both.
  double low = 1e300, high = -1e300;
  for (const json& p : history) {
    low = std::min(low, p.value("low", 0.0));
    high = std::max(high, p.value("high", 0.0));
  }
  // A flat history would make y() divide by zero or stretch tiny differences over the whole
  // height. With low and high both 1500 the axis runs from 1450 to 1550.
  if (high - low < 1) {
    low -= 50;
    high += 50;
  }
  const size_t n = history.size();
  // The plot is 640 - 50 - 10 = 580 wide, so three points fall at 50, 340 and 630. A single point
  // goes to the middle at 340, because n - 1 would be 0 there.
  auto x = [&](size_t k) {
    return left + (n == 1 ? (width - left - right) / 2
                          : (width - left - right) * static_cast<double>(k) / (n - 1));
  };
  // SVG's y grows downwards, hence high minus rating. For a range of 1400 to 1600 and a plot
  // height of 180, the rating 1600 is drawn at 10, 1500 at 100 and 1400 at 190.
  auto y = [&](double rating) {
    return top + (height - top - bottom) * (high - rating) / (high - low);
  };
  std::ostringstream out;
  out << "<svg id=\"rating-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
      << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << " " << height
      << "\" role=\"img\" aria-label=\"rating history\">\n";
  // The interval as a band, the rating as a line over it.
  out << "<polygon fill=\"#cde\" points=\"";
  // The polygon runs along the upper ends from left to right and returns along the lower ends from
  // right to left, which closes the band without crossing itself.
  for (size_t k = 0; k < n; ++k)
    out << number(x(k)) << "," << number(y(history[k].value("high", 0.0))) << " ";
  // The test comes before the decrement, so the body sees n - 1 down to 0 and the unsigned k is
  // never used after it wraps.
  for (size_t k = n; k-- > 0;)
    out << number(x(k)) << "," << number(y(history[k].value("low", 0.0))) << " ";
  out << "\"/>\n<polyline fill=\"none\" stroke=\"#06c\" stroke-width=\"2\" points=\"";
  for (size_t k = 0; k < n; ++k)
    out << number(x(k)) << "," << number(y(history[k].value("rating", 0.0))) << " ";
  out << "\"/>\n";
  // Each dot carries a title, which browsers show as a tooltip; this needs no script, which the
  // page policy would not allow.
  for (size_t k = 0; k < n; ++k) {
    out << "<circle cx=\"" << number(x(k)) << "\" cy=\""
        << number(y(history[k].value("rating", 0.0))) << "\" r=\"2.5\" fill=\"#06c\"><title>v"
        << history[k].value("version", 0) << ": " << number(history[k].value("rating", 0.0))
        << " after " << history[k].value("matches", 0) << " matches</title></circle>\n";
  }
  // The labels show the ends of the axis, which for a flat history are the widened ones and not a
  // rating that occurred.
  out << "<text x=\"4\" y=\"" << number(y(high) + 4) << "\">" << number(high, "%.0f") << "</text>\n"
      << "<text x=\"4\" y=\"" << number(y(low)) << "\">" << number(low, "%.0f") << "</text>\n"
      << "<text x=\"" << left << "\" y=\"" << height - 8 << "\">" << n
      << " refits, oldest left</text>\n</svg>\n";
  return out.str();
}

std::string robotPage(const json& robot) {
  std::ostringstream out;
  const std::string name = robot.value("robot", std::string());
  out << head("Robot " + name);
  out << "<p id=\"owner\">Player " << esc(robot.value("player", std::string())) << ".";
  // Null for a robot without an active version in the fit, in which case the owner line ends after
  // the player.
  const json rating = robot.value("rating", json());
  if (rating.is_object()) {
    out << " Rank " << rating.value("rank", 0) << ", rating " << number(rating.value("rating", 0.0))
        << " (" << number(rating.value("low", 0.0), "%.0f") << " – "
        << number(rating.value("high", 0.0), "%.0f") << ").";
  }
  out << "</p>\n<h2>Rating history</h2>\n" << ratingChart(robot.value("history", json::array()));
  out << "<h2>Versions</h2>\n<table id=\"versions\">\n<thead><tr><th>version</th>"
         "<th class=\"l\">state</th><th class=\"l\">hash</th><th>bytes</th>"
         "<th class=\"l\">qualification</th></tr></thead>\n<tbody>\n";
  for (const json& v : robot.value("versions", json::array())) {
    std::string state = v.value("state", std::string());
    if (v.value("active", false)) state += " (playing)";
    std::string note;
    // The service adds the failure fields for versions in the failed state only, so for other
    // versions the cell stays empty.
    if (v.contains("failureOutcome")) {
      note = "failed: " + v.value("failureOutcome", std::string());
      const std::string line = v.value("failureLine", std::string());
      if (!line.empty()) note += "; last error: " + line;
    }
    // Twelve characters of the hash are enough to recognise a version by eye; substr also accepts
    // a shorter or empty hash.
    out << "<tr><td>" << v.value("number", 0) << "</td><td class=\"l\">" << esc(state)
        << "</td><td class=\"l\"><code>" << esc(v.value("hash", std::string()).substr(0, 12))
        << "</code></td><td>" << v.value("bytes", 0) << "</td><td class=\"l failure\">" << esc(note)
        << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  const json h2h = robot.value("headToHead", json::array());
  if (!h2h.empty()) {
    out << "<h2>Head to head</h2>\n<table id=\"head-to-head\">\n<thead><tr><th class=\"l\">"
           "opponent</th><th>wins</th><th>draws</th><th>losses</th><th>share</th></tr></thead>\n"
           "<tbody>\n";
    for (const json& row : h2h) {
      out << "<tr><td class=\"l\">" << robotLink(row.value("opponent", std::string()))
          << "</td><td>" << row.value("wins", 0) << "</td><td>" << row.value("draws", 0)
          << "</td><td>" << row.value("losses", 0) << "</td><td>"
          << number(100 * row.value("share", 0.0), "%.0f") << "%</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
    const json recent = robot.value("recentMatches", json::array());
    // The explanation is needed only if melees are in view, and that is judged by the recent
    // matches listed below, not by the whole history behind the table.
    if (std::any_of(recent.begin(), recent.end(),
                    [](const json& m) { return m.value("format", std::string()) == "melee"; })) {
      out << "<p class=\"note\">A melee counts as a meeting with each other robot in it, the "
             "better place winning, as the ratings count it.</p>\n";
    }
  }
  out << "<h2>Recent matches</h2>\n<table id=\"recent\">\n<thead><tr><th>match</th>"
         "<th class=\"l\">kind</th><th class=\"l\">result</th><th class=\"l\">replay</th></tr>"
         "</thead>\n<tbody>\n";
  for (const json& m : robot.value("recentMatches", json::array())) {
    std::string kind = m.value("kind", std::string());
    if (m.value("format", std::string()) == "melee") kind += " (melee)";
    // The id is read with [] from a const object, so each recent match must have one.
    out << "<tr><td>" << matchLink(m["id"]) << "</td><td class=\"l\">" << esc(kind)
        << "</td><td class=\"l\">" << esc(placesText(m)) << "</td><td class=\"l\">";
    // Present once the match is done; until then the cell stays empty.
    if (m.contains("replay")) {
      out << "<a href=\"" << esc(m.value("replay", std::string())) << "\">replay</a>";
    }
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n<p class=\"note\">The same data: <a href=\"/api/robots/" << esc(name)
      << "\">/api/robots/" << esc(name) << "</a>.</p>\n"
      << kFoot;
  return out.str();
}

// Needs "id" and "seed" in the JSON, as both are read with []. Other fields fall back to defaults,
// so a queued match without a result still renders, with a dash for each place.
std::string matchPage(const json& match) {
  std::ostringstream out;
  const std::string id = match["id"].dump();
  out << head("Match " + id);
  const size_t slotCount = match.value("slots", json::array()).size();
  out << "<p id=\"summary\">" << esc(match.value("kind", std::string())) << " match"
      << (match.value("format", std::string()) == "melee"
              ? " (melee of " + std::to_string(slotCount) + ")"
              : std::string())
      << ", " << esc(match.value("state", std::string())) << ", seed " << esc(match["seed"]);
  // Set for a qualification, whose second client is the sample and has no slot of its own in the
  // table.
  if (match.contains("opponent")) {
    out << ", against the sample " << esc(match.value("opponent", std::string()));
  }
  out << ".</p>\n";
  if (match.contains("replay")) {
    out << "<p><a id=\"replay\" href=\"" << esc(match.value("replay", std::string()))
        << "\">Replay in the viewer</a> · <a href=\""
        << esc(match.value("recording", std::string())) << "\">recording</a></p>\n";
  }
  out << "<table id=\"slots\">\n<thead><tr><th>slot</th><th class=\"l\">robot</th><th>version</th>"
         "<th>place</th><th>kills</th><th>survived</th><th class=\"l\">client's end</th>"
         "<th class=\"l\">last error</th></tr></thead>\n<tbody>\n";
  // The standings: by place, those that never entered last, each with its
  // slot (a melee has many).
  std::vector<json> rows;
  for (const json& slot : match.value("slots", json::array())) rows.push_back(slot);
  // Slots without a place get 1 << 20 and sort behind the placed ones, as in placesText().
  auto rank = [](const json& slot) {
    return slot.value("placed", false) ? slot.value("place", 0) : 1 << 20;
  };
  // Stable, so that slots of equal rank, such as all of them before the match is played, stay in
  // slot order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const json& a, const json& b) { return rank(a) < rank(b); });
  for (const json& slot : rows) {
    out << "<tr><td>" << slot.value("slot", 0) << "</td><td class=\"l\">"
        << robotLink(slot.value("robot", std::string())) << "</td><td>" << slot.value("version", 0)
        << "</td><td>"
        << (slot.value("placed", false) ? std::to_string(slot.value("place", 0)) : std::string("-"))
        << "</td><td>" << slot.value("kills", 0) << "</td><td>"
        << number(slot.value("survived", 0.0)) << "</td><td class=\"l\">"
        << esc(slot.value("outcome", std::string())) << "</td><td class=\"l\">"
        << esc(slot.value("lastError", std::string())) << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  const json clients = match.value("clients", json::array());
  // These rows come from the worker's results and include the sample of a qualification; without a
  // result the section is left out.
  if (!clients.empty()) {
    out << "<h2>Clients</h2>\n<table id=\"clients\">\n<thead><tr><th class=\"l\">name</th>"
           "<th class=\"l\">outcome</th></tr></thead>\n<tbody>\n";
    for (const json& c : clients) {
      out << "<tr><td class=\"l\">" << esc(c.value("name", std::string()))
          << "</td><td class=\"l\">" << esc(c.value("outcome", std::string())) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";
  }
  out << "<p class=\"note\">The same data: <a href=\"/api/matches/" << esc(id) << "\">/api/matches/"
      << esc(id) << "</a>.</p>\n"
      << kFoot;
  return out.str();
}

// The message may contain text from the request, such as an unknown robot's name, and is escaped
// here.
std::string errorPage(unsigned status, const std::string& message) {
  return head("Error " + std::to_string(status)) + "<p class=\"problem\">" + esc(message) +
         "</p>\n" + kFoot;
}

}  // namespace ladder

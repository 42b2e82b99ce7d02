// Writing the report's matches, their filters and the head-to-head view.
#include "arena/tournament/report_matches.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>

#include "arena/tournament/recording_choice.h"
#include "arena/tournament/report_html.h"

namespace {

// An outcome the filter offers: its option value and label, and whether it
// is the chosen robot's own when a robot is chosen (won, a client's end)
// or the match's (nobody entered, cut short).
struct OutcomeChoice {
  // The value serves twice: as the option's value in the page and, after "o-", as the class that
  // rowClasses writes on the rows. The two spellings must stay equal, because the rules hide rows
  // that lack the class: one that no row has would empty the list.
  std::string value;
  std::string label;
  // When true, matchFilterStyle writes one rule for each robot and one for no robot chosen. When
  // false, it writes a single rule that holds whatever robot is chosen.
  bool perRobot = true;
};

std::string robotValue(int robot) {
  // The number is the robot's index in the tournament's names. The letter in front is needed
  // because a CSS class selector cannot start with a bare digit: ".r3" is valid, ".3" is not.
  return "r" + std::to_string(robot);
}

// A client's end as a class name: the match's names are already plain, but
// a results file may bring any text.
std::string classWord(const std::string& text) {
  // The mapping loses detail: capitals, spaces and each byte of a non-ASCII character become '_',
  // so "timed out" and "timed_out" give the same word and share one filter rule. What comes out
  // holds no quote, backslash or space, which chosen and the class attribute both rely on.
  std::string word;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    word += plain ? c : '_';
  }
  return word;
}

// Robots in the order the page lists them: the ranking's, else their own.
std::vector<int> robotOrder(const Tournament& t, const TournamentAnalysis& a) {
  std::vector<int> order;
  // The ranking's order is taken only when a match was played and it has a row for each name.
  // Otherwise index order is used, so that no robot drops out of the selects, the rules or the
  // head-to-head panels.
  if (a.played > 0 && a.ranking.order.size() == t.names.size()) {
    for (const RankedRobot& row : a.ranking.order) order.push_back(row.robot);
  } else {
    for (size_t i = 0; i < t.names.size(); ++i) order.push_back(static_cast<int>(i));
  }
  return order;
}

// The filter's outcomes: the places always, then what happened in these
// results only (so the list is not padded with ends nobody had).
std::vector<OutcomeChoice> outcomeChoices(const TournamentResults& results) {
  std::vector<OutcomeChoice> choices{
      {"won", "won", true}, {"lost", "lost", true}, {"drawn", "drawn", true}};
  // One pass over the records notes which kinds of outcome occurred. An end is kept once, in the
  // order first met, and an empty result adds nothing.
  bool failed = false, cutShort = false;
  std::vector<std::string> ends;
  for (const MatchRecord& record : results.records) {
    failed = failed || record.failed;
    cutShort = cutShort || record.cutShort;
    for (const SlotResult& slot : record.slots) {
      if (!slot.result.empty() && std::find(ends.begin(), ends.end(), slot.result) == ends.end()) {
        ends.push_back(slot.result);
      }
    }
  }
  if (failed) choices.push_back({"failed", "nobody entered", false});
  if (cutShort) choices.push_back({"cut-short", "cut short", false});
  // Clients' ends in the tables' order, any other kind after them.
  std::vector<std::string> kinds = outcomeKinds();
  // A kind's rank is its position in `kinds`. A kind not listed there gets end(), which compares
  // after the known ones, and the stable sort leaves such kinds in the order they were first met.
  std::stable_sort(ends.begin(), ends.end(), [&](const std::string& x, const std::string& y) {
    auto rank = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k); };
    return rank(x) < rank(y);
  });
  for (const std::string& end : ends) {
    // The "end-" prefix keeps results apart from places: a client's result that read "won" would
    // become "end-won" and not mix with the place outcome "won".
    choices.push_back({"end-" + classWord(end), "client " + end, true});
  }
  return choices;
}

// The classes of a match's row that the filters' rules look for: its
// robots ("r3"), and each outcome for the match ("o-won": someone won) and
// for each robot ("o-won-r3": robot 3 won).
std::string rowClasses(const MatchRecord& record) {
  std::vector<std::string> classes;
  std::set<std::string> matchLevel;
  // The number of slots that placed first decides between a win and a draw. Places 1, 2, 3 give
  // one first, so "won", "lost", "lost"; places 1, 1, 3 give two, so "drawn", "drawn", "lost".
  const auto firsts = std::count_if(record.slots.begin(), record.slots.end(),
                                    [](const SlotResult& s) { return s.placed && s.place == 1; });
  for (const SlotResult& slot : record.slots) {
    const std::string robot = robotValue(slot.robot);
    classes.push_back(robot);
    // A match that nobody entered gets no won, drawn or lost class, but the ends of its clients
    // are still marked below.
    if (!record.failed) {
      const bool first = slot.placed && slot.place == 1;
      // A slot that was not placed counts as lost, since `first` is false for it.
      const std::string place = first && firsts == 1 ? "won" : first ? "drawn" : "lost";
      classes.push_back("o-" + place + "-" + robot);
      // The set keeps a match-level class single when several robots share the outcome, as with
      // two losers in one melee.
      matchLevel.insert("o-" + place);
    }
    if (!slot.result.empty()) {
      const std::string end = "o-end-" + classWord(slot.result);
      classes.push_back(end + "-" + robot);
      matchLevel.insert(end);
    }
  }
  if (record.failed) matchLevel.insert("o-failed");
  if (record.cutShort) matchLevel.insert("o-cut-short");
  classes.insert(classes.end(), matchLevel.begin(), matchLevel.end());
  // For slots of robots 0 and 3 where robot 3 wins and neither has a result text, the outcome is
  // "r0 o-lost-r0 r3 o-won-r3 o-lost o-won".
  std::string text;
  for (const std::string& c : classes) text += (text.empty() ? "" : " ") + c;
  return text;
}

std::string chosen(const char* select, const std::string& value) {
  // The condition is meant to be appended to "body", and several can be chained to require them
  // all. An empty value matches the "any" option. The value goes into a quoted CSS string as it
  // is, so it must hold no quote or backslash.
  return ":has(#" + std::string(select) + " option[value=\"" + value + "\"]:checked)";
}

// These ids tie the selects that writeSelect writes to the rules of matchFilterStyle, so both
// sides must take them from here.
const char* kRobotSelect = "filter-robot";
const char* kAgainstSelect = "filter-against";
const char* kOutcomeSelect = "filter-outcome";

void writeSelect(std::ostream& out, const char* id, const char* label,
                 const std::vector<std::pair<std::string, std::string>>& options) {
  // The browser keeps the choice when the page is opened again by going
  // back (from a replay, say), and the rules read whatever it kept.
  out << "<label>" << label << " <select id=\"" << id
      << "\"><option value=\"\" selected>any</option>";
  // These follow the "any" option, whose empty value is how the rules recognise that nothing was
  // chosen.
  for (const auto& [value, text] : options) {
    out << "<option value=\"" << htmlEscape(value) << "\">" << htmlEscape(text) << "</option>";
  }
  out << "</select></label>\n";
}

void writeHeadToHead(std::ostream& out, const Tournament& t, const TournamentResults& results,
                     int a, int b) {
  // `a` and `b` must be valid indexes into the names. Each panel carries a "p-" class for both of
  // its robots, by which the style rules decide whether it stays visible.
  const HeadToHead h = headToHead(results, a, b);
  const std::string nameA = htmlEscape(t.names[a]);
  const std::string nameB = htmlEscape(t.names[b]);
  out << "<section class=\"h2h p-" << robotValue(a) << " p-" << robotValue(b) << "\" id=\"h2h-"
      << robotValue(a) << "-" << robotValue(b) << "\">\n<h3>" << nameA << " vs " << nameB
      << "</h3>\n<table class=\"h2h-table\">\n<thead><tr><th>earlier slot</th><th>meetings</th>"
      << "<th>" << nameA << " ahead</th><th>" << nameB << " ahead</th><th>level</th></tr></thead>"
      << "\n<tbody>\n";
  auto row = [&](const char* kind, const std::string& label, const HeadToHead::Count& c) {
    out << "<tr class=\"" << kind << "\"><td>" << label << "</td><td>" << c.meetings << "</td><td>"
        << c.aAhead << "</td><td>" << c.bAhead << "</td><td>" << c.level << "</td></tr>\n";
  };
  // The label names the robot with the earlier slot, which is how `first` is split: index 0 for
  // `a`, index 1 for `b`.
  row("first-a", nameA, h.first[0]);
  row("first-b", nameB, h.first[1]);
  row("total", "either", h.total());
  out << "</tbody>\n</table>\n";
  if (h.failed > 0) {
    out << "<p class=\"note\">Nobody entered in " << h.failed << " more of their matches.</p>\n";
  }
  out << "</section>\n";
}

void writeMatchRow(std::ostream& out, const Tournament& t, const MatchRecord& record,
                   ReportLinks links) {
  std::string slots, places;
  for (const SlotResult& slot : record.slots) {
    if (!slots.empty()) slots += ", ";
    slots += t.names[slot.robot];
  }
  std::vector<const SlotResult*> byPlace;
  for (const SlotResult& slot : record.slots) {
    if (slot.placed) byPlace.push_back(&slot);
  }
  // Robots that share a place stay in slot order: slots X, Y, Z with places 2, 1, 1 read "1. Y, 1.
  // Z, 2. X". Slots without a place were left out above.
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [](const SlotResult* a, const SlotResult* b) { return a->place < b->place; });
  for (const SlotResult* slot : byPlace) {
    if (!places.empty()) places += ", ";
    places += std::to_string(slot->place) + ". " + t.names[slot->robot];
  }
  // This replaces the list of places, while the cut-short note is appended, so a match with both
  // marks shows both.
  if (record.failed) places = "failed: nobody entered";
  if (record.cutShort) places += " (cut short: " + cutShortNote(record, t.names) + ")";
  out << "<tr class=\"" << rowClasses(record) << "\"><td>" << record.match.number << "</td><td>"
      << record.match.seed << "</td><td>" << htmlEscape(slots) << "</td><td>" << htmlEscape(places)
      << "</td>";
  // Only a recording that was kept (--record-matches) and is there is linked.
  const std::string recording = keptRecording(t, record);
  if (recording.empty()) {
    out << "<td class=\"none\">not kept</td><td></td></tr>\n";
    return;
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is then the
  // file name.
  const std::string file = recording.substr(recording.rfind('/') + 1);
  out << "<td><a class=\"recording\" href=\"" << htmlEscape(recording) << "\">" << htmlEscape(file)
      << "</a></td><td>";
  if (links == ReportLinks::Served) {
    // The viewer page beside this one plays the recording that it is named.
    out << "<a class=\"replay\" href=\"index.html?replay=" << htmlEscape(recording)
        << "\">watch</a>";
  } else {
    out << "<code class=\"replay\">" << htmlEscape(t.replayCommand(record.match)) << "</code>";
  }
  out << "</td></tr>\n";
}

}  // namespace

HeadToHead::Count HeadToHead::total() const {
  // The values follow the order of Count's fields: meetings, aAhead, bAhead, level.
  return {first[0].meetings + first[1].meetings, first[0].aAhead + first[1].aAhead,
          first[0].bAhead + first[1].bAhead, first[0].level + first[1].level};
}

HeadToHead headToHead(const TournamentResults& results, int a, int b) {
  HeadToHead h;
  for (const MatchRecord& record : results.records) {
    const MatchPlaces places = placesOf(record);
    // Gives the robot's position in the match, or the size of the list when it did not take part;
    // the test below turns that into a skip.
    const auto at = [&](int robot) {
      return static_cast<size_t>(std::find(places.robots.begin(), places.robots.end(), robot) -
                                 places.robots.begin());
    };
    const size_t slotA = at(a), slotB = at(b);
    if (a == b || slotA >= places.robots.size() || slotB >= places.robots.size()) continue;
    // This comes after the test that both took part, so only failures of this pair are counted,
    // and before the meeting is counted, so they stay out of it.
    if (record.failed) {
      h.failed += 1;
      continue;
    }
    // With `a` at position 1 and `b` at position 0, 1 < 0 is false and the meeting goes to
    // first[1].
    HeadToHead::Count& c = h.first[slotA < slotB ? 0 : 1];
    c.meetings += 1;
    // The lower place is ahead. Exactly one of the three counters grows for each meeting, so
    // aAhead + bAhead + level equals meetings.
    const double placeA = places.places[slotA], placeB = places.places[slotB];
    (placeA < placeB ? c.aAhead : placeB < placeA ? c.bAhead : c.level) += 1;
  }
  return h;
}

std::string matchFilterStyle(const Tournament& t, const TournamentResults& results,
                             const TournamentAnalysis& a) {
  // The filters work by hiding: each rule hides the rows that miss one chosen value. A row shows
  // only if no rule hides it, so the three selects combine as "and" without rules for their
  // combinations.
  const std::vector<int> robots = robotOrder(t, a);
  const std::string rows = " #matches tbody tr";
  std::ostringstream css;
  // Both selects get the same rule, as a match is wanted when it has both robots in either order.
  // The same robot chosen twice simply leaves all its matches.
  for (const char* select : {kRobotSelect, kAgainstSelect}) {
    for (int robot : robots) {
      const std::string r = robotValue(robot);
      css << "body" << chosen(select, r) << rows << ":not(." << r << "){display:none}\n";
    }
  }
  for (const OutcomeChoice& o : outcomeChoices(results)) {
    const std::string when = chosen(kOutcomeSelect, o.value);
    if (!o.perRobot) {
      css << "body" << when << rows << ":not(.o-" << o.value << "){display:none}\n";
      continue;
    }
    // With no robot chosen the match-level class is asked for, such as "o-won"; with robot 3
    // chosen, the loop below asks for "o-won-r3" instead. The conditions exclude each other, so
    // one outcome rule applies at a time.
    css << "body" << chosen(kRobotSelect, "") << when << rows << ":not(.o-" << o.value
        << "){display:none}\n";
    for (int robot : robots) {
      const std::string r = robotValue(robot);
      css << "body" << chosen(kRobotSelect, r) << when << rows << ":not(.o-" << o.value << "-" << r
          << "){display:none}\n";
    }
  }
  // A pair's panel shows when both robots are chosen, and only theirs: the
  // rule that shows them has no weight of its own (:where), so that each
  // rule that hides one is stronger.
  const std::string both = ":where(:has(#" + std::string(kRobotSelect) +
                           " option:not([value=\"\"]):checked):has(#" + kAgainstSelect +
                           " option:not([value=\"\"]):checked))";
  // In weight, ".h2h" alone loses to "body .h2h", and that loses to the hiding rules below, whose
  // :has() counts the id inside it.
  css << ".h2h{display:none}\nbody" << both << " .h2h{display:block}\nbody" << both
      << " #h2h-hint{display:none}\n";
  // With r0 and r3 chosen, panels without p-r0 and panels without p-r3 are both hidden, which
  // leaves the one for that pair.
  for (const char* select : {kRobotSelect, kAgainstSelect}) {
    for (int robot : robots) {
      const std::string r = robotValue(robot);
      css << "body" << chosen(select, r) << " .h2h:not(.p-" << r << "){display:none}\n";
    }
  }
  // The same robot chosen twice would pass both rules above and show all of its panels, so that
  // case is hidden separately.
  for (int robot : robots) {
    const std::string r = robotValue(robot);
    css << "body" << chosen(kRobotSelect, r) << chosen(kAgainstSelect, r)
        << " .h2h{display:none}\n";
  }
  // Counts the rows left showing: hidden ones do not count.
  css << "body{counter-reset:shown}" << rows << "{counter-increment:shown}\n"
      << "#matches-shown::before{content:counter(shown) \" of " << results.records.size()
      << " matches shown\"}\n";
  return css.str();
}

void writeMatchSection(std::ostream& out, const Tournament& t, const TournamentResults& results,
                       const TournamentAnalysis& a, ReportLinks links) {
  // The options come from the same robotOrder and outcomeChoices as the rules of matchFilterStyle.
  // Both must be given the same results, or an option could have no rule behind it.
  const std::vector<int> robots = robotOrder(t, a);
  std::vector<std::pair<std::string, std::string>> robotOptions;
  for (int robot : robots) robotOptions.emplace_back(robotValue(robot), t.names[robot]);
  std::vector<std::pair<std::string, std::string>> outcomeOptions;
  for (const OutcomeChoice& o : outcomeChoices(results)) {
    outcomeOptions.emplace_back(o.value, o.label);
  }
  out << "<h2>Matches</h2>\n<div id=\"match-view\">\n<div id=\"match-filters\">\n";
  writeSelect(out, kRobotSelect, "robot", robotOptions);
  writeSelect(out, kAgainstSelect, "against", robotOptions);
  writeSelect(out, kOutcomeSelect, "outcome", outcomeOptions);
  out << "</div>\n<p class=\"note\" id=\"filter-note\">An outcome is the chosen robot's "
         "(won: it placed first alone; drawn: first with others; lost: behind someone; "
         "a client's end: its own client's), or with no robot chosen, anyone's.</p>\n";
  if (links == ReportLinks::File) {
    out << "<p class=\"note\" id=\"serve-note\">To open each replay in the viewer from this "
           "page, serve it: <code id=\"serve-command\">"
        << htmlEscape(shellQuote(t.arenaProgram) + " --tournament-report " + shellQuote(t.outDir) +
                      " --http 0")
        << "</code> (the address to open is printed).</p>\n";
  }
  out << "<div id=\"head-to-head\">\n<p class=\"note\" id=\"h2h-hint\">Choose a robot and "
         "another against it for their head-to-head: their meetings and who placed ahead, by "
         "which of them had the earlier slot (in pairs, slot 1).</p>\n";
  // Starting y after x writes each pair once: 4 robots give 6 panels. The robot listed earlier is
  // `a` in its panel, whichever select it is later chosen in.
  for (size_t x = 0; x < robots.size(); ++x) {
    for (size_t y = x + 1; y < robots.size(); ++y) {
      writeHeadToHead(out, t, results, robots[x], robots[y]);
    }
  }
  out << "</div>\n<table id=\"matches\">\n<thead><tr><th>match</th><th>seed</th><th>slots</th>"
         "<th>places</th><th>recording</th><th>replay</th></tr></thead>\n<tbody>\n";
  for (const MatchRecord& record : results.records) writeMatchRow(out, t, record, links);
  // The counting paragraph has to follow the table, because a CSS counter shows the value it has
  // reached at that point of the document.
  out << "</tbody>\n</table>\n<p class=\"note\" id=\"matches-shown\"></p>\n</div>\n";
}

// Text and JSON forms of the standings.
#include "arena/server/standings_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "arena/world/printable_text.h"

namespace {

// Renders the standings as an aligned text table and as JSON, which writeResultsFile puts in a
// file. The table goes over the rows twice, first for the column widths and then to print; both
// passes measure names through printable, so the padding cannot fall below two spaces. An empty
// name shows as "-" in the table, while the JSON keeps names as they are.
std::string printable(const std::string& text) {
  return text.empty() ? std::string("-") : printableText(text);
}

}  // namespace

std::string formatStandingsTable(const std::vector<Standing>& standings) {
  // The widths start at the lengths of the two headings, so the subtractions below cannot wrap.
  // With a longest name of 7, the heading is followed by 7 - 4 + 2 = 5 spaces and that name by 2.
  size_t nameWidth = 4;
  size_t ownerWidth = 5;
  for (const Standing& s : standings) {
    nameWidth = std::max(nameWidth, printable(s.name).size());
    ownerWidth = std::max(ownerWidth, printable(s.owner).size());
  }
  std::ostringstream out;
  char line[64];
  out << "place  " << std::string("name") << std::string(nameWidth - 4 + 2, ' ') << "owner"
      << std::string(ownerWidth - 5 + 2, ' ') << "kills  health  survived  ahead by\n";
  for (const Standing& s : standings) {
    std::string name = printable(s.name);
    std::string owner = printable(s.owner);
    // Names go straight to the stream, since the 64 bytes of line would cut a long one.
    std::snprintf(line, sizeof line, "%5d  ", s.place);
    out << line << name << std::string(nameWidth - name.size() + 2, ' ') << owner
        << std::string(ownerWidth - owner.size() + 2, ' ');
    std::snprintf(line, sizeof line, "%5d  %6.1f  %7.1fs  %-8s%s\n", static_cast<int>(s.kills),
                  s.health, s.timeSurvived, s.aheadBy.c_str(), s.alive ? "" : "  (destroyed)");
    out << line;
  }
  if (standings.empty()) out << "(no robot entered the match)\n";
  if (standings.size() > 1)
    out << "(ahead by: the first rule of arena --help's ranking that tells a robot from the "
           "next)\n";
  return out.str();
}

std::string standingsJson(const std::vector<Standing>& standings, uint64_t seed) {
  nlohmann::json rows = nlohmann::json::array();
  for (const Standing& s : standings) {
    nlohmann::json row = {{"place", s.place},
                          {"id", s.id},
                          {"name", s.name},
                          {"owner", s.owner},
                          {"kills", s.kills},
                          {"health", s.health},
                          {"timeSurvived", s.timeSurvived},
                          {"alive", s.alive},
                          {"aheadBy", s.aheadBy}};
    // What ties the row to its client in a match; a robot run by hand has none.
    if (s.slot != 0) row["slot"] = s.slot;
    rows.push_back(std::move(row));
  }
  nlohmann::json doc = {{"seed", seed}, {"standings", rows}};
  // By default dump throws on bytes that are not UTF-8; false leaves valid non-ASCII text
  // unescaped.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool writeResultsFile(const std::string& path, const std::vector<Standing>& standings,
                      uint64_t seed, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot open " + path;
    return false;
  }
  out << standingsJson(standings, seed);
  out.close();
  // Output is buffered, so a failed write may show only once close has flushed it.
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// Written from the ranking rule itself, so help and standings cannot differ.
#include "arena/app/help_text.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "arena/world/ranking_rule.h"

namespace {

// The rule's lines ("  1. alive: rule") as a two-column list, "  1. alive"
// then the rule at one column: help2man makes such lines a list in the man
// page rather than running them into one paragraph.
std::string rankingList() {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(rankingRuleText());
  size_t width = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t cut = line.find(": ");
    if (cut == std::string::npos) {
      rows.push_back({line, ""});
      continue;
    }
    rows.push_back({line.substr(0, cut), line.substr(cut + 2)});
    // The numbered keys set the column; the longer closing line has its own.
    if (rows.back().first.size() < 16) width = std::max(width, rows.back().first.size());
  }
  std::string text;
  for (const auto& [tag, rule] : rows) {
    const size_t gap = tag.size() < width + 3 ? width + 3 - tag.size() : 3;
    text += rule.empty() ? tag + "\n" : tag + std::string(gap, ' ') + rule + "\n";
  }
  return text;
}

}  // namespace

std::string arenaHelpFooter() {
  return "Ranking (the standings' \"ahead by\" column names the rule that placed a robot above\n"
         "the next):\n" +
         rankingList() +
         "\n"
         "Matches (--match): each script runs in its own client, `robot` beside the arena\n"
         "(or --client), with the librobot.js found beside the arena copied into the\n"
         "client's scratch directory, and in its diagnostics mode (robot --diagnose: a\n"
         "call stopped for its argument count and an unknown robot member are named).\n"
         "Each client is held to --client-memory, --cpu-guard and the output limits,\n"
         "and, unless --no-client-box, runs in a box: its own namespaces through\n"
         "bubblewrap (only its own processes and files, no terminal, no capabilities),\n"
         "its own control group and user id where the machine allows, TCP only to this\n"
         "arena's two ports, no other sockets, no file writes (what the machine offers\n"
         "is checked at start and printed; docs/box.md has the details). The clients\n"
         "table and the results file say how each client ended: ran to the end, ended\n"
         "by itself, script error (with the last error line), over its memory limit,\n"
         "stuck, crashed, never connected.\n"
         "\n"
         "Ctrl-C (SIGINT) or SIGTERM ends the match at once with the standings of that\n"
         "moment (every robot on the field alive, with its health); the log and the\n"
         "results file (\"interrupted\": true) say the match was interrupted.\n"
         "\n"
         "Exit status: 0 when the run ended (a match that ran, whatever the robots did);\n"
         "1 when a port, the viewer, a recording or the results file could not be opened;\n"
         "another non-zero status when the command line was refused (the message says\n"
         "why).\n";
}

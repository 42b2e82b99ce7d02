// Turning a tournament's match options into arena words.
#include "arena/tournament/match_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

std::string exactNumberText(double value) {
  char text[64];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::vector<std::string> matchArguments(const TournamentMatchOptions& o) {
  const MatchOptions& c = o.clients;
  std::vector<std::string> args;
  auto add = [&args](const char* option, std::string value) {
    args.push_back(option);
    args.push_back(std::move(value));
  };
  add("--time-limit", exactNumberText(o.timeLimit));
  add("--field", exactNumberText(o.fieldWidth) + "x" + exactNumberText(o.fieldHeight));
  add("--money", std::to_string(o.money));
  add("--tick-rate", std::to_string(o.tickRate));
  add("--client-memory", std::to_string(c.clientMemoryMb));
  add("--cpu-guard", exactNumberText(c.cpuGuardSeconds));
  add("--client-lines", std::to_string(c.clientLines));
  add("--client-line-bytes", std::to_string(c.clientLineBytes));
  add("--max-connections", std::to_string(o.maxConnections));
  add("--handshake-timeout", exactNumberText(o.handshakeTimeout));
  add("--frame-timeout", exactNumberText(o.frameTimeout));
  add("--frame-memory", exactNumberText(o.frameMemoryMiB));
  add("--snapshot-rate", exactNumberText(o.snapshotRate));
  // Absolute, so that a match started from any folder finds the same client.
  if (!c.clientPath.empty()) add("--client", std::filesystem::absolute(c.clientPath).string());
  if (c.noBox) args.push_back("--no-client-box");
  add("--wall-limit", exactNumberText(c.wallLimitSeconds));
  if (o.lockstep) {
    args.push_back("--lockstep");
    if (!o.thinkLimitMs.empty()) add("--think-limit", o.thinkLimitMs);
    if (o.thinkBudgetSeconds >= 0) add("--think-budget", exactNumberText(o.thinkBudgetSeconds));
  }
  return args;
}

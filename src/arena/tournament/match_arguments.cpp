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
  std::vector<std::string> args{
      "--time-limit",
      exactNumberText(o.timeLimit),
      "--field",
      exactNumberText(o.fieldWidth) + "x" + exactNumberText(o.fieldHeight),
      "--money",
      std::to_string(o.money),
      "--tick-rate",
      std::to_string(o.tickRate),
      "--client-memory",
      std::to_string(c.clientMemoryMb),
      "--cpu-guard",
      exactNumberText(c.cpuGuardSeconds),
      "--client-lines",
      std::to_string(c.clientLines),
      "--client-line-bytes",
      std::to_string(c.clientLineBytes),
      "--max-connections",
      std::to_string(o.maxConnections),
      "--handshake-timeout",
      exactNumberText(o.handshakeTimeout),
      "--frame-timeout",
      exactNumberText(o.frameTimeout),
      "--frame-memory",
      exactNumberText(o.frameMemoryMiB)};
  // Absolute, so that a match started from any folder finds the same client.
  if (!c.clientPath.empty()) {
    args.insert(args.end(), {"--client", std::filesystem::absolute(c.clientPath).string()});
  }
  if (c.noBox) args.push_back("--no-client-box");
  if (o.lockstep) {
    args.push_back("--lockstep");
    if (!o.thinkLimitMs.empty()) args.insert(args.end(), {"--think-limit", o.thinkLimitMs});
  }
  return args;
}

// Turning a match's record back into arena words.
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

std::vector<std::string> matchArguments(const MatchConfig& config) {
  const WorldConfig& w = config.world;
  const LinkOptions& l = config.links;
  const MatchClientOptions& c = config.clients;
  const LockstepOptions& lockstep = config.lockstep;
  std::vector<std::string> args;
  auto add = [&args](const char* option, std::string value) {
    args.push_back(option);
    args.push_back(std::move(value));
  };
  add("--time-limit", exactNumberText(w.timeLimit));
  add("--field", exactNumberText(w.fieldWidth) + "x" + exactNumberText(w.fieldHeight));
  add("--money", std::to_string(w.startingMoney));
  add("--tick-rate", std::to_string(w.tickRate));
  add("--client-memory", std::to_string(c.clientMemoryMb));
  add("--cpu-guard", exactNumberText(c.cpuGuardSeconds));
  add("--client-lines", std::to_string(c.clientLines));
  add("--client-line-bytes", std::to_string(c.clientLineBytes));
  add("--max-connections", std::to_string(l.maxConnections));
  add("--handshake-timeout", exactNumberText(l.handshakeTimeout));
  add("--frame-timeout", exactNumberText(l.frameTimeout));
  add("--frame-memory", exactNumberText(l.frameMemoryMiB));
  add("--snapshot-rate", exactNumberText(config.snapshotRate));
  // Absolute, so that a match started from any folder finds the same client.
  if (!c.clientPath.empty()) add("--client", std::filesystem::absolute(c.clientPath).string());
  if (c.noBox) args.push_back("--no-client-box");
  add("--wall-limit", exactNumberText(c.wallLimitSeconds));
  if (lockstep.enabled) {
    args.push_back("--lockstep");
    add("--think-limit", std::to_string(lockstep.thinkLimitMs));
    // Negative: the match's own default, which follows its time limit.
    if (lockstep.thinkBudgetSeconds >= 0) {
      add("--think-budget", exactNumberText(lockstep.thinkBudgetSeconds));
    }
  }
  return args;
}

double wallLimitOf(const std::vector<std::string>& arguments) {
  for (size_t k = 0; k + 1 < arguments.size(); ++k) {
    if (arguments[k] == "--wall-limit") return std::strtod(arguments[k + 1].c_str(), nullptr);
  }
  return 0.0;
}

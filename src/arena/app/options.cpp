// Declaration and checking of the arena's command-line options.
#include "arena/app/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <random>

#include "arena/app/help_text.h"
#include "common/finite_number.h"

namespace {

// Parses "WxH" (for example 1000x800) into two positive finite sizes.
bool parseField(const std::string& text, double& width, double& height) {
  size_t cut = text.find_first_of("xX");
  if (cut == std::string::npos) return false;
  try {
    size_t used = 0;
    std::string w = text.substr(0, cut);
    std::string h = text.substr(cut + 1);
    double wv = std::stod(w, &used);
    if (used != w.size()) return false;
    double hv = std::stod(h, &used);
    if (used != h.size()) return false;
    if (!std::isfinite(wv) || !std::isfinite(hv) || wv <= 0 || hv <= 0) return false;
    width = wv;
    height = hv;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void declareArenaOptions(CLI::App& app, ArenaOptions& options) {
  app.description(
      "Practice arena: simulates a match of robots that connect over TCP, one robot link and "
      "one graphics link per robot client.");

  app.add_option("--listen", options.listenAddress, "Address to listen on for both kinds of link")
      ->capture_default_str();
  app.add_option("--robot-port", options.robotPort,
                 "TCP port for robot links (0: any free port; the ports in use are printed at "
                 "start)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--graphics-port", options.graphicsPort,
                 "TCP port for graphics links (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option(
         "--max-connections", options.maxConnections,
         "Most connections open at once, both kinds together; at the limit a new one takes the "
         "place of the least useful (no handshake or no robot yet, idle longest)")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--handshake-timeout", options.handshakeTimeout,
                 "Seconds a new connection has to complete its handshake before it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--frame-timeout", options.frameTimeout,
                 "Seconds a request frame, once started, has to arrive whole before its "
                 "connection is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--frame-memory", options.frameMemoryMiB,
                 "MiB that unfinished request frames may hold, all connections together; a "
                 "connection whose frame would pass it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(1.0, 65536.0))
      ->capture_default_str();

  app.add_option_function<std::string>(
         "--field",
         [&options](const std::string& text) {
           if (!parseField(text, options.fieldWidth, options.fieldHeight)) {
             throw CLI::ValidationError("--field", "expected WIDTHxHEIGHT, e.g. 1000x1000");
           }
         },
         "Field size in units, WIDTHxHEIGHT")
      ->type_name("WxH")
      ->default_str("1000x1000");
  app.add_option("--tick-rate", options.tickRate, "Simulation ticks per second")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--seed", options.seed,
                 "Seed of the random placement; the same seed and the same commands replay a "
                 "match (default: random, printed at start)");
  app.add_option("--money", options.money, "Money each robot starts with for buying parts")
      ->check(CLI::Range(0, 1000000000))
      ->capture_default_str();
  app.add_option("--time-limit", options.timeLimit,
                 "Match length in seconds from the first robot's entry (0: no limit)")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9))
      ->capture_default_str();

  app.add_option("--results", options.resultsFile,
                 "Write the final standings to FILE as JSON when the arena ends")
      ->type_name("FILE");
  app.add_flag("--exit-when-over", options.exitWhenOver,
               "Exit as soon as the match ends instead of waiting for a signal");

  declareViewerOptions(app, options.viewer);
  declareMatchOptions(app, options.match);
  declareLockstepOptions(app, options.lockstep);
  declareTournamentOptions(app, options.tournament);
  app.footer(arenaHelpFooter());
}

WorldConfig worldConfigFrom(const ArenaOptions& options, uint64_t seed) {
  WorldConfig config;
  config.fieldWidth = options.fieldWidth;
  config.fieldHeight = options.fieldHeight;
  config.tickRate = options.tickRate;
  config.seed = seed;
  config.startingMoney = options.money;
  config.timeLimit = options.timeLimit;
  return config;
}

uint64_t chooseSeed(const ArenaOptions& options) {
  if (options.seed) return *options.seed;
  std::random_device device;
  // Kept below 2^53 so that the printed seed survives a trip through JSON.
  uint64_t seed = (static_cast<uint64_t>(device()) << 32 | device()) & ((1ull << 53) - 1);
  return seed;
}

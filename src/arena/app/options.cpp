// Declaration and checking of the arena's command-line options.
#include "arena/app/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <random>
#include <sstream>

#include "arena/app/help_text.h"
#include "arena/app/lockstep_options.h"
#include "arena/match/match_options.h"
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

// The field's size as --field reads it.
std::string fieldText(const WorldConfig& world) {
  std::ostringstream text;
  text << world.fieldWidth << "x" << world.fieldHeight;
  return text.str();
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
  MatchConfig& match = options.match;
  WorldConfig& world = match.world;
  app.add_option(
         "--max-connections", match.links.maxConnections,
         "Most connections open at once, both kinds together; at the limit a new one takes the "
         "place of the least useful (no handshake or no robot yet, idle longest)")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--handshake-timeout", match.links.handshakeTimeout,
                 "Seconds a new connection has to complete its handshake before it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--frame-timeout", match.links.frameTimeout,
                 "Seconds a request frame, once started, has to arrive whole before its "
                 "connection is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--frame-memory", match.links.frameMemoryMiB,
                 "MiB that unfinished request frames may hold, all connections together; a "
                 "connection whose frame would pass it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(1.0, 65536.0))
      ->capture_default_str();

  app.add_option_function<std::string>(
         "--field",
         [&world](const std::string& text) {
           if (!parseField(text, world.fieldWidth, world.fieldHeight)) {
             throw CLI::ValidationError("--field", "expected WIDTHxHEIGHT, e.g. 1000x1000");
           }
         },
         "Field size in units, WIDTHxHEIGHT")
      ->type_name("WxH")
      ->default_str(fieldText(world));
  app.add_option("--tick-rate", world.tickRate, "Simulation ticks per second")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--seed", match.seed,
                 "Seed of the random placement; the same seed and the same commands replay a "
                 "match (default: random, printed at start)");
  app.add_option("--money", world.startingMoney, "Money each robot starts with for buying parts")
      ->check(CLI::Range(0, 1000000000))
      ->capture_default_str();
  app.add_option("--time-limit", world.timeLimit,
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
  app.add_option("--snapshot-rate", match.snapshotRate,
                 "Viewer snapshots per second, streamed and recorded")
      ->check(kFiniteNumber)
      ->check(CLI::Range(30.0, 200.0))
      ->capture_default_str();
  declareMatchOptions(app, match.clients);
  declareLockstepOptions(app, match.lockstep);
  declareTournamentOptions(app, options.tournament);
  // A real-time match has no virtual clock for the page's buttons to drive:
  // refused with what to do, rather than taken and left without buttons.
  app.callback([&options] {
    if (options.viewer.control && !options.match.lockstep.enabled) {
      throw CLI::ValidationError(
          "--control",
          "the page's pause, step and speed buttons drive a lockstep match's virtual clock, and "
          "this match runs in real time: add --lockstep (with --match SCRIPT...), or leave "
          "--control out to watch a real-time match");
    }
  });
  app.footer(arenaHelpFooter());
}

uint64_t chooseSeed(const MatchConfig& config) {
  if (config.seed) return *config.seed;
  std::random_device device;
  // Kept below 2^53 so that the printed seed survives a trip through JSON.
  uint64_t seed = (static_cast<uint64_t>(device()) << 32 | device()) & ((1ull << 53) - 1);
  return seed;
}

// Declaration and checking of the arena's command-line options.
#include "arena/app/options.h"

#include <CLI/CLI.hpp>
#include <random>

#include "arena/app/help_text.h"
#include "arena/match/match_options.h"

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
  declareMatchOptions(app, options.match);

  app.add_option("--results", options.resultsFile,
                 "Write the final standings to FILE as JSON when the arena ends")
      ->type_name("FILE");
  app.add_flag("--exit-when-over", options.exitWhenOver,
               "Exit as soon as the match ends instead of waiting for a signal");

  declareViewerOptions(app, options.viewer);
  // Only the page can resume a match that starts paused.
  app.get_option("--start-paused")->needs(app.get_option("--control"));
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

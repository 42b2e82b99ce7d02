// The arena executable: parses the command line and runs the arena.
#include <CLI/CLI.hpp>
#include <iostream>

#include "arena/app/options.h"
#include "arena/app/run_arena.h"

int main(int argc, char** argv) {
  ArenaOptions options;
  CLI::App app{"arena"};
  app.set_version_flag("--version", std::string("arena ") + ARENA_VERSION);
  declareArenaOptions(app, options);
  CLI11_PARSE(app, argc, argv);
  return runArena(options, std::cout, std::cerr);
}

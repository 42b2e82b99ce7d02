// The arena executable: parses the command line and runs the arena (or,
// inside a match client's namespaces, serves as the box's helper).
#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "arena/app/options.h"
#include "arena/app/run_arena.h"
#include "arena/match/client_box.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kEnterBoxArgument) == 0) return enterClientBox(argc, argv);
  ArenaOptions options;
  CLI::App app{"arena"};
  app.set_version_flag("--version", std::string("arena ") + ARENA_VERSION);
  declareArenaOptions(app, options);
  CLI11_PARSE(app, argc, argv);
  return runArena(options, std::cout, std::cerr);
}

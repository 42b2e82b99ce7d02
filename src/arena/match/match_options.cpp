// Declaring the match options and turning them into runner settings.
#include "arena/match/match_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "arena/match/prelude.h"
#include "install/install_paths.h"

namespace fs = std::filesystem;

namespace {

// Time allowed, beyond the time limit, for the clients to start and enter.
constexpr double kBackstopSlackSeconds = 30.0;

}  // namespace

void declareMatchOptions(CLI::App& app, MatchOptions& options) {
  app.add_option("--match", options.scripts,
                 "Run a match of these robot scripts: start one robot client per script against "
                 "this arena, log their output under their names, and exit with the standings "
                 "when the match is over")
      ->type_name("SCRIPT...")
      ->expected(1, -1);
  app.add_option("--client", options.clientPath,
                 "The robot client that --match runs (default: robot beside the arena)")
      ->type_name("PATH");
}

std::string executableDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return self.parent_path().string();
}

MatchSettings matchSettingsFrom(const MatchOptions& options, const std::string& listenAddress,
                                uint16_t robotPort, uint16_t graphicsPort, double timeLimit) {
  MatchSettings settings;
  settings.scripts = options.scripts;
  const fs::path here = executableDir();
  settings.clientProgram = options.clientPath.empty() ? (here / "robot").string()
                                                      : fs::absolute(options.clientPath).string();
  settings.libraryFile = (here / "librobot.js").string();
  // An installed arena has no copy beside it: the installed one serves.
  if (!fs::exists(settings.libraryFile)) {
    if (auto installed = installedFile(fs::path("lib") / "librobot.js")) {
      settings.libraryFile = installed->string();
    }
  }
  settings.host = connectHostFor(listenAddress);
  settings.robotPort = robotPort;
  settings.graphicsPort = graphicsPort;
  if (timeLimit > 0) {
    settings.backstop = std::chrono::milliseconds(
        static_cast<int64_t>((timeLimit + kBackstopSlackSeconds) * 1000.0));
  }
  return settings;
}

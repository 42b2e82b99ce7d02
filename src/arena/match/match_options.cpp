// Declaring the match options and turning them into runner settings.
#include "arena/match/match_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "arena/match/prelude.h"
#include "common/finite_number.h"
#include "install/install_paths.h"

namespace fs = std::filesystem;

void declareMatchOptions(CLI::App& app, MatchClientOptions& options) {
  app.add_option("--match", options.scripts,
                 "Run a match of these robot scripts: start one robot client per script against "
                 "this arena, log their output under their names, and exit with the standings "
                 "when the match is over")
      ->type_name("SCRIPT...")
      ->expected(1, -1);
  app.add_option("--client", options.clientPath,
                 "The robot client that --match runs (default: robot beside the arena)")
      ->type_name("PATH");
  app.add_option("--client-memory", options.clientMemoryMb,
                 "Memory each match client may use, in MB (its heap and other private memory; "
                 "the kernel refuses more, and the client reports \"out of memory\"); 0: no "
                 "limit")
      ->type_name("MB")
      ->check(CLI::Range(0, 1 << 20))
      ->capture_default_str();
  app.add_option("--cpu-guard", options.cpuGuardSeconds,
                 "Stop a match client as stuck when it keeps a core busy this many seconds "
                 "without a break (an endless loop); 0: off")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  app.add_option("--client-lines", options.clientLines,
                 "Lines per second relayed from each match client, its robot's taunts "
                 "included; more are dropped and "
                 "counted, with one notice per second")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--client-line-bytes", options.clientLineBytes,
                 "Longest line relayed from a match client; longer ones are cut")
      ->type_name("BYTES")
      ->check(CLI::Range(16, 1 << 20))
      ->capture_default_str();
  app.add_option("--wall-limit", options.wallLimitSeconds,
                 "Wall-clock seconds after which a match that has not ended is cut short: it is "
                 "scored with the standings at that moment, and the results say so and which "
                 "robot held it up; 0: none (a tournament gives each match 3 times the time "
                 "limit plus 60 s)")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9))
      ->capture_default_str();
  app.add_flag("--no-client-box", options.noBox,
               "Run match clients outside the client box (by default each runs in its own "
               "namespaces and control group, may connect only to this arena's ports and "
               "write no file)");
}

std::string executableDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return self.parent_path().string();
}

MatchSettings matchSettingsFrom(const MatchClientOptions& options, const std::string& listenAddress,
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
  settings.limits.memoryBytes = static_cast<uint64_t>(options.clientMemoryMb) << 20;
  settings.limits.cpuGuardSeconds = options.cpuGuardSeconds;
  settings.limits.linesPerSecond = options.clientLines;
  settings.limits.maxLineBytes = options.clientLineBytes;
  settings.box = !options.noBox;
  if (timeLimit > 0) {
    settings.backstop = std::chrono::milliseconds(
        static_cast<int64_t>((timeLimit + kBackstopSlackSeconds) * 1000.0));
  }
  return settings;
}

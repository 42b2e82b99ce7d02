// Declaring the options of one match (its world, link limits, snapshots,
// clients and lockstep) and turning the clients' part into runner settings.
#include "arena/match/match_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "arena/match/prelude.h"
#include "common/exact_number_text.h"
#include "common/finite_number.h"
#include "install/install_paths.h"

namespace fs = std::filesystem;

namespace {

// Parses "WxH" (for example 1000x800) into two positive finite sizes.
bool parseField(const std::string& text, double& width, double& height) {
  // Splits at the first x: "1000x800" gives "1000" and "800". In "10x20x30" the second part is
  // "20x30", which the length check below refuses.
  size_t cut = text.find_first_of("xX");
  if (cut == std::string::npos) return false;
  try {
    size_t used = 0;
    std::string w = text.substr(0, cut);
    std::string h = text.substr(cut + 1);
    // stod stops quietly at the first character it cannot use, so `used` must equal the whole
    // length; "1000m" reads 4 of 5 characters and is refused. Empty text or a number out of range
    // throws instead, and the catch turns that into false.
    double wv = std::stod(w, &used);
    if (used != w.size()) return false;
    double hv = std::stod(h, &used);
    if (used != h.size()) return false;
    // stod also accepts "inf" and "nan", and a NaN would pass the `<= 0` tests, so finiteness is
    // tested separately.
    if (!std::isfinite(wv) || !std::isfinite(hv) || wv <= 0 || hv <= 0) return false;
    // Assigned only after both numbers have passed, so a refused text leaves the caller's size
    // untouched.
    width = wv;
    height = hv;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The field's size as --field reads it.
std::string fieldText(const WorldConfig& world) {
  // A stream prints six significant digits by default, enough for the help text; the writer of
  // --field uses exactNumberText instead, so that no digits are lost there.
  std::ostringstream text;
  text << world.fieldWidth << "x" << world.fieldHeight;
  return text.str();
}

// The two overloads let inherited() write a value back according to its field's type.
std::string wordOf(double value) {
  return exactNumberText(value);
}
std::string wordOf(int value) {
  return std::to_string(value);
}

// Declares an option that every match of a tournament inherits, and
// registers how its value is written back.
template <typename T>
CLI::Option* inherited(CLI::App& app, MatchOptionWords* words, const std::string& name, T& value,
                       const std::string& description) {
  // Without `words` the option is only declared, with nothing registered for writing it back.
  if (words) {
    // The name is copied because the caller's string is a temporary, while the value is held by
    // reference: the writer reports what the field holds when it runs, after parsing, not the
    // default at declaration. The field must therefore outlive `words`.
    words->add(name, [name, &value](std::vector<std::string>& out) {
      out.push_back(name);
      out.push_back(wordOf(value));
    });
  }
  // Returned so that the caller can chain its checks and default text.
  return app.add_option(name, value, description);
}

// Registers a written form of its own (`write`) for a declared option.
void inheritedAs(MatchOptionWords* words, std::string name, MatchOptionWords::Writer write,
                 bool flag = false, std::string sample = {}) {
  // For options whose written form depends on more than one value, or that are at times left out.
  if (words) words->add(std::move(name), std::move(write), flag, std::move(sample));
}

}  // namespace

// Options and writers refer straight into `match`, so it must stay alive and in place while `app`
// parses and while `words` is used. Defaults must be in `match` before the call, since
// capture_default_str reads them here for the help text.
void declareMatchOptions(CLI::App& app, MatchConfig& match, MatchOptionWords* words) {
  LinkOptions& links = match.links;
  inherited(app, words, "--max-connections", links.maxConnections,
            "Most connections open at once, both kinds together; at the limit a new one takes "
            "the place of the least useful (no handshake or no robot yet, idle longest)")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  // NaN compares false with both bounds of a range, so the fractional options carry a finiteness
  // check besides their range.
  inherited(app, words, "--handshake-timeout", links.handshakeTimeout,
            "Seconds a new connection has to complete its handshake before it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  inherited(app, words, "--frame-timeout", links.frameTimeout,
            "Seconds a request frame, once started, has to arrive whole before its connection "
            "is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  inherited(app, words, "--frame-memory", links.frameMemoryMiB,
            "MiB that unfinished request frames may hold, all connections together; a "
            "connection whose frame would pass it is closed")
      ->check(kFiniteNumber)
      ->check(CLI::Range(1.0, 65536.0))
      ->capture_default_str();

  WorldConfig& world = match.world;
  // One text sets two fields, so it goes through a function rather than being bound to a variable.
  app.add_option_function<std::string>(
         "--field",
         [&world](const std::string& text) {
           // The exception makes CLI11 report a parse error; parseField has changed nothing by
           // then.
           if (!parseField(text, world.fieldWidth, world.fieldHeight)) {
             throw CLI::ValidationError("--field", "expected WIDTHxHEIGHT, e.g. 1000x1000");
           }
         },
         "Field size in units, WIDTHxHEIGHT")
      ->type_name("WxH")
      ->default_str(fieldText(world));
  inheritedAs(
      words, "--field",
      [&world](std::vector<std::string>& out) {
        out.push_back("--field");
        // Joined with the same "x" that parseField splits at, so the written word can be read
        // back.
        out.push_back(exactNumberText(world.fieldWidth) + "x" + exactNumberText(world.fieldHeight));
      },
      false, "900x800.5");
  inherited(app, words, "--tick-rate", world.tickRate, "Simulation ticks per second")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  // Not inherited: each match of a tournament gets its own, derived from it.
  app.add_option("--seed", match.seed,
                 "Seed of the random placement; the same seed and the same commands replay a "
                 "match (default: random, printed at start)");
  inherited(app, words, "--money", world.startingMoney,
            "Money each robot starts with for buying parts")
      ->check(CLI::Range(0, 1000000000))
      ->capture_default_str();
  // The range includes 0, which stands for no limit; matchSettingsFrom then sets no backstop
  // either.
  inherited(app, words, "--time-limit", world.timeLimit,
            "Match length in seconds from the first robot's entry (0: no limit)")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9))
      ->capture_default_str();
  inherited(app, words, "--snapshot-rate", match.snapshotRate,
            "Viewer snapshots per second, streamed and recorded")
      ->check(kFiniteNumber)
      ->check(CLI::Range(30.0, 200.0))
      ->capture_default_str();

  MatchClientOptions& clients = match.clients;
  // Takes one script or more, with no upper bound. No writer is registered for it, so the scripts
  // are not among the words written back.
  app.add_option("--match", clients.scripts,
                 "Run a match of these robot scripts: start one robot client per script against "
                 "this arena, log their output under their names, and exit with the standings "
                 "when the match is over")
      ->type_name("SCRIPT...")
      ->expected(1, -1);
  app.add_option("--client", clients.clientPath,
                 "The robot client that --match runs (default: robot beside the arena)")
      ->type_name("PATH");
  // Absolute, so that a match started from any folder finds the same client.
  inheritedAs(words, "--client", [&clients](std::vector<std::string>& out) {
    // An empty path writes nothing, and the reader of the words falls back to its own default
    // client.
    if (clients.clientPath.empty()) return;
    out.push_back("--client");
    // Resolved against the working directory at the time the writer runs.
    out.push_back(std::filesystem::absolute(clients.clientPath).string());
  });
  // At most 1 << 20 MB, which matchSettingsFrom turns into 2^40 bytes, well within 64 bits.
  inherited(app, words, "--client-memory", clients.clientMemoryMb,
            "Memory each match client may use, in MB (its heap and other private memory; the "
            "kernel refuses more, and the client reports \"out of memory\"); 0: no limit")
      ->type_name("MB")
      ->check(CLI::Range(0, 1 << 20))
      ->capture_default_str();
  inherited(app, words, "--cpu-guard", clients.cpuGuardSeconds,
            "Stop a match client as stuck when it keeps a core busy this many seconds without a "
            "break (an endless loop); 0: off")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  inherited(app, words, "--client-lines", clients.clientLines,
            "Lines per second relayed from each match client, its robot's taunts included; "
            "more are dropped and counted, with one notice per second")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  inherited(app, words, "--client-line-bytes", clients.clientLineBytes,
            "Longest line relayed from a match client; longer ones are cut")
      ->type_name("BYTES")
      ->check(CLI::Range(16, 1 << 20))
      ->capture_default_str();
  inherited(app, words, "--wall-limit", clients.wallLimitSeconds,
            "Wall-clock seconds after which a match that has not ended is cut short: it is "
            "scored with the standings at that moment, and the results say so and which robot "
            "held it up; 0: none (a tournament gives each match 3 times the time limit plus "
            "60 s)")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9))
      ->capture_default_str();
  // A flag has no value to write back, so its writer below emits the bare name, and only when it
  // is set.
  app.add_flag("--no-client-box", clients.noBox,
               "Run match clients outside the client box (by default each runs in its own "
               "namespaces and control group, may connect only to this arena's ports and write "
               "no file)");
  inheritedAs(
      words, "--no-client-box",
      [&clients](std::vector<std::string>& out) {
        if (clients.noBox) out.push_back("--no-client-box");
      },
      true);

  LockstepOptions& lockstep = match.lockstep;
  // Kept in a variable because it is used twice more: it needs --match, and --start-paused needs
  // it. The lookup of --match works only because that option is declared above; CLI11 throws for a
  // name it does not know yet.
  CLI::Option* lockstepFlag =
      app.add_flag("--lockstep", lockstep.enabled,
                   "With --match: run the match on virtual time, one client at a time in slot "
                   "order; the same scripts, seed and options give the same match, as fast as "
                   "the clients can think");
  // Only the match runner's clients can follow the arena's clock.
  lockstepFlag->needs(app.get_option("--match"));
  // The thinking options apply only to lockstep matches, so they are written
  // only with --lockstep.
  inheritedAs(
      words, "--lockstep",
      [&lockstep](std::vector<std::string>& out) {
        if (lockstep.enabled) out.push_back("--lockstep");
      },
      true);
  // Bound directly instead of through inherited(), whose writer would emit the value without
  // looking at lockstep.enabled.
  app.add_option("--think-limit", lockstep.thinkLimitMs,
                 "Lockstep (and each match of a lockstep tournament): wall-clock milliseconds a "
                 "client may compute between two waits before it is stopped")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  inheritedAs(words, "--think-limit", [&lockstep](std::vector<std::string>& out) {
    // Tested when the writer runs, so it sees the parsed flag and not the default.
    if (!lockstep.enabled) return;
    out.push_back("--think-limit");
    out.push_back(std::to_string(lockstep.thinkLimitMs));
  });
  // No default is captured for the help text, as the real one depends on the time limit and is
  // described in words. The range starts at 0, so a negative value cannot come from the command
  // line and can mark "not given".
  app.add_option("--think-budget", lockstep.thinkBudgetSeconds,
                 "Lockstep: wall-clock seconds all of a client's turns may take together in the "
                 "match, like a chess clock; a client past it is stopped and its robot leaves the "
                 "field (default: 30 plus a quarter of --time-limit, none without a time limit; "
                 "0: none)")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9));
  // Negative: the match's own default, which follows its time limit.
  inheritedAs(words, "--think-budget", [&lockstep](std::vector<std::string>& out) {
    // 0 is still written, because it means no budget, which differs from leaving the option out.
    if (!lockstep.enabled || lockstep.thinkBudgetSeconds < 0) return;
    out.push_back("--think-budget");
    out.push_back(exactNumberText(lockstep.thinkBudgetSeconds));
  });
  // Not inherited: no match of a tournament is watched.
  app.add_option("--speed", lockstep.speed,
                 "Lockstep with --http: virtual seconds per wall second, so that the match can "
                 "be watched (the outcome is the same at every speed)")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.01, 1000.0))
      ->capture_default_str();
  // Not inherited either; it needs --control too, which the viewer's options
  // declare (declareArenaOptions ties the two).
  app.add_flag("--start-paused", lockstep.startPaused,
               "With --control: hold the match's clock before its first tick, the robots on the "
               "field, until the page resumes or steps it")
      ->needs(lockstepFlag);
}

// Asks the kernel for the running binary's path, so the result does not depend on how the arena
// was called or on PATH. If the link cannot be read, the current directory stands in.
std::string executableDir() {
  // With an error code passed in, read_symlink reports a failure through it instead of throwing.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return self.parent_path().string();
}

// Expects `options` as parsing left them, with their ranges already checked; the conversions below
// do not check again.
MatchSettings matchSettingsFrom(const MatchClientOptions& options, const std::string& listenAddress,
                                uint16_t robotPort, uint16_t graphicsPort, double timeLimit) {
  MatchSettings settings;
  settings.scripts = options.scripts;
  const fs::path here = executableDir();
  // A given path is made absolute against the arena's current directory, because clients start in
  // working directories of their own, where a relative one would point elsewhere.
  settings.clientProgram = options.clientPath.empty() ? (here / "robot").string()
                                                      : fs::absolute(options.clientPath).string();
  settings.libraryFile = (here / "librobot.js").string();
  // An installed arena has no copy beside it: the installed one serves.
  if (!fs::exists(settings.libraryFile)) {
    // When no installed copy is found either, the path beside the arena stays set.
    if (auto installed = installedFile(fs::path("lib") / "librobot.js")) {
      settings.libraryFile = installed->string();
    }
  }
  settings.host = connectHostFor(listenAddress);
  settings.robotPort = robotPort;
  settings.graphicsPort = graphicsPort;
  // Widened before the shift, since 4096 MB << 20 would already overflow an int. 512 MB becomes
  // 536870912 bytes, and 0 stays 0, meaning no limit.
  settings.limits.memoryBytes = static_cast<uint64_t>(options.clientMemoryMb) << 20;
  settings.limits.cpuGuardSeconds = options.cpuGuardSeconds;
  settings.limits.linesPerSecond = options.clientLines;
  settings.limits.maxLineBytes = options.clientLineBytes;
  // The option is phrased as a refusal, the setting as a permission, hence the negation.
  settings.box = !options.noBox;
  // Without a time limit the backstop keeps the default that MatchSettings gives it.
  if (timeLimit > 0) {
    // The slack is added in seconds before the change to milliseconds, and the cast drops any
    // fraction of a millisecond. Even the largest --time-limit, 1e9 s, comes to about 1e12 ms,
    // which fits in 64 bits.
    settings.backstop = std::chrono::milliseconds(
        static_cast<int64_t>((timeLimit + kBackstopSlackSeconds) * 1000.0));
  }
  return settings;
}

// What each command of `ladder` does.
#include "ladder/commands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "arena/match/match_options.h"
#include "install/install_paths.h"
#include "ladder/http_api.h"
#include "ladder/service.h"
#include "ladder/storage/open_storage.h"
#include "ladder/worker.h"

namespace ladder {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the ladder's commands; each returns 0 when done, or 1 after a refusal it has reported on
// err. serve, addWorker, clearWorker and addPlayer without a URL open the database themselves,
// while submit, retire, work and addPlayer with a URL speak HTTP to a running server. serve and
// work keep going until told to stop: both hand this flag's address to runWorker, and the signal
// handler sets it. serve also polls it in its own loop and then takes everything down in order.
std::atomic<bool> gStop{false};

// POSIX allows very little inside a signal handler, so this only stores to the atomic; the code
// that watches gStop does the actual stopping.
void noteStop(int) {
  gStop.store(true);
}

// The zeroed action leaves SA_RESTART off, so a blocking system call interrupted by the signal can
// return early with EINTR instead of resuming.
void stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string defaultArena() {
  return executableDir() + "/arena";
}

// An installed copy wins; without one the path points into the source tree compiled in as
// LADDER_SOURCE_DIR, so an uninstalled build runs too. The fallback is not checked here: serve
// finds out when it reads the file.
std::string defaultSample() {
  if (auto installed = installedFile("examples/evader.js")) return installed->string();
  return std::string(LADDER_SOURCE_DIR) + "/examples/evader.js";
}

std::string defaultWebRoot() {
  if (auto installed = installedFile("web")) return installed->string();
  return std::string(LADDER_SOURCE_DIR) + "/web";
}

// A variable that is set but empty counts as unset; otherwise an empty XDG_CACHE_HOME would give
// /ladder, at the root of the file system.
std::string defaultCache() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg) return std::string(xdg) + "/ladder";
  if (home && *home) return std::string(home) + "/.cache/ladder";
  return (fs::temp_directory_path() / "ladder-cache").string();
}

// False means the file could not be opened, and bytes is then left as it was. An empty file still
// succeeds: inserting nothing sets failbit on text, but str() is simply empty.
bool readWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return true;
}

// The server's message in an error answer, or the status.
std::string refusal(const HttpAnswer& answer) {
  // Status 0 stands for a request that got no HTTP answer, so there is no body to look into.
  if (answer.status == 0) return "no answer: " + answer.error;
  // The false turns parse exceptions off: a body that is not JSON, such as a proxy's HTML page,
  // becomes a discarded value, fails is_object() and leaves just the status to report.
  json body = json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.contains("error")) {
    return body["error"].get<std::string>() + " (" + std::to_string(answer.status) + ")";
  }
  return "status " + std::to_string(answer.status);
}

// On failure the problem is already written to err, so callers just return 1.
bool serverOf(const std::string& url, ServerUrl& server, std::ostream& err) {
  std::string problem;
  if (parseServerUrl(url, server, problem)) return true;
  err << "ladder: " << problem << "\n";
  return false;
}

}  // namespace

// Brings things up in order of need: settings, sample script, storage, service, HTTP server, local
// workers. The locals are destroyed in reverse, so the service outlives the server whose handlers
// refer to it, and the storage outlives the service.
int serve(const ServeOptions& o, std::ostream& out, std::ostream& err) {
  ServiceSettings settings;
  settings.match.world.timeLimit = o.timeLimit;
  settings.match.lockstep.enabled = true;
  settings.match.clients.clientPath = o.clientPath;
  settings.match.clients.noBox = o.noClientBox;
  settings.qualificationTimeLimit = o.qualificationTimeLimit;
  settings.seed = o.seed;
  settings.leaseSeconds = o.leaseSeconds;
  // With openMatches at 0, one local worker or none gives 4, two give 6 and eight give 24.
  settings.openMatches = o.openMatches > 0 ? o.openMatches : std::max(4, 3 * o.localWorkers);
  settings.ranking.bootstrapSamples = o.bootstrap;
  settings.ranking.seed = o.seed;
  settings.uploadsPerMinutePerToken = o.uploadsPerMinute;
  settings.uploadsPerMinutePerAddress = o.uploadsPerMinutePerAddress;
  settings.verifyShare = o.verifyShare;
  settings.verifyTop = o.verifyTop;
  settings.versionHourlyCap = o.versionHourlyCap;
  if (o.format == "melee") {
    // One client a slot, each on a connection of its own.
    if (o.meleeSize < 3 || o.meleeSize > settings.match.links.maxConnections) {
      err << "ladder: --melee-size must be from 3 to " << settings.match.links.maxConnections
          << " (the arena's connections)\n";
      return 1;
    }
    // A version joins a group for all of its rotations at once.
    if (o.versionHourlyCap > 0 && o.versionHourlyCap < o.meleeSize) {
      // A cap of 0 skips this check. With groups of 4, a cap of 3 is refused and a cap of 4
      // passes.
      err << "ladder: --version-hourly-cap must be at least --melee-size in a melee ladder\n";
      return 1;
    }
    // For a format other than melee the size keeps its ServiceSettings default and o.meleeSize
    // goes unread.
    settings.meleeSize = o.meleeSize;
  }
  // Held by shared pointer because std::function copies its target and a std::mutex cannot be
  // copied: each copy of the sink must lock the same one. The sink refers to out, which therefore
  // has to outlive the service.
  auto logMutex = std::make_shared<std::mutex>();
  settings.log = [&out, logMutex](const std::string& line) {
    std::lock_guard<std::mutex> lock(*logMutex);
    out << line << std::endl;
  };
  const std::string sample = o.sample.empty() ? defaultSample() : o.sample;
  if (!readWhole(sample, settings.sampleScript)) {
    err << "ladder: cannot read the qualification's sample robot " << sample << "\n";
    return 1;
  }
  settings.sampleName = fs::path(sample).filename().string();

  std::unique_ptr<Storage> storage;
  try {
    storage = openStorage(o.database);
  } catch (const StorageError& failure) {
    err << "ladder: " << failure.what() << "\n";
    return 1;
  }
  LadderService service(*storage, settings);
  // Runs before the HTTP server is built, so one refit has finished before the first request can
  // arrive.
  service.refit();
  std::unique_ptr<HttpServer> server;
  try {
    server = std::make_unique<HttpServer>(
        o.listen, static_cast<unsigned short>(o.port),
        ladderHandlers(service, o.webRoot.empty() ? defaultWebRoot() : o.webRoot));
  } catch (const std::exception& failure) {
    err << "ladder: cannot listen on " << o.listen << ":" << o.port << ": " << failure.what()
        << "\n";
    return 1;
  }
  // Installed once the steps that can return 1 are past; until here Ctrl-C has its default effect
  // and ends the process at once.
  stopOnSignals();
  // Asks the server for its port, since o.port may be 0 and the system then picks one.
  const std::string url = "http://" + o.listen + ":" + std::to_string(server->port());
  out << "ladder: serving on " << url << "/ (database " << o.database << ", " << o.localWorkers
      << " local workers)" << std::endl;

  std::thread workers;
  std::string scratch;
  if (o.localWorkers > 0) {
    WorkerSettings w;
    std::string problem;
    parseServerUrl(url, w.server, problem);
    // Local workers get a URL and a token just as remote ones do, so the server must already be
    // listening when they start.
    w.token = service.addWorker("local");
    w.jobs = o.localWorkers;
    w.arenaProgram = o.arenaProgram.empty() ? defaultArena() : o.arenaProgram;
    // Without a cacheDir the name carries the process id, as in ladder-local-4242, so two servers
    // on one machine do not share a directory.
    scratch =
        o.cacheDir.empty()
            ? (fs::temp_directory_path() / ("ladder-local-" + std::to_string(getpid()))).string()
            : o.cacheDir;
    w.cacheDir = scratch;
    w.stop = &gStop;
    // w is captured by copy because it goes out of scope with this block while the thread runs on.
    workers = std::thread([w, &out] { runWorker(w, out); });
  }
  service.startRefits();
  while (!gStop.load()) {
    bool queued = false;
    try {
      // A failed tick is reported and the loop goes on, so a passing database error does not end
      // the server.
      queued = service.tick();
    } catch (const std::exception& failure) {
      err << "ladder: " << failure.what() << std::endl;
    }
    // Fast workers drain the queue between ticks: while it needs topping
    // up, the next tick comes soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(queued ? 25 : 100));
  }
  out << "ladder: stopping" << std::endl;
  // Joined while the server still answers, so that a worker winding down can still reach it.
  // Without local workers the thread was never started and joinable() is false.
  if (workers.joinable()) workers.join();
  server->stop();
  // Deletes only the directory named here, never a cacheDir the user gave, and only after the
  // join, when no worker uses it. A failed removal does not change the exit code.
  if (o.cacheDir.empty() && !scratch.empty()) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  return 0;
}

// A non-empty url sends the request to that server and leaves database unread. Either way the
// token goes alone to out and remarks go to err, so a script can capture just the token.
int addPlayer(const std::string& name, const std::string& database, const std::string& url,
              std::ostream& out, std::ostream& err) {
  if (!url.empty()) {
    ServerUrl server;
    if (!serverOf(url, server, err)) return 1;
    HttpAnswer answer = httpRequest(server, "POST", "/api/players", "", json{{"name", name}}.dump(),
                                    "application/json");
    if (answer.status != 201) {
      err << "ladder: player not added: " << refusal(answer) << "\n";
      return 1;
    }
    out << json::parse(answer.body)["token"].get<std::string>() << "\n";
    return 0;
  }
  try {
    auto storage = openStorage(database);
    LadderService service(*storage, ServiceSettings{});
    auto added = service.addPlayer(name);
    out << added.token << "\n";
    err << "ladder: player " << name << " added; its token is shown only this once\n";
    return 0;
  } catch (const ServiceError& refusal) {
    // Here refusal is the caught exception, which hides the helper function of that name.
    err << "ladder: " << refusal.what() << "\n";
  } catch (const StorageError& failure) {
    err << "ladder: " << failure.what() << "\n";
  }
  return 1;
}

// Goes straight to the storage without a service. A label that is not flagged gives exit code 1,
// so a mistyped one does not pass unnoticed.
int clearWorker(const std::string& label, const std::string& database, std::ostream& out,
                std::ostream& err) {
  try {
    auto storage = openStorage(database);
    if (!storage->clearWorker(label)) {
      err << "ladder: worker " << label << " is not flagged\n";
      return 1;
    }
    out << "ladder: worker " << label << " cleared; it gets work again\n";
    return 0;
  } catch (const std::exception& failure) {
    err << "ladder: " << failure.what() << "\n";
  }
  return 1;
}

int addWorker(const std::string& label, const std::string& database, std::ostream& out,
              std::ostream& err) {
  try {
    auto storage = openStorage(database);
    LadderService service(*storage, ServiceSettings{});
    out << service.addWorker(label) << "\n";
    err << "ladder: worker token for " << label << " added; shown only this once\n";
    return 0;
  } catch (const std::exception& failure) {
    err << "ladder: " << failure.what() << "\n";
  }
  return 1;
}

// Reads and checks every file before the single upload request, so an unreadable file sends no
// partial upload. A player registered on the way stays registered even if a later step fails.
int submit(const SubmitOptions& o, std::ostream& out, std::ostream& err) {
  ServerUrl server;
  if (!serverOf(o.server, server, err)) return 1;
  if (o.files.empty()) {
    err << "ladder: name the robot's script\n";
    return 1;
  }
  std::string token = o.token;
  if (token.empty()) {
    if (o.player.empty()) {
      err << "ladder: give --token, or --player NAME to register a new player\n";
      return 1;
    }
    HttpAnswer answer = httpRequest(server, "POST", "/api/players", "",
                                    json{{"name", o.player}}.dump(), "application/json");
    if (answer.status != 201) {
      err << "ladder: player " << o.player << " not registered: " << refusal(answer) << "\n";
      return 1;
    }
    token = json::parse(answer.body)["token"].get<std::string>();
    // Printed before the files are read: the player exists by now, and a later failure must not
    // lose its token.
    out << "ladder: player " << o.player << " registered; token (shown only now, give it as "
        << "--token next time): " << token << "\n";
  }
  // The server runs the files in upload order, the robot last.
  json files = json::array();
  // Given bot.js, a.js, b.js the order becomes a.js, b.js, bot.js. Starting at begin() + 1 relies
  // on the check above that files is not empty.
  std::vector<std::string> order(o.files.begin() + 1, o.files.end());
  order.push_back(o.files.front());
  for (const std::string& path : order) {
    std::string bytes;
    if (!readWhole(path, bytes)) {
      err << "ladder: cannot read " << path << "\n";
      return 1;
    }
    const std::string name = fs::path(path).filename().string();
    // Checked before the JSON is built, because dump() throws on a string that is not valid UTF-8.
    std::string problem = scriptTextProblem(name, bytes);
    if (!problem.empty()) {
      err << "ladder: " << problem << "\n";
      return 1;
    }
    files.push_back({{"name", name}, {"content", bytes}});
  }
  const std::string robot = o.name.empty() ? fs::path(o.files.front()).stem().string() : o.name;
  HttpAnswer answer = httpRequest(server, "POST", "/api/robots/" + robot + "/versions", token,
                                  json{{"files", files}}.dump(), "application/json");
  // The server answers 201 for a new version and 200 when the same one was submitted before; both
  // count as success.
  if (answer.status != 200 && answer.status != 201) {
    err << "ladder: not submitted: " << refusal(answer) << "\n";
    return 1;
  }
  json body = json::parse(answer.body);
  out << "ladder: " << robot << " version " << body["version"] << " ("
      << body["hash"].get<std::string>().substr(0, 12) << ") "
      << (body["new"].get<bool>() ? "submitted; it qualifies first" : "was already submitted")
      << "; see " << o.server << body["page"].get<std::string>() << "\n";
  return 0;
}

// The version is sent as given, and the server reads a missing one as 0. The message prints the
// number from the answer, which is the version actually retired.
int retire(const std::string& url, const std::string& token, const std::string& robot, int version,
           std::ostream& out, std::ostream& err) {
  ServerUrl server;
  if (!serverOf(url, server, err)) return 1;
  HttpAnswer answer = httpRequest(server, "POST", "/api/robots/" + robot + "/retire", token,
                                  json{{"version", version}}.dump(), "application/json");
  if (answer.status != 200) {
    err << "ladder: not retired: " << refusal(answer) << "\n";
    return 1;
  }
  out << "ladder: " << robot << " version " << json::parse(answer.body)["version"] << " retired\n";
  return 0;
}

int work(const WorkOptions& o, std::ostream& out, std::ostream& err) {
  WorkerSettings w;
  if (!serverOf(o.server, w.server, err)) return 1;
  if (o.token.empty()) {
    err << "ladder: a worker token is needed (--token; `ladder worker add` makes one)\n";
    return 1;
  }
  w.token = o.token;
  w.jobs = o.jobs;
  w.arenaProgram = o.arenaProgram.empty() ? defaultArena() : o.arenaProgram;
  // Unlike serve's scratch directory, this cache is not removed at the end, so a later run can
  // find it again.
  w.cacheDir = o.cacheDir.empty() ? defaultCache() : o.cacheDir;
  w.matchLimit = o.matchLimit;
  w.stop = &gStop;
  stopOnSignals();
  out << "ladder: working for " << o.server << ", " << o.jobs << " at a time" << std::endl;
  int played = runWorker(w, out);
  out << "ladder: " << played << " results accepted" << std::endl;
  return 0;
}

}  // namespace ladder

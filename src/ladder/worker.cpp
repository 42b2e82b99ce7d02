// The worker's loop: lease, fetch, play, post.
#include "ladder/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "arena/match/client_box.h"
#include "ladder/codecs.h"
#include "ladder/sha256.h"
#include "ladder/text_checks.h"

namespace ladder {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written under a temporary name and renamed, so that a second job never
// reads half a file.
void writeFileAtomically(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  temporary += ".part" + std::to_string(getpid()) + "-" +
               std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  {
    std::ofstream out(temporary, std::ios::binary);
    out << bytes;
  }
  fs::rename(temporary, path);
}

// Runs `command` with its output to `logPath`, in its own process group;
// stopped (the whole group) after `limit`. Returns the exit status, or -1
// when it could not start or was stopped.
int runProcess(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv,
               const std::string& logPath, std::chrono::seconds limit,
               const std::atomic<bool>* stop) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child of a threaded process may not allocate.
  std::vector<char*> envp;
  for (const std::string& entry : extraEnv) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The match starts with no signal blocked, whatever this thread had.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() > deadline || (stop && stop->load())) {
      kill(-pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What this worker plays with, which results are compared by: a hash of
// the arena's and the robot client's executables (the client sits beside
// the arena, which starts it).
std::string buildOf(const std::string& arenaProgram) {
  const fs::path arena(arenaProgram);
  return sha256Hex(readFile(arena) + readFile(arena.parent_path() / "robot")).substr(0, 16);
}

class Job {
 public:
  Job(const WorkerSettings& settings, const std::vector<std::string>& matchEnv, std::ostream& log,
      std::mutex& logMutex, int number)
      : s_(settings),
        matchEnv_(matchEnv),
        log_(log),
        logMutex_(logMutex),
        number_(number),
        build_(buildOf(settings.arenaProgram)) {}

  // One lease played; false when there was nothing to play.
  bool once(int& accepted) {
    HttpAnswer answer =
        httpRequest(s_.server, "POST", "/api/worker/lease", s_.token, "{}", "application/json", 30);
    if (answer.status == 204) return false;
    if (answer.status != 200) {
      say("no lease: " +
          (answer.status ? std::to_string(answer.status) + " " + answer.body : answer.error));
      return false;
    }
    json lease = json::parse(answer.body, nullptr, false);
    if (lease.is_discarded()) return false;
    play(lease, accepted);
    return true;
  }

 private:
  void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_ << "worker " << number_ << ": " << line << std::endl;
  }

  // The path of a version's one script in the cache, fetched when missing.
  std::string scriptOf(const std::string& hash) {
    fs::path path = fs::path(s_.cacheDir) / "versions" / (hash + ".js");
    if (fs::exists(path)) return path.string();
    HttpAnswer answer =
        httpRequest(s_.server, "GET", "/api/versions/" + hash + "/files", s_.token, "", "", 30);
    if (answer.status != 200) {
      throw std::runtime_error("cannot fetch version " + hash + ": " +
                               std::to_string(answer.status));
    }
    json body = json::parse(answer.body);
    std::vector<ScriptFile> files;
    for (const json& f : body.at("files")) {
      files.push_back({f.at("name").get<std::string>(), f.at("content").get<std::string>()});
    }
    // The same content hash the server named the version by.
    if (versionHash(files) != hash)
      throw std::runtime_error("version " + hash + " does not match its hash");
    fs::create_directories(path.parent_path());
    writeFileAtomically(path, joinedScript(files));
    return path.string();
  }

  std::string sampleOf(const json& sample) {
    const std::string content = sample.at("content").get<std::string>();
    fs::path path = fs::path(s_.cacheDir) / "samples" /
                    (sha256Hex(content).substr(0, 16) + "-" + sample.value("name", "sample.js"));
    if (!fs::exists(path)) {
      fs::create_directories(path.parent_path());
      writeFileAtomically(path, content);
    }
    return path.string();
  }

  void play(const json& lease, int& accepted) {
    const int64_t match = lease.at("match").get<int64_t>();
    const std::string key = lease.at("lease").get<std::string>();
    std::vector<std::string> scripts;
    std::vector<int64_t> versions;
    try {
      for (const json& slot : lease.at("slots")) {
        scripts.push_back(scriptOf(slot.at("hash").get<std::string>()));
        versions.push_back(slot.at("version").get<int64_t>());
      }
      if (lease.contains("sample")) scripts.push_back(sampleOf(lease["sample"]));
    } catch (const std::exception& failure) {
      say("match " + std::to_string(match) + ": " + failure.what());
      return;
    }
    fs::path dir = fs::path(s_.cacheDir) / "runs" /
                   ("match-" + std::to_string(match) + "-" + key.substr(6, 8));
    fs::create_directories(dir);
    std::vector<std::string> command{s_.arenaProgram, "--match"};
    command.insert(command.end(), scripts.begin(), scripts.end());
    command.insert(command.end(), {"--seed", std::to_string(lease.at("seed").get<uint64_t>())});
    for (const json& word : lease.at("arguments")) command.push_back(word.get<std::string>());
    const std::string results = (dir / "results.json").string();
    const std::string recording = (dir / "recording.jsonl").string();
    command.insert(command.end(), {"--robot-port", "0", "--graphics-port", "0", "--results",
                                   results, "--record", recording});

    // Heartbeats while the match plays, a third of the lease apart.
    std::atomic<bool> playing{true};
    const double leaseSeconds = lease.value("leaseSeconds", 60.0);
    std::thread heart([&] {
      const auto every = std::chrono::milliseconds(static_cast<int64_t>(leaseSeconds * 1000 / 3));
      auto next = Clock::now() + every;
      while (playing.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now() < next) continue;
        next = Clock::now() + every;
        json beat = {{"match", match}, {"lease", key}};
        httpRequest(s_.server, "POST", "/api/worker/heartbeat", s_.token, beat.dump(),
                    "application/json", 10);
      }
    });
    const auto started = Clock::now();
    int status = runProcess(command, matchEnv_, (dir / "match.log").string(),
                            std::chrono::seconds(1800), s_.stop);
    playing = false;
    heart.join();
    if (s_.stop && s_.stop->load() && status < 0) {
      // Stopping (Ctrl-C, or the end of a cluster allocation): the match
      // goes back to the queue now rather than when its lease runs out.
      json back = {{"match", match}, {"lease", key}};
      HttpAnswer answer = httpRequest(s_.server, "POST", "/api/worker/release", s_.token,
                                      back.dump(), "application/json", 10);
      say("match " + std::to_string(match) +
          (answer.status == 200 ? " given back"
                                : " not given back: " + std::to_string(answer.status)));
      fs::remove_all(dir);
      return;
    }
    json doc = json::parse(readFile(results), nullptr, false);
    if (!fs::exists(results) || doc.is_discarded()) {
      say("match " + std::to_string(match) + ": no results (exit status " + std::to_string(status) +
          "), see " + (dir / "match.log").string());
      return;
    }
    json body = {
        {"match", match},       {"lease", key},
        {"versions", versions}, {"scripts", scripts},
        {"results", doc},       {"recording", base64Encode(gzipCompress(readFile(recording)))},
        {"build", build_}};
    HttpAnswer answer = httpRequest(s_.server, "POST", "/api/worker/result", s_.token, body.dump(),
                                    "application/json", 120);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (answer.status == 200) {
      accepted += 1;
      char took[32];
      std::snprintf(took, sizeof took, "%.1f s", seconds);
      say("match " + std::to_string(match) + " played in " + took);
    } else {
      say("match " + std::to_string(match) + ": result refused: " +
          (answer.status ? std::to_string(answer.status) + " " + answer.body : answer.error));
    }
    fs::remove_all(dir);
  }

  const WorkerSettings& s_;
  const std::vector<std::string>& matchEnv_;
  std::ostream& log_;
  std::mutex& logMutex_;
  int number_;
  std::string build_;
};

}  // namespace

int runWorker(const WorkerSettings& settings, std::ostream& log) {
  std::mutex logMutex;
  std::atomic<int> total{0};
  // The box's trial run of its namespaces, once for every match this worker
  // plays, as a tournament does for its matches.
  std::vector<std::string> matchEnv;
  if (ClientBox::namespacesWork()) matchEnv.push_back(std::string(kNamespacesFoundVariable) + "=1");
  std::vector<std::thread> threads;
  for (int n = 0; n < std::max(1, settings.jobs); ++n) {
    threads.emplace_back([&, n] {
      Job job(settings, matchEnv, log, logMutex, n + 1);
      while (!(settings.stop && settings.stop->load())) {
        if (settings.matchLimit > 0 && total.load() >= settings.matchLimit) return;
        int accepted = 0;
        bool played = false;
        try {
          played = job.once(accepted);
        } catch (const std::exception& failure) {
          std::lock_guard<std::mutex> lock(logMutex);
          log << "worker " << n + 1 << ": " << failure.what() << std::endl;
        }
        total += accepted;
        if (!played) {
          std::this_thread::sleep_for(
              std::chrono::milliseconds(static_cast<int64_t>(settings.idleSeconds * 1000)));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return total.load();
}

}  // namespace ladder

// The worker: places that lease, fetch, play and post, one match overlapping
// the end of the one before.
#include "ladder/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "arena/match/client_box.h"
#include "arena/match/core_places.h"
#include "arena/match/speedups.h"
#include "arena/tournament/match_process.h"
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

// What this worker plays with, which results are compared by: a hash of
// the arena's and the robot client's executables (the client sits beside
// the arena, which starts it).
std::string buildOf(const std::string& arenaProgram) {
  const fs::path arena(arenaProgram);
  return sha256Hex(readFile(arena) + readFile(arena.parent_path() / "robot")).substr(0, 16);
}

// A match leased and ready to start: its scripts fetched, its command made.
struct Prepared {
  int64_t match = 0;
  std::string key;
  double leaseSeconds = 60;
  std::vector<std::string> scripts;
  std::vector<int64_t> versions;
  fs::path dir;
  std::vector<std::string> command;
};

// What the places of one worker share.
struct Shared {
  Shared(const WorkerSettings& s, std::ostream& out)
      : settings(s), build(buildOf(s.arenaProgram)), log(out) {}
  const WorkerSettings& settings;
  // Hashed once for all places: it reads both executables whole.
  const std::string build;
  std::vector<std::string> matchEnv;
  std::ostream& log;
  std::mutex logMutex;
  std::atomic<int> accepted{0};
  // Leased and not yet ended; with a match limit, no more are leased than
  // could still count.
  std::atomic<int> outstanding{0};

  bool stopping() const {
    return (settings.stop && settings.stop->load()) ||
           (settings.matchLimit > 0 && accepted.load() >= settings.matchLimit);
  }
  bool mayLease() const {
    return settings.matchLimit <= 0 || accepted.load() + outstanding.load() < settings.matchLimit;
  }
};

// One of a worker's `jobs` places: plays one match at a time. It leases
// its next match while the current one plays, and starts it as soon as the
// current match's clients are gone; the old match's arena writes its
// results, and they are posted, beside the new one. So neither the lease
// nor the upload nor the arena's end stands between two matches, as in a
// tournament's pool, and at most two arenas of a place are alive.
class Place {
 public:
  Place(Shared& shared, int number, const std::vector<int>* cpus)
      : s_(shared.settings), shared_(shared), number_(number), cpus_(cpus), heart_([this] {
          beat();
        }) {}

  ~Place() {
    {
      std::lock_guard<std::mutex> lock(heldMutex_);
      ending_ = true;
    }
    heartWake_.notify_all();
    heart_.join();
  }

  void run() {
    std::optional<Prepared> next;
    std::thread finishing;
    while (!shared_.stopping()) {
      if (!next && shared_.mayLease()) next = leaseNext();
      if (!next) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int64_t>(s_.idleSeconds * 1000)));
        continue;
      }
      Prepared current = std::move(*next);
      next.reset();
      MatchProcess process = launchMatchProcess(
          current.command, (current.dir / "match.log").string(), cpus_, shared_.matchEnv, false);
      if (process.pid < 0) {
        say("match " + std::to_string(current.match) + ": cannot start the arena, see " +
            (current.dir / "match.log").string());
        giveBack(current);
        // Not again at once: what failed (a missing arena, no processes
        // left) rarely passes in a moment.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int64_t>(s_.idleSeconds * 1000)));
        continue;
      }
      const auto started = Clock::now();
      if (shared_.mayLease() && !shared_.stopping()) next = leaseNext();
      awaitClientsGone(process, started);
      // The match before this one has had a whole match's time to post.
      if (finishing.joinable()) finishing.join();
      finishing = std::thread([this, current = std::move(current), process, started]() mutable {
        try {
          finish(current, process, started);
        } catch (const std::exception& failure) {
          say("match " + std::to_string(current.match) + ": " + failure.what());
        }
        closeMatchProcess(process);
        forget(current);
      });
    }
    if (finishing.joinable()) finishing.join();
    // A lease taken ahead goes back at once rather than at its deadline.
    if (next) giveBack(*next);
  }

 private:
  static constexpr std::chrono::seconds kMatchLimit{1800};

  void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(shared_.logMutex);
    shared_.log << "worker " << number_ << ": " << line << std::endl;
  }

  // One lease, its scripts fetched; none when nothing is queued or it
  // could not be prepared (said, and given back).
  std::optional<Prepared> leaseNext() {
    try {
      return tryLease();
    } catch (const std::exception& failure) {
      say(std::string("no lease: ") + failure.what());
      return std::nullopt;
    }
  }

  std::optional<Prepared> tryLease() {
    HttpAnswer answer =
        httpRequest(s_.server, "POST", "/api/worker/lease", s_.token, "{}", "application/json", 30);
    if (answer.status == 204) return std::nullopt;
    if (answer.status != 200) {
      say("no lease: " +
          (answer.status ? std::to_string(answer.status) + " " + answer.body : answer.error));
      return std::nullopt;
    }
    json lease = json::parse(answer.body, nullptr, false);
    if (lease.is_discarded()) return std::nullopt;
    Prepared p;
    try {
      p.match = lease.at("match").get<int64_t>();
      p.key = lease.at("lease").get<std::string>();
      p.leaseSeconds = lease.value("leaseSeconds", 60.0);
    } catch (const std::exception& failure) {
      say(std::string("a lease without its match: ") + failure.what());
      return std::nullopt;
    }
    hold(p);
    try {
      for (const json& slot : lease.at("slots")) {
        p.scripts.push_back(scriptOf(slot.at("hash").get<std::string>()));
        p.versions.push_back(slot.at("version").get<int64_t>());
      }
      if (lease.contains("sample")) p.scripts.push_back(sampleOf(lease["sample"]));
      p.dir = fs::path(s_.cacheDir) / "runs" /
              ("match-" + std::to_string(p.match) + "-" + p.key.substr(6, 8));
      fs::create_directories(p.dir);
      p.command = {s_.arenaProgram, "--match"};
      p.command.insert(p.command.end(), p.scripts.begin(), p.scripts.end());
      p.command.insert(p.command.end(),
                       {"--seed", std::to_string(lease.at("seed").get<uint64_t>())});
      for (const json& word : lease.at("arguments")) p.command.push_back(word.get<std::string>());
      p.command.insert(p.command.end(), {"--robot-port", "0", "--graphics-port", "0", "--results",
                                         (p.dir / "results.json").string(), "--record",
                                         (p.dir / "recording.jsonl").string()});
    } catch (const std::exception& failure) {
      say("match " + std::to_string(p.match) + ": " + failure.what());
      giveBack(p);
      return std::nullopt;
    }
    return p;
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

  bool stopped() const { return s_.stop && s_.stop->load(); }

  // Until the match's clients have all ended (or it has), or it is to be
  // stopped: its end is left to finish().
  void awaitClientsGone(MatchProcess& process, Clock::time_point started) {
    while (!clientsGone(process) && !stopped() && Clock::now() - started < kMatchLimit) {
      std::vector<pollfd> fds{pollfd{process.goneFd, POLLIN, 0}};
      if (process.exitFd >= 0) fds.push_back(pollfd{process.exitFd, POLLIN, 0});
      poll(fds.data(), fds.size(), 100);
      // Ended, with its pipe somehow still open: its end is seen anyway.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == process.pid)
        return;
    }
  }

  // Waits for the match's end, stopping it at its limit or when the worker
  // stops; its exit status, or -1 when it was stopped.
  int awaitEnd(MatchProcess& process, Clock::time_point started) {
    while (true) {
      int status = 0;
      pid_t done = waitpid(process.pid, &status, WNOHANG);
      if (done == process.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (done < 0) return -1;
      if (Clock::now() - started > kMatchLimit || stopped()) {
        kill(-process.pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(-process.pid, SIGKILL);
        waitpid(process.pid, &status, 0);
        return -1;
      }
      if (process.exitFd >= 0) {
        pollfd fd{process.exitFd, POLLIN, 0};
        poll(&fd, 1, 100);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  void finish(const Prepared& p, MatchProcess& process, Clock::time_point started) {
    const int status = awaitEnd(process, started);
    const std::string name = "match " + std::to_string(p.match);
    if (stopped() && status < 0) {
      // Stopping (Ctrl-C, or the end of a cluster allocation): the match
      // goes back to the queue now rather than when its lease runs out.
      giveBack(p);
      std::error_code ignored;
      fs::remove_all(p.dir, ignored);
      return;
    }
    const fs::path results = p.dir / "results.json";
    json doc = json::parse(readFile(results), nullptr, false);
    if (!fs::exists(results) || doc.is_discarded()) {
      say(name + ": no results (exit status " + std::to_string(status) + "), see " +
          (p.dir / "match.log").string());
      return;
    }
    json body = {{"match", p.match},
                 {"lease", p.key},
                 {"versions", p.versions},
                 {"scripts", p.scripts},
                 {"results", doc},
                 {"recording", base64Encode(gzipCompress(readFile(p.dir / "recording.jsonl")))},
                 {"build", shared_.build}};
    HttpAnswer answer = httpRequest(s_.server, "POST", "/api/worker/result", s_.token, body.dump(),
                                    "application/json", 120);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (answer.status == 200) {
      shared_.accepted += 1;
      char took[32];
      std::snprintf(took, sizeof took, "%.1f s", seconds);
      say(name + " played in " + took);
    } else {
      say(name + ": result refused: " +
          (answer.status ? std::to_string(answer.status) + " " + answer.body : answer.error));
    }
    fs::remove_all(p.dir);
  }

  // Back to the server's queue, for a lease this place will not play.
  void giveBack(const Prepared& p) {
    json back = {{"match", p.match}, {"lease", p.key}};
    HttpAnswer answer = httpRequest(s_.server, "POST", "/api/worker/release", s_.token, back.dump(),
                                    "application/json", 10);
    say("match " + std::to_string(p.match) +
        (answer.status == 200 ? " given back"
                              : " not given back: " + std::to_string(answer.status)));
    forget(p);
  }

  // The leases this place holds, kept alive by heartbeats a third of a
  // lease apart, from one thread for the place.
  struct Held {
    int64_t match;
    std::string key;
    std::chrono::milliseconds every;
    Clock::time_point next;
  };

  void hold(const Prepared& p) {
    shared_.outstanding += 1;
    const auto every = std::chrono::milliseconds(static_cast<int64_t>(p.leaseSeconds * 1000 / 3));
    std::lock_guard<std::mutex> lock(heldMutex_);
    held_.push_back(Held{p.match, p.key, every, Clock::now() + every});
  }

  void forget(const Prepared& p) {
    std::lock_guard<std::mutex> lock(heldMutex_);
    for (auto h = held_.begin(); h != held_.end(); ++h) {
      if (h->match == p.match && h->key == p.key) {
        held_.erase(h);
        shared_.outstanding -= 1;
        return;
      }
    }
  }

  void beat() {
    std::unique_lock<std::mutex> lock(heldMutex_);
    while (!ending_) {
      heartWake_.wait_for(lock, std::chrono::milliseconds(50));
      std::vector<Held> due;
      const auto now = Clock::now();
      for (Held& h : held_) {
        if (now < h.next) continue;
        h.next = now + h.every;
        due.push_back(h);
      }
      lock.unlock();
      for (const Held& h : due) {
        json beat = {{"match", h.match}, {"lease", h.key}};
        httpRequest(s_.server, "POST", "/api/worker/heartbeat", s_.token, beat.dump(),
                    "application/json", 10);
      }
      lock.lock();
    }
  }

  const WorkerSettings& s_;
  Shared& shared_;
  int number_;
  const std::vector<int>* cpus_;
  std::mutex heldMutex_;
  std::condition_variable heartWake_;
  std::vector<Held> held_;
  bool ending_ = false;
  std::thread heart_;  // last: it starts at once and uses the members above
};

}  // namespace

int runWorker(const WorkerSettings& settings, std::ostream& log) {
  Shared shared(settings, log);
  // The box's trial run of its namespaces, once for every match this worker
  // plays, as a tournament does for its matches.
  if (ClientBox::namespacesWork())
    shared.matchEnv.push_back(std::string(kNamespacesFoundVariable) + "=1");
  const int jobs = std::max(1, settings.jobs);
  // Each place's matches on CPUs of their own, as a tournament's.
  const std::vector<std::vector<int>> places =
      speedupOn(Speedup::CorePlacement) ? corePlaces(jobs) : std::vector<std::vector<int>>{};
  std::vector<std::thread> threads;
  for (int n = 0; n < jobs; ++n) {
    const std::vector<int>* cpus = places.empty() ? nullptr : &places[n];
    threads.emplace_back([&shared, n, cpus] {
      try {
        Place place(shared, n + 1, cpus);
        place.run();
      } catch (const std::exception& failure) {
        std::lock_guard<std::mutex> lock(shared.logMutex);
        shared.log << "worker " << n + 1 << ": " << failure.what() << std::endl;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return shared.accepted.load();
}

}  // namespace ladder

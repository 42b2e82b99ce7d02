// Starting, watching and stopping the match processes.
#include "arena/tournament/match_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "arena/tournament/match_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The one interrupt flag of the process, set by the handlers that
// InterruptWatch installs for the length of a run.
std::atomic<int> gInterrupt{0};

void noteInterrupt(int signal) {
  gInterrupt.store(signal);
}

class InterruptWatch {
 public:
  InterruptWatch() {
    gInterrupt.store(0);
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~InterruptWatch() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool interrupted() const { return gInterrupt.load() != 0; }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

struct Running {
  const MatchJob* job = nullptr;
  // Its goneFd is readable once the match's clients have all ended, -1
  // after that: until then the match holds its place. Its goFd is the hold
  // socket of a match prepared ahead, -1 once given its place or never
  // held; a held match holds no place and its allowance does not run.
  MatchProcess process;
  Clock::time_point started;
  Clock::time_point termSent{};
  bool timedOut = false;
  int place = -1;
  bool held() const { return process.goFd >= 0; }
  bool holdsPlace() const { return process.goneFd >= 0 && !held(); }
};

// Sleeps up to `interval`, waking early when a running match ends (or a
// signal arrives).
void awaitChange(const std::vector<Running>& running, std::chrono::milliseconds interval) {
  std::vector<pollfd> fds;
  for (const Running& r : running) {
    if (r.process.exitFd >= 0) fds.push_back(pollfd{r.process.exitFd, POLLIN, 0});
    if (r.process.goneFd >= 0) fds.push_back(pollfd{r.process.goneFd, POLLIN, 0});
  }
  // A match without a descriptor has its end seen at the interval.
  if (fds.empty()) {
    std::this_thread::sleep_for(interval);
    return;
  }
  poll(fds.data(), fds.size(), static_cast<int>(interval.count()));
}

}  // namespace

bool MatchPool::run(const std::vector<MatchJob>& jobs, const FinishedCallback& finished,
                    const std::function<void()>& idle) {
  InterruptWatch watch;
  std::vector<Running> running;
  // Left by an exception (a `finished` that throws): the matches still
  // running are in process groups of their own, which no Ctrl-C reaches,
  // so they are killed and reaped here rather than left playing.
  struct Reaper {
    std::vector<Running>& running;
    ~Reaper() {
      for (Running& r : running) {
        kill(-r.process.pid, SIGKILL);
        waitpid(r.process.pid, nullptr, 0);
        closeMatchProcess(r.process);
      }
    }
  } reaper{running};
  size_t next = 0;
  bool stopping = false;
  // Starts `job` in `place` (-1: none), or prepared ahead; false when it
  // could not be started (reported so).
  auto startJob = [&](const MatchJob& job, int place, bool hold) {
    MatchProcess process = launchMatchProcess(job.command, job.logPath,
                                              place >= 0 ? &settings_.places[place] : nullptr,
                                              settings_.environment, hold);
    if (process.pid < 0) {
      finished(job, JobResult{JobEnd::FailedToStart, 0, 0.0});
      return false;
    }
    running.push_back(Running{&job, process, Clock::now()});
    running.back().place = hold && process.goFd >= 0 ? -1 : place;
    return true;
  };
  while (next < jobs.size() || !running.empty()) {
    if (watch.interrupted() && !stopping) {
      stopping = true;
      for (Running& r : running) {
        kill(r.process.pid, SIGTERM);
        r.termSent = Clock::now();
      }
    }
    // A match whose clients have all ended gives up its place: the next
    // match starts there while it writes its results. Those still writing
    // are at most as many again as the places.
    auto placesHeld = [&running] {
      int held = 0;
      for (const Running& r : running) held += r.holdsPlace() ? 1 : 0;
      return held;
    };
    auto heldCount = [&running] {
      int held = 0;
      for (const Running& r : running) held += r.held() ? 1 : 0;
      return held;
    };
    // The first place no running match holds.
    auto freePlace = [&] {
      for (size_t p = 0; p < settings_.places.size(); ++p) {
        bool taken = false;
        for (const Running& r : running) {
          taken = taken || (r.holdsPlace() && r.place == static_cast<int>(p));
        }
        if (!taken) return static_cast<int>(p);
      }
      return -1;
    };
    while (!stopping && placesHeld() < settings_.jobs) {
      // A prepared match first, the oldest: it needs only its go.
      Running* waiting = nullptr;
      for (Running& r : running) {
        if (r.held() && (!waiting || r.started < waiting->started)) waiting = &r;
      }
      if (waiting) {
        const int place = freePlace();
        std::string line;
        if (place >= 0) {
          for (int cpu : settings_.places[place]) {
            line += (line.empty() ? "" : ",") + std::to_string(cpu);
          }
        }
        line += "\n";
        // A match that has ended meanwhile finds its end seen below.
        (void)!send(waiting->process.goFd, line.data(), line.size(), MSG_NOSIGNAL);
        close(waiting->process.goFd);
        waiting->process.goFd = -1;
        waiting->place = place;
        waiting->started = Clock::now();
        continue;
      }
      if (next >= jobs.size() || static_cast<int>(running.size()) >= 2 * settings_.jobs) break;
      if (!startJob(jobs[next++], freePlace(), false)) continue;
    }
    // Then the matches prepared ahead, once every place plays.
    while (!stopping && next < jobs.size() && placesHeld() >= settings_.jobs &&
           heldCount() < settings_.holdAhead &&
           static_cast<int>(running.size()) < 2 * settings_.jobs + settings_.holdAhead) {
      // Where the system puts it: on a core no match plays on, while the
      // caller gives the pool spare cores for holding at all.
      startJob(jobs[next++], -1, true);
    }
    if (stopping && running.empty()) break;

    const auto now = Clock::now();
    bool ended = false;
    for (size_t k = 0; k < running.size();) {
      Running& r = running[k];
      if (r.process.goneFd >= 0 && clientsGone(r.process)) ended = true;
      int wait = 0;
      pid_t done = waitpid(r.process.pid, &wait, WNOHANG);
      if (done == r.process.pid || (done < 0 && errno == ECHILD)) {
        JobResult result{JobEnd::Finished, done == r.process.pid ? statusOf(wait) : 1,
                         std::chrono::duration<double>(now - r.started).count()};
        if (r.timedOut) result.end = JobEnd::TimedOut;
        if (stopping) result.end = JobEnd::Interrupted;
        closeMatchProcess(r.process);
        finished(*r.job, result);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        ended = true;
        continue;
      }
      if (settings_.allowance.count() > 0 && !r.held() && !r.timedOut &&
          now - r.started > settings_.allowance) {
        r.timedOut = true;
        kill(r.process.pid, SIGTERM);
        r.termSent = now;
      }
      // A match that does not stop when asked loses its whole process group.
      if (r.termSent != Clock::time_point{} && now - r.termSent > settings_.stopGrace) {
        kill(-r.process.pid, SIGKILL);
      }
      ++k;
    }
    if (idle) idle();
    // A freed place takes its next match at once, not after the next poll.
    if (ended && !stopping && next < jobs.size()) continue;
    awaitChange(running, settings_.pollInterval);
  }
  return !stopping;
}

// Starting, watching and stopping the match processes.
#include "arena/tournament/match_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "arena/match/core_places.h"
#include "arena/match/match_runner.h"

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
  pid_t pid = -1;
  Clock::time_point started;
  Clock::time_point termSent{};
  bool timedOut = false;
  int place = -1;
  int exitFd = -1;  // readable once the match process has ended; -1: none
  // Readable once the match's clients have all ended (the arena closes it,
  // or ends); -1 after that. Until then the match holds its place.
  int goneFd = -1;
  // Prepared ahead and waiting for its go on this pipe (the write end);
  // -1 once given its place, or never held. A held match holds no place
  // and its allowance does not run.
  int goFd = -1;
  bool held() const { return goFd >= 0; }
  bool holdsPlace() const { return goneFd >= 0 && !held(); }
};

// The descriptor number at which a match finds the write end of its
// clients-gone pipe.
constexpr int kClientsGoneFd = 3;
// And the read end of its hold pipe, for a match prepared ahead.
constexpr int kHoldFd = 4;

// A descriptor that becomes readable when `pid` ends, so the pool wakes at
// once for a finished match instead of at its next poll; -1 where the
// kernel has none (the pool then polls on its interval alone).
int exitDescriptorOf(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Sleeps up to `interval`, waking early when a running match ends (or a
// signal arrives).
void awaitChange(const std::vector<Running>& running, std::chrono::milliseconds interval) {
  std::vector<pollfd> fds;
  for (const Running& r : running) {
    if (r.exitFd >= 0) fds.push_back(pollfd{r.exitFd, POLLIN, 0});
    if (r.goneFd >= 0) fds.push_back(pollfd{r.goneFd, POLLIN, 0});
  }
  // A match without a descriptor has its end seen at the interval.
  if (fds.empty()) {
    std::this_thread::sleep_for(interval);
    return;
  }
  poll(fds.data(), fds.size(), static_cast<int>(interval.count()));
}

// Forks and execs `job`; -1 when fork fails. Everything the child needs is
// prepared before the fork. `goneFd` is the read end of the match's
// clients-gone pipe, -1 when none could be made. With `hold`, the match is
// prepared ahead: `goFd` is the write end of its hold pipe (-1 when none
// could be made, and then the match is not held).
pid_t launch(const MatchJob& job, const std::vector<int>* cpus,
             const std::vector<std::string>& extraEnvironment, int& goneFd, bool hold, int& goFd) {
  std::vector<char*> argv;
  for (const std::string& word : job.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The pool's own environment with the extra entries laid over it.
  std::vector<std::string> names;
  for (const std::string& entry : extraEnvironment)
    names.push_back(entry.substr(0, entry.find('=') + 1));
  std::vector<char*> envp;
  for (char** entry = environ; entry && *entry; ++entry) {
    bool replaced = false;
    for (const std::string& name : names)
      replaced = replaced || std::strncmp(*entry, name.c_str(), name.size()) == 0;
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& entry : extraEnvironment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  int gone[2] = {-1, -1};
  const std::string goneEntry =
      std::string(kClientsGoneFdVariable) + "=" + std::to_string(kClientsGoneFd);
  if (pipe2(gone, O_CLOEXEC | O_NONBLOCK) == 0)
    envp.push_back(const_cast<char*>(goneEntry.c_str()));
  int go[2] = {-1, -1};
  const std::string holdEntry = std::string(kHoldFdVariable) + "=" + std::to_string(kHoldFd);
  // A socket pair, not a pipe: the go is sent without SIGPIPE to a match
  // that has ended meanwhile.
  if (hold && gone[1] >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) == 0) {
    envp.push_back(const_cast<char*>(holdEntry.c_str()));
  }
  envp.push_back(nullptr);
  int log = open(job.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (cpus) enterPlace(*cpus);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (gone[1] >= 0) {
      // At its fixed number, and left open across exec.
      if (gone[1] == kClientsGoneFd) {
        fcntl(kClientsGoneFd, F_SETFD, 0);
      } else {
        dup2(gone[1], kClientsGoneFd);
      }
    }
    if (go[0] >= 0) {
      // Made after the clients-gone pipe, so never at kClientsGoneFd.
      if (go[0] == kHoldFd) {
        fcntl(kHoldFd, F_SETFD, 0);
      } else {
        dup2(go[0], kHoldFd);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    const char* why = strerror(errno);
    (void)!write(STDERR_FILENO, "cannot run the arena: ", 22);
    (void)!write(STDERR_FILENO, why, strlen(why));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // both sides, so no signal races the child's own call
  if (log >= 0) close(log);
  if (nothing >= 0) close(nothing);
  if (gone[1] >= 0) close(gone[1]);
  if (go[0] >= 0) close(go[0]);
  goneFd = gone[0];
  goFd = go[1];
  if (pid < 0 && goFd >= 0) {
    close(goFd);
    goFd = -1;
  }
  if (pid < 0 && goneFd >= 0) {
    close(goneFd);
    goneFd = -1;
  }
  return pid;
}

int statusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return 1;
}

}  // namespace

bool MatchPool::run(const std::vector<MatchJob>& jobs, const FinishedCallback& finished,
                    const std::function<void()>& idle) {
  InterruptWatch watch;
  std::vector<Running> running;
  size_t next = 0;
  bool stopping = false;
  // Starts `job` in `place` (-1: none), or prepared ahead; false when it
  // could not be started (reported so).
  auto startJob = [&](const MatchJob& job, int place, bool hold) {
    int goneFd = -1;
    int goFd = -1;
    pid_t pid = launch(job, place >= 0 ? &settings_.places[place] : nullptr, settings_.environment,
                       goneFd, hold, goFd);
    if (pid < 0) {
      finished(job, JobResult{JobEnd::FailedToStart, 0, 0.0});
      return false;
    }
    running.push_back(Running{&job, pid, Clock::now()});
    running.back().place = hold && goFd >= 0 ? -1 : place;
    running.back().exitFd = exitDescriptorOf(pid);
    running.back().goneFd = goneFd;
    running.back().goFd = goFd;
    return true;
  };
  while (next < jobs.size() || !running.empty()) {
    if (watch.interrupted() && !stopping) {
      stopping = true;
      for (Running& r : running) {
        kill(r.pid, SIGTERM);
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
        (void)!send(waiting->goFd, line.data(), line.size(), MSG_NOSIGNAL);
        close(waiting->goFd);
        waiting->goFd = -1;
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
      if (r.goneFd >= 0) {
        // Closed by the arena (end of file) or by its exit: its clients are gone.
        char byte;
        if (read(r.goneFd, &byte, 1) >= 0 || errno != EAGAIN) {
          close(r.goneFd);
          r.goneFd = -1;
          ended = true;
        }
      }
      int wait = 0;
      pid_t done = waitpid(r.pid, &wait, WNOHANG);
      if (done == r.pid || (done < 0 && errno == ECHILD)) {
        JobResult result{JobEnd::Finished, done == r.pid ? statusOf(wait) : 1,
                         std::chrono::duration<double>(now - r.started).count()};
        if (r.timedOut) result.end = JobEnd::TimedOut;
        if (stopping) result.end = JobEnd::Interrupted;
        if (r.exitFd >= 0) close(r.exitFd);
        if (r.goneFd >= 0) close(r.goneFd);
        if (r.goFd >= 0) close(r.goFd);
        finished(*r.job, result);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        ended = true;
        continue;
      }
      if (settings_.allowance.count() > 0 && !r.held() && !r.timedOut &&
          now - r.started > settings_.allowance) {
        r.timedOut = true;
        kill(r.pid, SIGTERM);
        r.termSent = now;
      }
      // A match that does not stop when asked loses its whole process group.
      if (r.termSent != Clock::time_point{} && now - r.termSent > settings_.stopGrace) {
        kill(-r.pid, SIGKILL);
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

// Starting, watching and stopping the match processes.
#include "arena/tournament/match_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
  bool holdsPlace() const { return goneFd >= 0; }
};

// The descriptor number at which a match finds the write end of its
// clients-gone pipe.
constexpr int kClientsGoneFd = 3;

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
// clients-gone pipe, -1 when none could be made.
pid_t launch(const MatchJob& job, const std::vector<int>* cpus,
             const std::vector<std::string>& extraEnvironment, int& goneFd) {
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
  goneFd = gone[0];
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
    while (!stopping && next < jobs.size() && placesHeld() < settings_.jobs &&
           static_cast<int>(running.size()) < 2 * settings_.jobs) {
      const MatchJob& job = jobs[next++];
      // The first place no running match holds.
      int place = -1;
      for (size_t p = 0; p < settings_.places.size() && place < 0; ++p) {
        bool taken = false;
        for (const Running& r : running) {
          taken = taken || (r.holdsPlace() && r.place == static_cast<int>(p));
        }
        if (!taken) place = static_cast<int>(p);
      }
      int goneFd = -1;
      pid_t pid = launch(job, place >= 0 ? &settings_.places[place] : nullptr,
                         settings_.environment, goneFd);
      if (pid < 0) {
        finished(job, JobResult{JobEnd::FailedToStart, 0, 0.0});
        continue;
      }
      running.push_back(Running{&job, pid, Clock::now()});
      running.back().place = place;
      running.back().exitFd = exitDescriptorOf(pid);
      running.back().goneFd = goneFd;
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
        finished(*r.job, result);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        ended = true;
        continue;
      }
      if (settings_.allowance.count() > 0 && !r.timedOut && now - r.started > settings_.allowance) {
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

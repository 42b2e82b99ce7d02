// Spawning a match process with its clients-gone pipe and hold socket.
#include "arena/tournament/match_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "arena/match/core_places.h"
#include "arena/match/match_runner.h"

namespace {

// The descriptor number at which a match finds the write end of its
// clients-gone pipe.
constexpr int kClientsGoneFd = 3;
// And the read end of its hold socket, for a match prepared ahead.
constexpr int kHoldFd = 4;

int exitDescriptorOf(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// `fd` moved to a number of 10 or more, close-on-exec, so that the spawn's
// renumbering (to 0-4) never overwrites a descriptor it has yet to move.
int highCopy(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return high;
}

// Keeps the calling thread to a place for its lifetime, and then gives it
// back its old CPUs: a spawned process starts with its spawner's affinity.
class ThreadPlace {
 public:
  explicit ThreadPlace(const std::vector<int>* cpus) {
    if (!cpus || sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    entered_ = true;
    enterPlace(*cpus);
  }
  ~ThreadPlace() {
    if (entered_) static_cast<void>(sched_setaffinity(0, sizeof old_, &old_));
  }
  ThreadPlace(const ThreadPlace&) = delete;
  ThreadPlace& operator=(const ThreadPlace&) = delete;

 private:
  cpu_set_t old_{};
  bool entered_ = false;
};

}  // namespace

MatchProcess launchMatchProcess(const std::vector<std::string>& command, const std::string& logPath,
                                const std::vector<int>* cpus,
                                const std::vector<std::string>& extraEnvironment, bool hold) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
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
  // Close-on-exec here, so that a match another thread starts meanwhile
  // does not keep this one's pipe open.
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
  int log = highCopy(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  int nothing = highCopy(open("/dev/null", O_RDONLY | O_CLOEXEC));
  gone[1] = highCopy(gone[1]);
  go[0] = highCopy(go[0]);
  // Spawned, not forked: a fork of a process with many threads and a large
  // heap (a ladder server with its workers) copies its page tables, and
  // each page it writes afterwards faults and flushes every CPU's TLB. A
  // spawn shares the memory until the exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nothing >= 0) posix_spawn_file_actions_adddup2(&actions, nothing, STDIN_FILENO);
  if (log >= 0) {
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
  }
  // At their fixed numbers, and (as copies) left open across exec.
  if (gone[1] >= 0) posix_spawn_file_actions_adddup2(&actions, gone[1], kClientsGoneFd);
  if (go[0] >= 0) posix_spawn_file_actions_adddup2(&actions, go[0], kHoldFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In its own process group, with no signal blocked or caught, whatever
  // the spawning thread had.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int failed = 0;
  {
    ThreadPlace place(cpus);
    failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid = -1;
    if (log >= 0) {
      const std::string why = std::string("cannot run the arena: ") + strerror(failed) + "\n";
      (void)!write(log, why.data(), why.size());
    }
  }
  if (log >= 0) close(log);
  if (nothing >= 0) close(nothing);
  if (gone[1] >= 0) close(gone[1]);
  if (go[0] >= 0) close(go[0]);
  MatchProcess process;
  process.goneFd = gone[0];
  process.goFd = go[1];
  if (pid < 0) {
    closeMatchProcess(process);
    return process;
  }
  process.pid = pid;
  process.exitFd = exitDescriptorOf(pid);
  return process;
}

void closeMatchProcess(MatchProcess& process) {
  for (int* fd : {&process.exitFd, &process.goneFd, &process.goFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool clientsGone(MatchProcess& process) {
  if (process.goneFd < 0) return true;
  // Closed by the arena (end of file) or by its exit.
  char byte;
  if (read(process.goneFd, &byte, 1) >= 0 || errno != EAGAIN) {
    close(process.goneFd);
    process.goneFd = -1;
    return true;
  }
  return false;
}

int statusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return 1;
}

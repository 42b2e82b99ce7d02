// fork and exec with a status pipe: the child reports a failed exec by
// writing its errno on a close-on-exec pipe, so the parent learns at once
// whether the program started. Between fork and exec the child only makes
// async-signal-safe calls.
#include "arena/match/client_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "arena/match/client_box.h"
#include "arena/match/client_cgroup.h"
#include "arena/match/client_limits.h"

namespace {

// Moves a descriptor above standard input, output and error, so that the
// child's dup2 calls cannot clobber it; keeps it close-on-exec.
int aboveStandardFds(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The step of the child's set-up that failed, reported with its errno.
enum ChildStep : int {
  kStepExec = 0,
  kStepMemoryLimit = 1,
  kStepBox = 2,
  kStepGroup = 3,
  kStepUser = 4
};

// The first descriptor handed on, above the status pipe.
constexpr int kFirstPassedFd = 4;

struct ChildFailure {
  int step = kStepExec;
  int error = 0;
};

[[noreturn]] void failInChild(int statusFd, int step = kStepExec, int code = errno) {
  ChildFailure failure{step, code};
  ssize_t ignored = write(statusFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// What a boxed client keeps of the arena's environment: the arena's other
// variables may hold what is none of a client's business.
bool keptInBox(const std::string& name) {
  for (const char* kept : {"PATH", "HOME", "LANG", "TZ", "TERM"}) {
    if (name == kept) return true;
  }
  for (const char* prefix : {"LC_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_", "MSAN_"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// The arena's environment with `extra` laid over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra, bool boxed) {
  std::vector<std::string> merged;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    if (boxed && !keptInBox(nameOf(text))) continue;
    bool replaced = false;
    for (const std::string& added : extra) replaced = replaced || nameOf(added) == nameOf(text);
    if (!replaced) merged.push_back(std::move(text));
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

}  // namespace

SpawnedProcess spawnProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workingDir,
                            const std::vector<std::string>& environment,
                            const ChildRestrictions& restrictions) {
  SpawnedProcess result;
  int outputPipe[2] = {-1, -1};
  int statusPipe[2] = {-1, -1};
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(statusPipe, O_CLOEXEC) != 0) {
    result.error = std::string("cannot make pipes: ") + std::strerror(errno);
    closeFd(devNull);
    for (int* fd : {&outputPipe[0], &outputPipe[1], &statusPipe[0], &statusPipe[1]}) closeFd(*fd);
    return result;
  }
  devNull = aboveStandardFds(devNull);
  outputPipe[1] = aboveStandardFds(outputPipe[1]);
  statusPipe[1] = aboveStandardFds(statusPipe[1]);

  // Everything the child needs is built before fork: no allocation after it.
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = mergedEnvironment(environment, restrictions.cleanEnvironment);
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const long maxFds = sysconf(_SC_OPEN_MAX);
  // Above the numbers they will get, so that placing one cannot clobber
  // another.
  std::vector<int> passFds;
  for (int fd : restrictions.passFds) {
    passFds.push_back(fcntl(fd, F_DUPFD_CLOEXEC, kFirstPassedFd + 16));
  }

  pid_t pid = fork();
  if (pid == 0) {
    // Own session, so no controlling terminal (and own process group: a
    // Ctrl-C at the terminal reaches the arena, which then ends its clients
    // itself).
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Limits and box come first: nothing later needs what they take away.
    if (restrictions.group) {
      if (int code = restrictions.group->joinInChild()) {
        failInChild(statusPipe[1], kStepGroup, code);
      }
    }
    if (int code = limitOwnMemory(restrictions.memoryBytes)) {
      failInChild(statusPipe[1], kStepMemoryLimit, code);
    }
    if (restrictions.uid != 0) {
      const uid_t id = restrictions.uid;
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
        failInChild(statusPipe[1], kStepUser);
      }
      if (restrictions.maxProcesses > 0) {
        struct rlimit limit = {restrictions.maxProcesses, restrictions.maxProcesses};
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) failInChild(statusPipe[1], kStepUser);
      }
      // The arena's dumpable flag came from root; the new user owns itself.
      prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    if (restrictions.box) {
      if (int code = restrictions.box->applyInChild()) failInChild(statusPipe[1], kStepBox, code);
    }

    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(outputPipe[1], STDOUT_FILENO) < 0 ||
        dup2(outputPipe[1], STDERR_FILENO) < 0) {
      failInChild(statusPipe[1]);
    }
    // The status pipe goes to descriptor 3; everything above it is closed.
    const int statusFd = STDERR_FILENO + 1;
    if (statusPipe[1] != statusFd) {
      if (dup2(statusPipe[1], statusFd) < 0) failInChild(statusPipe[1]);
    }
    fcntl(statusFd, F_SETFD, FD_CLOEXEC);
    int nextFd = kFirstPassedFd;
    for (int fd : passFds) {
      if (dup2(fd, nextFd++) < 0) failInChild(statusFd);
    }
    if (close_range(nextFd, ~0U, 0) != 0) {
      for (long fd = nextFd; fd < maxFds; ++fd) close(static_cast<int>(fd));
    }
    if (chdir(workingDir.c_str()) != 0) failInChild(statusFd);
    execve(program.c_str(), argv.data(), envp.data());
    failInChild(statusFd);
  }

  const int forkErrno = errno;
  for (int& fd : passFds) closeFd(fd);
  closeFd(devNull);
  closeFd(outputPipe[1]);
  closeFd(statusPipe[1]);
  if (pid < 0) {
    closeFd(outputPipe[0]);
    closeFd(statusPipe[0]);
    result.error = std::string("cannot fork: ") + std::strerror(forkErrno);
    return result;
  }

  // Returns at once: end of file when exec succeeded, the failure otherwise.
  ChildFailure failure;
  ssize_t n;
  do {
    n = read(statusPipe[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  closeFd(statusPipe[0]);
  if (n > 0) {
    closeFd(outputPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const char* what = failure.step == kStepMemoryLimit ? "cannot limit the memory of "
                       : failure.step == kStepBox       ? "cannot box "
                       : failure.step == kStepGroup     ? "cannot put in its control group "
                       : failure.step == kStepUser      ? "cannot give a user id of its own to "
                                                        : "cannot run ";
    result.error = what + program + ": " + std::strerror(failure.error);
    return result;
  }
  result.pid = pid;
  result.outputFd = outputPipe[0];
  return result;
}

int unwrappedStatus(int status) {
  if (!WIFEXITED(status)) return status;
  const int code = WEXITSTATUS(status);
  // The shell's encoding of a death by signal N: 128 + N.
  if (code > 128 && code < 128 + 65) return code - 128;
  return status;
}

pid_t readBoxedPid(int infoFd) {
  // bubblewrap writes {"child-pid": N, ...} once the namespaces are made;
  // an end of file first means it gave up.
  std::string text;
  char buffer[512];
  while (text.find('}') == std::string::npos) {
    pollfd ready{infoFd, POLLIN, 0};
    int polled = poll(&ready, 1, 10000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t n = read(infoFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(infoFd);
  size_t key = text.find("\"child-pid\"");
  if (key == std::string::npos) return -1;
  size_t colon = text.find(':', key);
  if (colon == std::string::npos) return -1;
  long pid = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
  }
  return "ended with wait status " + std::to_string(status);
}

// fork and exec with a status pipe: the child reports a failed exec by
// writing its errno on a close-on-exec pipe, so the parent learns at once
// whether the program started. Between fork and exec the child only makes
// async-signal-safe calls.
#include "arena/match/client_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

[[noreturn]] void failInChild(int statusFd) {
  int code = errno;
  ssize_t ignored = write(statusFd, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

// The arena's environment with `extra` laid over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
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
                            const std::vector<std::string>& environment) {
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
  std::vector<std::string> envStore = mergedEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const long maxFds = sysconf(_SC_OPEN_MAX);

  pid_t pid = fork();
  if (pid == 0) {
    // Own process group: a Ctrl-C at the terminal reaches the arena, which
    // then ends its clients itself.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);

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
    if (close_range(statusFd + 1, ~0U, 0) != 0) {
      for (long fd = statusFd + 1; fd < maxFds; ++fd) close(static_cast<int>(fd));
    }
    if (chdir(workingDir.c_str()) != 0) failInChild(statusFd);
    execve(program.c_str(), argv.data(), envp.data());
    failInChild(statusFd);
  }

  const int forkErrno = errno;
  closeFd(devNull);
  closeFd(outputPipe[1]);
  closeFd(statusPipe[1]);
  if (pid < 0) {
    closeFd(outputPipe[0]);
    closeFd(statusPipe[0]);
    result.error = std::string("cannot fork: ") + std::strerror(forkErrno);
    return result;
  }

  // Returns at once: end of file when exec succeeded, the errno otherwise.
  int childErrno = 0;
  ssize_t n;
  do {
    n = read(statusPipe[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  closeFd(statusPipe[0]);
  if (n > 0) {
    closeFd(outputPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = "cannot run " + program + ": " + std::strerror(childErrno);
    return result;
  }
  result.pid = pid;
  result.outputFd = outputPipe[0];
  return result;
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

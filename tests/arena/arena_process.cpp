// Spawning and watching the arena binary.
#include "arena_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Runs the arena binary as a child whose standard output and error share one pipe. The argument
// array is built before the fork, so the child only rewires descriptors and executes. The parent
// closes its write end, or the pipe would never report its end. readSome is the one place that
// appends to output_, and both waitForLine and wait call it, so output read by one stays visible
// to the other. After a failed pipe or fork both waits return without a child.
ArenaProcess::ArenaProcess(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> argv_storage;
  argv_storage.push_back(ARENA_BINARY);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  outFd_ = fds[0];
  if (pid_ < 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
}

ArenaProcess::~ArenaProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
}

bool ArenaProcess::readSome(std::chrono::milliseconds limit) {
  if (outFd_ < 0) return false;
  pollfd p{outFd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  // A timeout is not the end of output, so the answer is still true and the caller checks its own
  // deadline.
  if (ready <= 0) return true;
  char chunk[4096];
  ssize_t n = ::read(outFd_, chunk, sizeof chunk);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    ::close(outFd_);
    outFd_ = -1;
    return false;
  }
  output_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> ArenaProcess::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    size_t lineStart = scanned_;
    size_t end;
    while ((end = output_.find('\n', lineStart)) != std::string::npos) {
      std::string line = output_.substr(lineStart, end - lineStart);
      lineStart = end + 1;
      // Only complete lines move this offset. A half-received line stays unsearched until its
      // newline arrives, and a later call starts after the line returned here.
      scanned_ = lineStart;
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return std::nullopt;
  }
}

void ArenaProcess::signal(int number) {
  if (pid_ > 0 && !exited_) ::kill(pid_, number);
}

int ArenaProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited_ && pid_ > 0) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // A child killed by signal 9 gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Reading while waiting keeps the pipe from filling up, which would block the child before it
    // could exit.
    if (!readSome(std::chrono::milliseconds(10))) {
      // Once the output has ended readSome returns at once, so this pause keeps the loop from
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  while (readSome(std::chrono::milliseconds(100))) {
  }
  return status_;
}

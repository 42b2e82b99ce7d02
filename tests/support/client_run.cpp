// Spawns the client in a scratch directory, reads its output through a pipe
// with a deadline, and kills it if the deadline passes.
#include "support/client_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the client as a child process and judges what it printed. runClient fills a scratch
// directory, forks, then alternates between draining the output pipe and sampling the child's
// memory until the output ends or the deadline passes; it then reaps the child and removes the
// directory. expectClientCase feeds a table row through runClient and hands the output to
// linesMatch, which reports the first line that differs.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

fs::path makeScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "robot-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// How often the child's memory is looked at while it runs.
constexpr long kRssSampleMs = 10;

// The child's peak resident set so far, once it runs the client (0 before:
// until exec it is a copy of this process). Read from /proc because the
// rusage of a child also counts the parent's size at the fork.
long clientHighWaterKb(pid_t pid) {
  // Resolved once, with symbolic links followed, because the /proc exe link compared below names
  // the resolved file.
  static const fs::path client = fs::canonical(ROBOT_BINARY);
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  if (fs::read_symlink(proc + "/exe", error) != client) return 0;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number follows the six characters of "VmHWM:"; atol skips the blanks before it and stops
    // at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

std::vector<std::string> ClientRun::lines() const {
  std::vector<std::string> result;
  std::istringstream in(output);
  // A final newline adds no empty line: "a\nb\n" gives two lines, and empty output gives none.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

ClientRun runClient(const std::vector<std::string>& args, const std::vector<ScriptFile>& files,
                    const ClientOptions& options) {
  fs::path dir = makeScratchDir();
  if (!options.noLibrary) {
    writeFile(dir / "librobot.js", options.library ? *options.library : readFile(LIBROBOT_JS));
  }
  for (const ScriptFile& file : files) writeFile(dir / file.name, file.content);

  int pipeFds[2];
  // Close-on-exec drops both pipe ends when the client starts. The copies dup2 makes do not carry
  // the flag, so its output stays connected.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argvStore{ROBOT_BINARY};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvStore, which must not change from here until execv.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(ROBOT_BINARY, argv.data());
    // _exit skips the exit handlers and buffered output copied from the parent; status 127 marks a
    // client that never started.
    _exit(127);
  }
  // Without this the parent would itself keep the pipe open for writing, and read would never
  // report the end of the output.
  close(pipeFds[1]);

  ClientRun run;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      // The wait below then reports 128 + 9 = 137 as the status.
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    // Waits 10 ms at most, so memory is sampled even while the client prints nothing.
    int ready = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), kRssSampleMs)));
    run.peakRssKb = std::max(run.peakRssKb, clientHighWaterKb(pid));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that no process holds the write end any more.
    if (n <= 0) break;
    run.output.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // With an error code, a failed cleanup does not throw and lose the finished run.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return run;
}

::testing::AssertionResult linesMatch(const std::string& output,
                                      const std::vector<std::string>& expected) {
  ClientRun run;
  run.output = output;
  std::vector<std::string> actual = run.lines();
  // Goes to the longer of the two lengths, so missing and surplus lines are both reported.
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    if (i >= actual.size()) {
      return ::testing::AssertionFailure()
             << "output ends before line " << i + 1 << " \"" << expected[i] << "\"\n"
             << output;
    }
    if (i >= expected.size()) {
      return ::testing::AssertionFailure()
             << "unexpected line " << i + 1 << " \"" << actual[i] << "\"\n"
             << output;
    }
    const std::string& want = expected[i];
    bool ok = (!want.empty() && want[0] == '~')
                  ? std::regex_match(actual[i], std::regex(want.substr(1)))
                  : actual[i] == want;
    if (!ok) {
      return ::testing::AssertionFailure()
             << "line " << i + 1 << ": expected \"" << want << "\", got \"" << actual[i] << "\"\n"
             << output;
    }
  }
  return ::testing::AssertionSuccess();
}

void expectClientCase(const ClientCase& row) {
  std::vector<std::string> args = row.args;
  if (args.empty()) {
    for (const ScriptFile& f : row.files) args.push_back(f.name);
  }
  ClientOptions options;
  options.library = row.library;
  ClientRun run = runClient(args, row.files, options);
  EXPECT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.status, row.status) << run.output;
  EXPECT_TRUE(linesMatch(run.output, row.expected));
}

std::string clientCaseName(const ::testing::TestParamInfo<ClientCase>& info) {
  return info.param.name;
}

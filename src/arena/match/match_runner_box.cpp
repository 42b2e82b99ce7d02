// How the match runner starts a client in its box: the slot token on a
// pipe the client reads once, a control group of its own, a user id of its
// own when the arena runs as root, and, where bubblewrap works, the client's
// own namespaces with a read-only view of its scratch directory, its script,
// the client programs and the system's libraries.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "arena/match/match_runner.h"

namespace fs = std::filesystem;

namespace {

// Processes and threads a client may run at once: the engine needs a
// dozen; more only serve a client that forks without end.
constexpr uint64_t kMaxTasks = 48;
// User ids for clients when the arena runs as root: 16 per arena process,
// high enough to clash with no account.
constexpr uid_t kFirstClientUid = 1500000000;

// A pipe whose read end holds `text` (at most a pipe's capacity); -1 on
// failure.
int pipeHolding(const std::string& text) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  bool ok = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(ends[1]);
  if (!ok) {
    close(ends[0]);
    return -1;
  }
  return ends[0];
}

// What bubblewrap said before it gave up, from the output pipe.
std::string drainText(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while (text.size() < 4096 && (n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void giveTo(const fs::path& path, uid_t uid) {
  if (chown(path.c_str(), uid, uid) != 0) return;
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    for (const auto& entry : fs::recursive_directory_iterator(path, ignored)) {
      if (chown(entry.path().c_str(), uid, uid) != 0) return;
    }
  }
}

// The client under bubblewrap's init in its namespace, once the init has
// started it; the init itself before that, and once the client is gone.
pid_t firstChildOf(pid_t init) {
  std::ifstream in("/proc/" + std::to_string(init) + "/task/" + std::to_string(init) + "/children");
  pid_t child = -1;
  return in >> child && child > 0 ? child : init;
}

// Whether any user may open `file`: it and every directory above it are
// open to others.
bool reachableByAnyone(const fs::path& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !(st.st_mode & S_IROTH)) return false;
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

std::string selfExecutable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? "" : self.string();
}

}  // namespace

SpawnedProcess MatchRunner::spawnClient(Client& client, size_t index, const std::string& workDir,
                                        const std::string& script,
                                        std::vector<std::string> environment) {
  ChildRestrictions restrictions = restrictionsFor(client);
  const bool boxed = restrictions.box != nullptr;
  std::vector<int> owned;
  auto closeOwned = [&owned] {
    for (int fd : owned) close(fd);
    owned.clear();
  };
  const std::string token = index < settings_.slotTokens.size() ? settings_.slotTokens[index] : "";
  int tokenFd = pipeHolding(token);
  if (tokenFd < 0) return SpawnedProcess{-1, -1, "cannot make the token pipe"};
  owned.push_back(tokenFd);
  restrictions.passFds.push_back(tokenFd);
  // The local links, if any, at the numbers the environment gives.
  if (client.robotLinkFd >= 0) {
    restrictions.passFds.push_back(client.robotLinkFd);
    restrictions.passFds.push_back(client.graphicsLinkFd);
  }

  client.procPid = -1;
  std::string program = settings_.clientProgram;
  if (access(program.c_str(), X_OK) != 0) {
    const int code = errno;
    closeOwned();
    return SpawnedProcess{-1, -1, "cannot run " + program + ": " + std::strerror(code)};
  }
  std::vector<std::string> args{"prelude.js", script};
  if (boxed) {
    restrictions.cleanEnvironment = true;
    if (!boxOptOut_.cgroups) {
      client.group = std::make_unique<ClientGroup>(
          "arena-" + std::to_string(getpid()) + "-" + std::to_string(index + 1),
          settings_.limits.memoryBytes, static_cast<int>(kMaxTasks));
      restrictions.group = client.group.get();
      // Never a weaker box than the one described.
      if ((groupSupport_.memory && !client.group->limitsMemory()) ||
          (groupSupport_.tasks && !client.group->limitsTasks())) {
        closeOwned();
        return SpawnedProcess{-1, -1, "cannot make its control group"};
      }
    }
    // The script's copy, the client's own: a user id of its own may not
    // read the original's directory.
    std::error_code error;
    fs::path scripts = fs::path(workDir) / "script";
    fs::path copy = scripts / fs::path(script).filename();
    if (!fs::create_directory(scripts, error) || !fs::copy_file(script, copy, error)) {
      closeOwned();
      return SpawnedProcess{-1, -1, "cannot copy " + script + ": " + error.message()};
    }
    if (geteuid() == 0) {
      restrictions.uid = kFirstClientUid + static_cast<uid_t>(getpid() % (1 << 22)) * 16 +
                         static_cast<uid_t>(index % 16);
      restrictions.maxProcesses = kMaxTasks;
      client.uid = restrictions.uid;
      chmod(scratchDir_.c_str(), 0711);
      giveTo(workDir, restrictions.uid);
    }
    if (box_->namespaces()) {
      ClientBox::Wrap wrap;
      wrap.program = program;
      wrap.args = args;
      wrap.workDir = workDir;
      wrap.boundFiles.push_back({copy.string(), script});
      int seccompFd = pipeHolding(box_->filterBytes());
      int info[2] = {-1, -1};
      if (seccompFd < 0 || pipe2(info, O_CLOEXEC) != 0) {
        if (seccompFd >= 0) close(seccompFd);
        closeOwned();
        return SpawnedProcess{-1, -1, "cannot make the box's pipes"};
      }
      owned.push_back(seccompFd);
      owned.push_back(info[1]);
      auto pass = [&restrictions](int fd) {
        restrictions.passFds.push_back(fd);
        return ClientBox::kTokenFd + static_cast<int>(restrictions.passFds.size()) - 1;
      };
      wrap.seccompFd = pass(seccompFd);
      wrap.infoFd = pass(info[1]);
      if (box_->rulesetFd() >= 0) {
        wrap.rulesetFd = pass(box_->rulesetFd());
        wrap.helper = selfExecutable();
      }
      // The programs, opened here: the client's user id may not reach
      // their directories. The arena's own client goes in too, for a client
      // program that hands over to it.
      std::vector<std::string> programs{program};
      fs::path robot = fs::path(selfExecutable()).parent_path() / "robot";
      if (robot.string() != program && fs::exists(robot, error)) programs.push_back(robot);
      if (!wrap.helper.empty()) programs.push_back(wrap.helper);
      for (const std::string& file : programs) {
        if (restrictions.uid == 0 || reachableByAnyone(file)) {
          wrap.boundFiles.push_back({file, file});
          continue;
        }
        // Out of the client's reach where it lies: its own copy serves.
        fs::path own = fs::path(workDir) / "program" / fs::path(file).filename();
        fs::create_directories(own.parent_path(), error);
        if (!fs::copy_file(file, own, fs::copy_options::overwrite_existing, error)) {
          closeOwned();
          return SpawnedProcess{-1, -1, "cannot copy " + file + ": " + error.message()};
        }
        giveTo(own.parent_path(), restrictions.uid);
        wrap.boundFiles.push_back({own.string(), file});
      }
      std::vector<std::string> command = box_->wrappedCommand(wrap);
      program = command.front();
      args.assign(command.begin() + 1, command.end());
      // bubblewrap applies the filter, the helper the Landlock rules.
      restrictions.box = nullptr;
      client.wrapped = true;
      SpawnedProcess process = spawnProcess(program, args, workDir, environment, restrictions);
      closeOwned();
      if (process.pid < 0) {
        close(info[0]);
        return process;
      }
      // Its pid comes once bubblewrap has made the namespaces (awaitBox),
      // while the next clients' boxes are being made.
      client.boxInfoFd = info[0];
      return process;
    }
    if (restrictions.uid != 0) args.back() = copy.string();
  }
  SpawnedProcess process = spawnProcess(program, args, workDir, environment, restrictions);
  closeOwned();
  client.procPid = process.pid;
  return process;
}

SpawnedProcess MatchRunner::awaitBox(Client& client, SpawnedProcess process) {
  const pid_t init = readBoxedPid(client.boxInfoFd);  // and closes it
  client.boxInfoFd = -1;
  client.procPid = init;  // the client itself is found from it when asked for
  if (init >= 0) return process;
  // It gave up before running the client: its reason is on the pipe.
  kill(process.pid, SIGKILL);
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string why = drainText(process.outputFd);
  close(process.outputFd);
  return SpawnedProcess{-1, -1,
                        "cannot box " + settings_.clientProgram + ": " +
                            (why.empty() ? describeWaitStatus(status) : why)};
}

void MatchRunner::endStragglers(Client& client) {
  // In its own namespaces everything ended with it; otherwise what it left
  // is found by its control group or its user id.
  if (client.group) client.group->killAll();
  if (client.uid == 0 || client.wrapped) return;
  pid_t sweeper = fork();
  if (sweeper == 0) {
    // As that user, "every process" is every process of that user.
    const uid_t id = client.uid;
    if (setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0) kill(-1, SIGKILL);
    _exit(0);
  }
  int status = 0;
  while (sweeper > 0 && waitpid(sweeper, &status, 0) < 0 && errno == EINTR) {
  }
}

pid_t MatchRunner::programPid(const Client& client) const {
  return client.wrapped && client.procPid > 0 ? firstChildOf(client.procPid) : client.procPid;
}

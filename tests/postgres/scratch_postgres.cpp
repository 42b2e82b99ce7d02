// scratch-postgres: a PostgreSQL server of its own for one test. It makes a
// scratch folder, fills it with a fresh database cluster (initdb, or a copy
// of a cached one, which is several times faster), starts the server on a
// free port of 127.0.0.1 with its Unix socket in the scratch folder, and
// says so on standard output. It keeps the server until its standard input
// ends, which happens however the test ends (a failed assertion, a crash, a
// kill -9), then stops it and removes the folder. As root, the server runs
// as the `postgres` user, or `nobody`, since the server refuses root.
//
// Usage: scratch-postgres [--bindir DIR] [--template-cache DIR] [--set NAME=VALUE]...
// Standard output, one line each:  ready PORT SOCKET_DIR   |   stopped   |   crashed
//                                  failed MESSAGE (then exit 1; the server's log on stderr)
// Standard input, one command a line:
//   stop    fast shutdown, the data kept        -> stopped
//   start   the server again on the same port   -> ready PORT SOCKET_DIR
//   crash   SIGKILL to every server process     -> crashed (a start then recovers)
// End of input, SIGTERM, SIGINT or SIGHUP: stop, remove the folder, exit 0.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bumped when the initdb options change, so that a stale cached cluster is
// not copied.
constexpr const char* kTemplateTag = "v1";
constexpr const char* kSuperuser = "postgres";

struct Options {
  std::string bindir;
  std::string templateCache;
  std::vector<std::string> settings;
};

struct Account {
  bool drop = false;  // switch to uid/gid in the child
  uid_t uid = 0;
  gid_t gid = 0;
};

struct Failure {
  std::string message;
};

std::string scratch;  // the folder, removed at exit
Account account;
sigset_t handled;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

// The newest installed server's programs, unless given.
std::string findBindir() {
  std::string best;
  int bestVersion = -1;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
    int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb")) {
      bestVersion = version;
      best = (entry.path() / "bin").string();
    }
  }
  if (best.empty()) {
    throw Failure{
        "no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps installs it)"};
  }
  return best;
}

Account serverAccount() {
  Account result;
  if (geteuid() != 0) return result;
  for (const char* name : {"postgres", "nobody"}) {
    if (passwd* entry = getpwnam(name)) {
      result.drop = true;
      result.uid = entry->pw_uid;
      result.gid = entry->pw_gid;
      return result;
    }
  }
  throw Failure{
      "running as root, and there is neither a postgres nor a nobody user to run the server as"};
}

void chownTree(const fs::path& root) {
  if (!account.drop) return;
  if (lchown(root.c_str(), account.uid, account.gid) != 0) {
    throw Failure{"cannot hand " + root.string() + " to the server's user"};
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), account.uid, account.gid) != 0) {
      throw Failure{"cannot hand " + entry.path().string() + " to the server's user"};
    }
  }
}

// Starts `argv` as the server's user, in its own process group (a Ctrl-C at
// the terminal is for this program, which then stops the server itself),
// with its output appended to `logPath`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  pid_t pid = fork();
  if (pid < 0) throw Failure{std::string("fork: ") + std::strerror(errno)};
  if (pid > 0) return pid;
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  setpgid(0, 0);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int null = open("/dev/null", O_RDONLY);
  if (log < 0 || null < 0) _exit(126);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  if (account.drop &&
      (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
    _exit(126);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for `pid` until the deadline; true when it ended.
bool waitFor(pid_t pid, Clock::time_point deadline, int* status = nullptr) {
  int local = 0;
  while (true) {
    pid_t got = waitpid(pid, &local, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      if (status) *status = local;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// This program's own children: the server's processes, which became ours
// when the postmaster died (this program is their subreaper).
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = readFile(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(pid);
  }
  return found;
}

// Kills and reaps whatever of the server is left.
void killRemains() {
  for (int round = 0; round < 100; ++round) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> left = children();
    if (left.empty()) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw Failure{"no free port on 127.0.0.1"};
  }
  close(fd);
  return ntohs(address.sin_port);
}

void makeCluster(const Options& options, const fs::path& data) {
  fs::path cached;
  if (!options.templateCache.empty()) {
    cached = fs::path(options.templateCache) /
             ("cluster-" + fs::path(options.bindir).parent_path().filename().string() + "-" +
              kTemplateTag);
    if (fs::exists(cached / "PG_VERSION")) {
      try {
        fs::copy(cached, data, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        chownTree(data);
        fs::permissions(data, fs::perms::owner_all);
        return;
      } catch (const std::exception&) {
        // Unreadable (made by another user): a cluster of our own then.
        std::error_code ignored;
        fs::remove_all(data, ignored);
        cached.clear();
      }
    }
  }
  fs::path log = fs::path(scratch) / "initdb.log";
  pid_t pid = spawn({options.bindir + "/initdb", "-D", data.string(), "-U", kSuperuser,
                     "--auth=trust", "-E", "UTF8", "--no-locale", "--no-sync"},
                    log.string());
  int status = 0;
  waitFor(pid, Clock::time_point::max(), &status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << readFile(log);
    throw Failure{"initdb failed (its output above)"};
  }
  if (cached.empty()) return;
  // Kept for the next test: copied under a private name, then renamed in
  // one step, so that a test starting at the same time never copies half.
  std::error_code ignored;
  fs::create_directories(cached.parent_path(), ignored);
  fs::path partial = cached.string() + ".partial-" + std::to_string(getpid());
  fs::copy(data, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
  fs::rename(partial, cached, ignored);
  fs::remove_all(partial, ignored);
}

class Server {
 public:
  Server(const Options& options, fs::path data) : options_(options), data_(std::move(data)) {}

  // Starts the server; a port taken between choosing and binding gets
  // another try on another port, unless the port is fixed (a restart).
  void start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!fixedPort_) port_ = freePort();
      if (tryStart()) {
        fixedPort_ = true;
        return;
      }
      if (fixedPort_) break;
    }
    std::cerr << readFile(fs::path(scratch) / "postgres.log");
    throw Failure{"the server did not start (its log above)"};
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown: sessions ended, data written
    if (!waitFor(pid_, Clock::now() + std::chrono::seconds(15))) {
      kill(pid_, SIGQUIT);
      if (!waitFor(pid_, Clock::now() + std::chrono::seconds(5))) kill(pid_, SIGKILL);
    }
    killRemains();
    pid_ = -1;
  }

  void crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitFor(pid_, Clock::now() + std::chrono::seconds(5));
    killRemains();
    pid_ = -1;
  }

  std::string ready() const { return "ready " + std::to_string(port_) + " " + scratch; }

 private:
  bool tryStart() {
    std::vector<std::string> argv = {options_.bindir + "/postgres", "-D", data_.string(), "-p",
                                     std::to_string(port_), "-k", scratch, "-h", "127.0.0.1",
                                     // A test's data need not survive a machine crash, only a
                                     // server crash, which fsync does not matter for.
                                     "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                                     "max_connections=300", "-c", "shared_buffers=32MB"};
    for (const std::string& setting : options_.settings) {
      argv.push_back("-c");
      argv.push_back(setting);
    }
    pid_ = spawn(argv, (fs::path(scratch) / "postgres.log").string());
    std::string conninfo = "host=" + scratch + " port=" + std::to_string(port_) +
                           " dbname=postgres user=" + kSuperuser + " connect_timeout=2";
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (PQping(conninfo.c_str()) == PQPING_OK) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        killRemains();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    crash();
    return false;
  }

  Options options_;
  fs::path data_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool fixedPort_ = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc)
      throw Failure{
          "usage: scratch-postgres [--bindir DIR] [--template-cache DIR] [--set NAME=VALUE]..."};
    if (arg == "--bindir") {
      options.bindir = argv[++i];
    } else if (arg == "--template-cache") {
      options.templateCache = argv[++i];
    } else if (arg == "--set") {
      options.settings.push_back(argv[++i]);
    } else {
      throw Failure{"unknown option " + arg};
    }
  }
  if (options.bindir.empty()) options.bindir = findBindir();
  return options;
}

// Reads commands until the input ends or a stop signal comes.
void serve(Server& server) {
  int signals = signalfd(-1, &handled, SFD_CLOEXEC);
  std::string pending;
  while (true) {
    pollfd fds[2] = {{0, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    char buffer[256];
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, got);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "stop") {
        server.stop();
        say("stopped");
      } else if (command == "start") {
        server.start();
        say(server.ready());
      } else if (command == "crash") {
        server.crash();
        say("crashed");
      } else {
        say("unknown command " + command);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The signals that end this program arrive through serve()'s signalfd;
  // the server's processes get them unblocked again.
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGHUP);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  int status = 0;
  std::optional<Server> server;
  try {
    Options options = parse(argc, argv);
    account = serverAccount();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scratch-postgres-XXXXXX";
    if (!mkdtemp(pattern.data())) throw Failure{"cannot make a scratch folder in " + pattern};
    scratch = pattern;
    chownTree(scratch);
    fs::path data = fs::path(scratch) / "data";
    makeCluster(options, data);
    server.emplace(options, data);
    server->start();
    say(server->ready());
    serve(*server);
  } catch (const Failure& failure) {
    say("failed " + failure.message);
    status = 1;
  } catch (const std::exception& error) {
    say(std::string("failed ") + error.what());
    status = 1;
  }
  if (server) server->stop();
  killRemains();
  if (!scratch.empty()) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
  return status;
}

// Talking to scratch-postgres over its standard input and output.
#include "postgres/scratch_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "postgres/pg_connection.h"

// Runs the scratch-postgres program as a child process, the keeper, with one pipe on its standard
// input and one on its standard output, and talks to it in lines of text. A command writes one
// line and then blocks until the reply line arrives; nothing locks this exchange, so one object
// must not take commands from two threads at once. Construction waits for a "ready" line, whose
// port and folder the URI builders then use. Destruction closes the command pipe, which asks the
// keeper to stop, and waits for it to exit.
extern char** environ;

namespace {

// Starting a cluster takes well under a second; initdb on a loaded machine
// a few.
constexpr int kAnswerMillis = 120000;

}  // namespace

ScratchPostgres::ScratchPostgres(const std::vector<std::string>& settings) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's pipe ends out of the keeper. If the keeper inherited in[1],
  // it would hold its own input open and never see the end of it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made at descriptors 0 and 1 do not carry the close-on-exec flag, so they survive
  // into the new program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {SCRATCH_POSTGRES, "--template-cache", POSTGRES_TEMPLATE_CACHE};
  for (const std::string& setting : settings) {
    args.push_back("--set");
    args.push_back(setting);
  }
  // These pointers reach into the strings of args, so args must stay unchanged until the spawn.
  // One setting "a=b" gives five arguments: the program, two for the cache, "--set" and "a=b".
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, so the message below is built
  // from this result.
  int spawned = posix_spawn(&keeper_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With out[1] still open here, a keeper that died would never show up as end of file in
  // readLine.
  close(in[0]);
  close(out[1]);
  toKeeper_ = in[1];
  fromKeeper_ = out[0];
  if (spawned != 0) {
    close(toKeeper_);
    close(fromKeeper_);
    throw std::runtime_error(std::string("cannot run ") + SCRATCH_POSTGRES + ": " +
                             std::strerror(spawned));
  }
  // No destructor runs for an object whose constructor throws, so the pipes and the child are
  // released here. The pipes close first because end of input is what makes the keeper exit.
  try {
    readReady();
  } catch (...) {
    close(toKeeper_);
    close(fromKeeper_);
    waitpid(keeper_, nullptr, 0);
    throw;
  }
}

ScratchPostgres::~ScratchPostgres() {
  // The end of its input tells the keeper to stop; it closes its output
  // when it exits.
  close(toKeeper_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // waitpid gives 0 only while the child still runs. After 60 seconds the child is killed, and the
  // second waitpid reaps it.
  while (waitpid(keeper_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(keeper_, SIGKILL);
      waitpid(keeper_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fromKeeper_);
}

// Serves a line from buffered_ before reading more, and keeps what follows the newline for the
// next call: "stopped\nrea" returns "stopped" and leaves "rea". The deadline covers the whole
// line, not each chunk.
std::string ScratchPostgres::readLine() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMillis);
  while (true) {
    auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("scratch-postgres did not answer in time");
    pollfd fd{fromKeeper_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // A timeout or an interrupted poll goes round again, where the remaining time is worked out
    // afresh.
    if (ready <= 0) continue;
    char chunk[512];
    ssize_t got = read(fromKeeper_, chunk, sizeof chunk);
    if (got == 0) throw std::runtime_error("scratch-postgres ended without an answer");
    if (got > 0) buffered_.append(chunk, got);
  }
}

// "ready 6000 /tmp/x" sets port_ to 6000 and socketDir_ to "/tmp/x". Extraction stops at white
// space, so the folder's path must contain none. With another first word, the whole line becomes
// the error text.
void ScratchPostgres::readReady() {
  std::string line = readLine();
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word != "ready") throw std::runtime_error("scratch-postgres: " + line);
  words >> port_ >> socketDir_;
}

std::string ScratchPostgres::command(const std::string& line, const std::string& expect) {
  std::string text = line + "\n";
  if (write(toKeeper_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("scratch-postgres does not read its commands");
  }
  // This answer carries a port and a folder after its first word, so it cannot be compared whole
  // like the others; reading it also refreshes both fields.
  if (expect == "ready") {
    readReady();
    return "ready";
  }
  std::string answer = readLine();
  if (answer != expect) throw std::runtime_error("scratch-postgres: " + answer);
  return answer;
}

// The name is inserted without percent-encoding, so it must already be valid in a URI path.
std::string ScratchPostgres::uri(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string ScratchPostgres::socketUri(const std::string& database) const {
  // A host that is a path is a socket directory; in a URI it goes in the
  // query part, which needs no escaping of its slashes.
  return "postgresql://postgres@/" + database + "?host=" + socketDir_ +
         "&port=" + std::to_string(port_);
}

std::string ScratchPostgres::createDatabase(const std::string& name) {
  PgConnection admin(uri());
  // A database name cannot be a parameter; quote_ident quotes it for the
  // statement, which the server then runs.
  std::string quoted = admin.exec("SELECT quote_ident($1)", name).get<std::string>(0, 0);
  admin.exec("CREATE DATABASE " + quoted);
  return uri(name);
}

void ScratchPostgres::stop() {
  command("stop", "stopped");
}

void ScratchPostgres::start() {
  command("start", "ready");
}

void ScratchPostgres::crash() {
  command("crash", "crashed");
}

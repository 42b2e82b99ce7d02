// Client processes of a match on the arena's event loop.
#include "arena/match/match_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "arena/match/client_process.h"
#include "arena/match/core_places.h"
#include "arena/match/file_copy.h"
#include "arena/match/prelude.h"
#include "arena/match/speedups.h"
#include "arena/world/printable_text.h"
#include "common/random_streams.h"
#include "link/match_commands.h"

namespace fs = std::filesystem;

namespace {

// A line longer than this is logged in pieces, so a client that never
// prints a newline cannot make the arena hold its output without bound.
constexpr size_t kMaxLineBytes = 64 * 1024;

std::string makeScratchDir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "arena-match-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a scratch directory in " + base.string());
  }
  return pattern;
}

// The tournament's pipe named by kClientsGoneFdVariable, kept from the
// clients; -1 when there is none (or the number names no pipe).
int takeClientsGoneFd() {
  const char* text = std::getenv(kClientsGoneFdVariable);
  if (!text) return -1;
  const int fd = std::atoi(text);
  unsetenv(kClientsGoneFdVariable);
  struct stat st;
  if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

uint64_t clientRandomSeed(uint64_t seed, size_t slot) {
  // splitmix64 of the pair: neighbouring seeds and slots give unrelated streams.
  uint64_t state = seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(slot);
  return splitmix64(state);
}

MatchRunner::MatchRunner(boost::asio::io_context& io, MatchSettings settings, std::ostream& log)
    : io_(io),
      settings_(std::move(settings)),
      log_(log),
      childSignals_(io, SIGCHLD),
      graceTimer_(io),
      backstopTimer_(io),
      sampleTimer_(io) {}

MatchRunner::~MatchRunner() {
  for (auto& client : clients_) {
    if (client->pid > 0 && !client->reaped) {
      kill(client->pid, SIGKILL);
      int status = 0;
      while (waitpid(client->pid, &status, 0) < 0 && errno == EINTR) {
      }
      client->reaped = true;
    }
  }
  clients_.clear();
  if (!scratchDir_.empty()) {
    std::error_code ignored;
    fs::remove_all(scratchDir_, ignored);
  }
}

void MatchRunner::start(std::function<void()> finished) {
  onFinished_ = std::move(finished);
  startTime_ = std::chrono::steady_clock::now();
  clientsGoneFd_ = takeClientsGoneFd();
  scratchDir_ = makeScratchDir();
  // Lockstep hands over at every exchange: on one core that is a switch
  // there, not a wake-up of another core. The clients inherit the core.
  if (settings_.lockstep && speedupOn(Speedup::CorePlacement)) keepToCurrentCore();
  prepareLimits();
  // Listening for SIGCHLD before the first fork, so no exit goes unseen.
  watchChildren();

  std::vector<std::string> names = clientNames(settings_.scripts);
  for (size_t i = 0; i < settings_.scripts.size(); ++i) {
    auto client = std::make_unique<Client>();
    client->outcome.name = names[i];
    client->outcome.script = settings_.scripts[i];
    client->outcome.machineFigures = !settings_.lockstep;
    client->slot = i + 1;
    clients_.push_back(std::move(client));
    launch(*clients_.back(), i);
  }
  for (size_t i = 0; i < clients_.size(); ++i) finishLaunch(*clients_[i], i);

  if (settings_.backstop.count() > 0) {
    backstopTimer_.expires_after(settings_.backstop);
    backstopTimer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) endMatch("the match did not end in time");
    });
  }
  startSampling();
  // Exits that came before the watch was armed, and a match whose every
  // client failed to start.
  reapChildren();
  boost::asio::post(io_, [this] { checkFinished(); });
}

void MatchRunner::failLaunch(Client& client, size_t index, const std::string& why) {
  ClientOutcome& outcome = client.outcome;
  outcome.end = ClientEnd::FailedToStart;
  outcome.detail = why;
  outcome.seconds = secondsFor(index);
  log_ << "arena: " << outcome.name << " failed to start: " << printableText(why) << std::endl;
  announceOutcome(client);
  if (clientEnded_) clientEnded_(index + 1);
}

void MatchRunner::launch(Client& client, size_t index) {
  ClientOutcome& outcome = client.outcome;
  auto fail = [&](const std::string& why) { failLaunch(client, index, why); };

  std::error_code error;
  fs::path script = fs::absolute(outcome.script, error);
  if (error || !fs::is_regular_file(script, error)) {
    fail("no script file " + outcome.script);
    return;
  }
  fs::path workDir = fs::path(scratchDir_) / (std::to_string(index + 1) + "-" + outcome.name);
  if (!fs::create_directory(workDir, error)) {
    fail("cannot make " + workDir.string());
    return;
  }
  std::string copyError;
  if (!copyFileWhole(settings_.libraryFile, (workDir / "librobot.js").string(), copyError)) {
    fail("cannot copy " + settings_.libraryFile + ": " + copyError);
    return;
  }
  PreludeValues prelude{settings_.host, settings_.robotPort, settings_.graphicsPort, outcome.name};
  if (!writeTextFile(workDir / "prelude.js", makePrelude(prelude))) {
    fail("cannot write " + (workDir / "prelude.js").string());
    return;
  }

  // Every client the arena starts says what would otherwise stop it or its
  // settings silently (robot --diagnose).
  std::vector<std::string> environment{std::string(match_commands::kDiagnoseVariable) + "=1"};
  if (index < settings_.slotTokens.size()) {
    environment.push_back(std::string(match_commands::kSlotVariable) + "=" +
                          std::to_string(index + 1));
    environment.push_back(std::string(match_commands::kTokenFdVariable) + "=" +
                          std::to_string(ClientBox::kTokenFd));
    if (settings_.lockstep) {
      environment.push_back(std::string(match_commands::kLockstepVariable) + "=1");
      environment.push_back(std::string(match_commands::kRandomSeedVariable) + "=" +
                            std::to_string(clientRandomSeed(settings_.seed, index + 1)));
      if (speedupOn(Speedup::TurnState)) {
        environment.push_back(std::string(match_commands::kTurnStateVariable) + "=1");
      }
      if (speedupOn(Speedup::GraphicsPipeline)) {
        environment.push_back(std::string(match_commands::kGraphicsPipelineVariable) + "=1");
      }
    }
  }
  int robotEnds[2] = {-1, -1};
  int graphicsEnds[2] = {-1, -1};
  if (index < settings_.slotTokens.size() && localLinks()) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, robotEnds) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, graphicsEnds) != 0) {
      for (int fd : {robotEnds[0], robotEnds[1], graphicsEnds[0], graphicsEnds[1]}) {
        if (fd >= 0) close(fd);
      }
      fail("cannot make its links");
      return;
    }
    client.robotLinkFd = robotEnds[1];
    client.graphicsLinkFd = graphicsEnds[1];
    // Fixed numbers in the client: right after the token's descriptor.
    environment.push_back(std::string(match_commands::kRobotLinkVariable) + "=" +
                          std::to_string(ClientBox::kRobotLinkFd) + ":" +
                          std::to_string(settings_.robotPort));
    environment.push_back(std::string(match_commands::kGraphicsLinkVariable) + "=" +
                          std::to_string(ClientBox::kGraphicsLinkFd) + ":" +
                          std::to_string(settings_.graphicsPort));
  }
  SpawnedProcess process =
      spawnClient(client, index, workDir.string(), script.string(), std::move(environment));
  for (int* fd : {&client.robotLinkFd, &client.graphicsLinkFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  client.spawned = process;
  client.robotLinkEnd = robotEnds[0];
  client.graphicsLinkEnd = graphicsEnds[0];
  client.scriptPath = script.string();
}

void MatchRunner::finishLaunch(Client& client, size_t index) {
  if (!client.spawned) return;  // it failed to start already
  SpawnedProcess process = *client.spawned;
  client.spawned.reset();
  if (process.pid >= 0 && client.boxInfoFd >= 0) process = awaitBox(client, process);
  const int robotEnd = client.robotLinkEnd;
  const int graphicsEnd = client.graphicsLinkEnd;
  client.robotLinkEnd = client.graphicsLinkEnd = -1;
  if (process.pid < 0) {
    if (robotEnd >= 0) close(robotEnd);
    if (graphicsEnd >= 0) close(graphicsEnd);
    failLaunch(client, index, process.error);
    return;
  }
  ClientOutcome& outcome = client.outcome;
  if (robotEnd >= 0) localLinks_(index + 1, robotEnd, graphicsEnd);
  client.pid = process.pid;
  client.output = std::make_unique<boost::asio::posix::stream_descriptor>(io_, process.outputFd);
  boost::system::error_code ignored;
  client.output->non_blocking(true, ignored);
  log_ << "arena: started " << outcome.name << " (pid " << client.pid
       << "): " << settings_.clientProgram << " prelude.js " << printableText(client.scriptPath)
       << std::endl;
  readOutput(client);
}

void MatchRunner::readOutput(Client& client) {
  // The pipe is read here, in this order only: a turn's end can then take
  // whatever the pipe holds at once without overtaking a read under way.
  client.output->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [this, &client](const boost::system::error_code& error) {
                              if (error == boost::asio::error::operation_aborted) return;
                              if (!client.output) return;
                              // A bounded share per turn of the loop, so
                              // that a client that floods its output cannot
                              // hold the loop.
                              if (error) {
                                outputEnded(client);
                                return;
                              }
                              switch (drainOutput(client, 16, true)) {
                                case Drain::Ended:
                                  outputEnded(client);
                                  return;
                                case Drain::Paused:
                                  return;  // resumePausedReads reads on
                                case Drain::More:
                                  readOutput(client);
                                  return;
                              }
                            });
}

MatchRunner::Drain MatchRunner::drainOutput(Client& client, size_t maxChunks, bool budgeted) {
  for (size_t chunks = 0; chunks < maxChunks; ++chunks) {
    ssize_t n = ::read(client.output->native_handle(), client.chunk.data(), client.chunk.size());
    if (n > 0) {
      logLines(client, client.chunk.data(), static_cast<size_t>(n));
      if (budgeted && !withinReadBudget(client, static_cast<size_t>(n))) return Drain::Paused;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Drain::More : Drain::Ended;
  }
  return Drain::More;  // more may be waiting: the next readiness takes it
}

void MatchRunner::outputEnded(Client& client) {
  // End of file: the client and everything it started have let go of the
  // pipe.
  flushPartial(client);
  releaseHeldLines(client);
  relayNotices(client, true);
  boost::system::error_code ignored;
  client.output->close(ignored);
  client.output.reset();
  reapChildren();
  checkFinished();
}

void MatchRunner::releaseHeldLines(Client& client) {
  std::vector<std::string> lines;
  lines.swap(client.heldLines);
  for (const std::string& line : lines) {
    log_ << '[' << client.outcome.name << "] " << line << '\n';
    if (lineCallback_) lineCallback_(client.slot, client.outcome.name, line);
  }
  if (!lines.empty()) log_ << std::flush;
}

void MatchRunner::turnBegan(size_t slot) {
  if (slot < 1 || slot > clients_.size()) return;
  Client& client = *clients_[slot - 1];
  client.inTurn = true;
  // The notice of the lines dropped in a second that has passed, before
  // this turn's lines, at a point fixed by the client's requests.
  relayNotices(client, false);
  if (client.readPaused) {
    client.readPaused = false;
    client.readInWindow = 0;
    if (client.output) readOutput(client);
  }
}

void MatchRunner::collectOutput(size_t slot) {
  if (slot < 1 || slot > clients_.size()) return;
  Client& client = *clients_[slot - 1];
  client.inTurn = false;
  // The client waits for its answer, so what its pipe holds is all it wrote
  // in the turn (at most a pipe's capacity); an end of file here is left
  // to the waiting read, which finishes up.
  if (client.output) drainOutput(client, SIZE_MAX, false);
  releaseHeldLines(client);
}

void MatchRunner::stopOverThinkLimit(size_t slot) {
  if (slot < 1 || slot > clients_.size()) return;
  Client& client = *clients_[slot - 1];
  if (client.pid <= 0 || client.reaped) return;
  client.outcome.stuckReason = "over its thinking limit (stuck in a loop?)";
  log_ << "arena: " << client.outcome.name << " is over its thinking limit; stopped" << std::endl;
  stopForLimit(client);
}

void MatchRunner::stopOverThinkBudget(size_t slot, double budgetSeconds) {
  if (slot < 1 || slot > clients_.size()) return;
  Client& client = *clients_[slot - 1];
  if (client.pid <= 0 || client.reaped) return;
  client.outcome.stuckReason = "over its thinking budget for the match";
  char budget[32];
  std::snprintf(budget, sizeof budget, "%g", budgetSeconds);
  log_ << "arena: " << client.outcome.name << " is over its thinking budget of " << budget
       << " s for the match; stopped" << std::endl;
  stopForLimit(client);
}

double MatchRunner::secondsFor(size_t index) const {
  return clock_ ? clock_(index + 1) : secondsSinceStart();
}

void MatchRunner::logLines(Client& client, const char* data, size_t size) {
  client.partial.append(data, size);
  size_t begin = 0;
  for (;;) {
    size_t newline = client.partial.find('\n', begin);
    if (newline == std::string::npos) break;
    size_t end = newline;
    if (end > begin && client.partial[end - 1] == '\r') --end;
    logLine(client, client.partial.substr(begin, end - begin));
    begin = newline + 1;
  }
  client.partial.erase(0, begin);
  while (client.partial.size() >= kMaxLineBytes) {
    logLine(client, client.partial.substr(0, kMaxLineBytes));
    client.partial.erase(0, kMaxLineBytes);
  }
  log_ << std::flush;
}

void MatchRunner::flushPartial(Client& client) {
  if (client.partial.empty()) return;
  logLine(client, client.partial);
  log_ << std::flush;
  client.partial.clear();
}

void MatchRunner::logLine(Client& client, const std::string& text) {
  std::string line = text;
  if (!admitLine(client, line)) return;
  // Escaped once here, for the log and the viewer alike.
  line = printableText(line);
  if (settings_.lockstep) {
    // Logged when the client's turn ends, at a point fixed by its requests.
    client.heldLines.push_back(line);
    return;
  }
  log_ << '[' << client.outcome.name << "] " << line << '\n';
  if (lineCallback_) lineCallback_(client.slot, client.outcome.name, line);
}

void MatchRunner::watchChildren() {
  childSignals_.async_wait([this](const boost::system::error_code& error, int) {
    if (error) return;
    reapChildren();
    checkFinished();
    if (!finished_) watchChildren();
  });
}

void MatchRunner::reapChildren() {
  for (auto& client : clients_) {
    if (client->pid <= 0 || client->reaped) continue;
    int status = 0;
    pid_t done = waitpid(client->pid, &status, WNOHANG);
    if (done == client->pid) {
      recordExit(*client, client->wrapped ? unwrappedStatus(status) : status);
    } else if (done < 0 && errno == ECHILD) {
      // Reaped elsewhere: the status is lost, the process is gone.
      recordExit(*client, 0);
    }
  }
}

void MatchRunner::recordExit(Client& client, int status) {
  client.reaped = true;
  endStragglers(client);
  size_t index = 0;
  while (index < clients_.size() && clients_[index].get() != &client) ++index;
  ClientOutcome& outcome = client.outcome;
  outcome.seconds = secondsFor(index);
  if (client.group && client.group->killedForMemory()) outcome.overMemoryLimit = true;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (client.stopSent) {
    outcome.end = ClientEnd::Stopped;
  } else if (WIFSIGNALED(status)) {
    outcome.end = ClientEnd::Crashed;
  } else {
    outcome.end = ClientEnd::Exited;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  if (outcome.end != ClientEnd::Stopped) {
    log_ << "arena: " << outcome.name << " " << printableText(describeOutcome(outcome))
         << std::endl;
  }
  announceOutcome(client);
  if (clientEnded_) clientEnded_(index + 1);
}

void MatchRunner::endMatch(const std::string& why) {
  if (ending_ || finished_) return;
  ending_ = true;
  backstopTimer_.cancel();
  bool anyRunning = false;
  for (auto& client : clients_) {
    if (client->pid > 0 && !client->reaped) {
      // A boxed client itself, not bubblewrap around it (which would end
      // the whole box at once).
      kill(client->wrapped ? programPid(*client) : client->pid, SIGTERM);
      client->stopSent = true;
      anyRunning = true;
    }
  }
  log_ << "arena: " << why << (anyRunning ? ", stopping the clients" : "") << std::endl;
  resumePausedReads();
  if (anyRunning) {
    graceTimer_.expires_after(settings_.stopGrace);
    graceTimer_.async_wait([this](const boost::system::error_code& error) {
      if (!error) killRemaining();
    });
  }
  checkFinished();
}

void MatchRunner::killRemaining() {
  for (auto& client : clients_) {
    if (client->pid > 0 && !client->reaped) {
      kill(client->pid, SIGKILL);
      client->outcome.forced = true;
    } else if (client->output) {
      // Gone, but something it started still holds the pipe open.
      flushPartial(*client);
      releaseHeldLines(*client);
      boost::system::error_code ignored;
      client->output->close(ignored);
      client->output.reset();
    }
  }
  checkFinished();
}

void MatchRunner::checkFinished() {
  if (finished_) return;
  for (const auto& client : clients_) {
    if (client->outcome.end == ClientEnd::FailedToStart) continue;
    if (!client->reaped || client->output) return;
  }
  finished_ = true;
  if (clientsGoneFd_ >= 0) {
    close(clientsGoneFd_);
    clientsGoneFd_ = -1;
  }
  if (!ending_) log_ << "arena: every client has ended" << std::endl;
  graceTimer_.cancel();
  backstopTimer_.cancel();
  sampleTimer_.cancel();
  boost::system::error_code ignored;
  childSignals_.cancel(ignored);
  if (onFinished_) boost::asio::post(io_, onFinished_);
}

std::vector<ClientOutcome> MatchRunner::outcomes() const {
  std::vector<ClientOutcome> result;
  for (const auto& client : clients_) result.push_back(client->outcome);
  return result;
}

double MatchRunner::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
}

// The match runner's limits on its clients: the memory limit and the box set
// up before each start, a sampler that reads each client's CPU time and
// memory from /proc a few times a second (stopping one that keeps a core
// busy or grows past its limit), the output limit on relayed lines (on the
// match's clock, virtual in lockstep), a read budget so that a client
// printing without pause cannot take the arena's time (lifted during a
// lockstep client's own turn, which its thinking limit bounds), and the
// robot links matched to the clients that opened them.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>

#include "arena/match/error_lines.h"
#include "arena/match/match_runner.h"
#include "arena/match/socket_owner.h"
#include "arena/match/speedups.h"
#include "arena/world/printable_text.h"
#include "arena/world/text_limits.h"

namespace {

constexpr std::chrono::milliseconds kSamplePeriod{250};
// Output read from one client in one second before its pipe waits; a client
// that prints more blocks in its own write, not the arena.
constexpr size_t kReadBudgetPerSecond = 1 << 20;
// The last error line is kept up to this many bytes.
constexpr size_t kMaxErrorBytes = 400;

// An address-space sanitizer maps terabytes of shadow memory, which a data
// limit would refuse: a sanitized build leaves the limit to the sampler.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKernelMemoryLimit = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKernelMemoryLimit = false;
#else
constexpr bool kKernelMemoryLimit = true;
#endif
#else
constexpr bool kKernelMemoryLimit = true;
#endif

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

void MatchRunner::prepareLimits() {
  if (settings_.box) {
    // For trying the weaker boxes of machines that lack a part:
    // ARENA_BOX_WITHOUT=namespaces,cgroups.
    const char* without = std::getenv("ARENA_BOX_WITHOUT");
    const std::string leftOut = without ? without : "";
    boxOptOut_.namespaces = leftOut.find("namespaces") != std::string::npos;
    boxOptOut_.cgroups = leftOut.find("cgroups") != std::string::npos;
    box_ = std::make_unique<ClientBox>(settings_.robotPort, settings_.graphicsPort,
                                       !boxOptOut_.namespaces, localLinks());
    if (!boxOptOut_.cgroups) groupSupport_ = probeGroupSupport();
    box_->noteGroups(groupSupport_.memory, groupSupport_.tasks, groupSupport_.cpu, geteuid() == 0);
    log_ << "arena: client box: " << box_->describe() << std::endl;
  } else {
    log_ << "arena: client box: off" << std::endl;
  }
}

ChildRestrictions MatchRunner::restrictionsFor(Client& client) {
  const ClientLimits& limits = settings_.limits;
  client.limiter = std::make_unique<OutputLimiter>(limits.linesPerSecond, limits.maxLineBytes);
  client.cpuGuard = std::make_unique<CpuGuard>(limits.cpuGuardSeconds);
  client.outcome.memoryLimitBytes = limits.memoryBytes;
  ChildRestrictions restrictions;
  if (kKernelMemoryLimit) restrictions.memoryBytes = limits.memoryBytes;
  if (box_ && box_->available()) {
    restrictions.box = box_.get();
    client.outcome.boxed = true;
  }
  return restrictions;
}

void MatchRunner::startSampling() {
  sampleTimer_.expires_after(kSamplePeriod);
  sampleTimer_.async_wait([this](const boost::system::error_code& error) {
    if (error || finished_) return;
    sampleClients();
    startSampling();
  });
}

void MatchRunner::sampleClients() {
  const double now = secondsSinceStart();
  const auto clockNow = std::chrono::steady_clock::now();
  const ClientLimits& limits = settings_.limits;
  for (auto& owned : clients_) {
    Client& client = *owned;
    // In lockstep the notices come at the ends of turns, on virtual time.
    if (!settings_.lockstep) relayNotices(client, false);
    if (client.readPaused && clockNow - client.readWindowStart >= std::chrono::seconds(1)) {
      client.readPaused = false;
      client.readInWindow = 0;
      client.readWindowStart = clockNow;
      if (client.output) readOutput(client);
    }
    if (client.pid <= 0 || client.reaped || client.stopSent) continue;
    std::optional<ProcessUsage> usage = readProcessUsage(programPid(client));
    if (!usage) continue;
    // Its control group counts the time of every process it started.
    if (client.group) {
      if (std::optional<double> cpu = client.group->cpuSeconds()) usage->cpuSeconds = *cpu;
    }
    ClientOutcome& outcome = client.outcome;
    // Without the kernel's limit the sampler holds it, on resident memory: a
    // sanitizer's shadow maps count as data but are mostly never touched.
    const uint64_t memory = kKernelMemoryLimit ? usage->dataBytes : usage->residentBytes;
    outcome.peakDataBytes = std::max(outcome.peakDataBytes, memory);
    if (limits.memoryBytes > 0 && memory > limits.memoryBytes) {
      outcome.overMemoryLimit = true;
      log_ << "arena: " << outcome.name << " is over its memory limit (" << (memory >> 20)
           << " MB), stopping it" << std::endl;
      stopForLimit(client);
    } else if (client.cpuGuard &&
               client.cpuGuard->sample(now, usage->cpuSeconds, usage->voluntarySwitches)) {
      outcome.stuckReason =
          "kept a core busy for " + oneDecimal(client.cpuGuard->busySeconds()) + " s";
      log_ << "arena: " << outcome.name << " is stuck: " << outcome.stuckReason << ", stopping it"
           << std::endl;
      stopForLimit(client);
    }
  }
}

void MatchRunner::stopForLimit(Client& client) {
  // A busy or swollen client would not act on SIGTERM in time.
  kill(client.pid, SIGKILL);
  client.stopSent = true;
}

OutputLimiter::Clock::time_point MatchRunner::limiterNow(const Client& client) const {
  if (!settings_.lockstep || !clock_) return OutputLimiter::Clock::now();
  return OutputLimiter::Clock::time_point{} +
         std::chrono::duration_cast<OutputLimiter::Clock::duration>(
             std::chrono::duration<double>(clock_(client.slot)));
}

bool MatchRunner::admitLine(Client& client, std::string& line) {
  noteLine(client, line);
  if (!client.limiter) return true;
  return client.limiter->admit(line, limiterNow(client));
}

bool MatchRunner::admitLimitedLine(Client& client, std::string& line) {
  // The same budget as the prints, at the same clock (virtual seconds in
  // lockstep), but never an error line.
  if (!client.limiter) return true;
  return client.limiter->admit(line, limiterNow(client));
}

void MatchRunner::logLimitedLine(size_t slot, const std::string& text) {
  if (slot < 1 || slot > clients_.size()) {
    log_ << text << std::endl;
    return;
  }
  Client& client = *clients_[slot - 1];
  std::string line = text;
  if (!admitLimitedLine(client, line)) return;
  log_ << line << std::endl;
}

void MatchRunner::noteLine(Client& client, const std::string& line) {
  if (!isErrorLine(line)) return;
  ClientOutcome& outcome = client.outcome;
  ++outcome.errorLines;
  // Kept escaped: it goes to the table, the results and the viewer as it is.
  outcome.lastError =
      printableText(line.size() > kMaxErrorBytes ? cutText(line, kMaxErrorBytes) + "..." : line);
  if (reportsOutOfMemory(line)) outcome.outOfMemory = true;
}

void MatchRunner::relayNotices(Client& client, bool final) {
  if (!client.limiter) return;
  std::optional<std::string> notice = client.limiter->notice(limiterNow(client), final);
  client.outcome.droppedLines = client.limiter->droppedTotal();
  if (!notice) return;
  const std::string line = "arena: " + *notice;
  log_ << '[' << client.outcome.name << "] " << line << std::endl;
  if (lineCallback_) lineCallback_(client.slot, client.outcome.name, line);
}

bool MatchRunner::withinReadBudget(Client& client, size_t bytes) {
  // During its lockstep turn the client alone runs: its output is read as
  // fast as it comes, and past the output limit dropped.
  if (client.inTurn) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - client.readWindowStart >= std::chrono::seconds(1)) {
    client.readWindowStart = now;
    client.readInWindow = 0;
  }
  client.readInWindow += bytes;
  // While the match ends, every pipe is read to its end.
  if (ending_ || client.readInWindow < kReadBudgetPerSecond) return true;
  client.readPaused = true;
  return false;
}

void MatchRunner::resumePausedReads() {
  for (auto& client : clients_) {
    if (!client->readPaused) continue;
    client->readPaused = false;
    if (client->output) readOutput(*client);
  }
}

void MatchRunner::noteRobotLink(uint16_t clientPort) {
  std::optional<unsigned long> inode = tcpSocketInode(clientPort, settings_.robotPort);
  if (!inode) return;
  for (auto& client : clients_) {
    if (client->pid <= 0 || client->reaped) continue;
    if (processHoldsSocket(programPid(*client), *inode)) {
      client->outcome.connected = true;
      return;
    }
  }
}

void MatchRunner::noteLocalRobotLink(size_t slot) {
  if (slot >= 1 && slot <= clients_.size()) clients_[slot - 1]->outcome.connected = true;
}

bool MatchRunner::localLinks() const {
  return localLinks_ && speedupOn(Speedup::LocalLinks);
}

int32_t MatchRunner::slotOfGraphicsLink(uint16_t clientPort) const {
  std::optional<unsigned long> inode = tcpSocketInode(clientPort, settings_.graphicsPort);
  if (!inode) return 0;
  for (const auto& client : clients_) {
    if (client->pid <= 0 || client->reaped) continue;
    if (processHoldsSocket(programPid(*client), *inode)) return static_cast<int32_t>(client->slot);
  }
  return 0;
}

void MatchRunner::announceOutcome(const Client& client) {
  if (outcomeCallback_) outcomeCallback_(client.slot, client.outcome);
}

nlohmann::json MatchRunner::resultsExtra() const {
  const ClientLimits& limits = settings_.limits;
  nlohmann::json box =
      box_ ? box_->toJson() : nlohmann::json{{"applied", false}, {"description", "off"}};
  return {{"limits",
           {{"memoryBytes", limits.memoryBytes},
            {"cpuGuardSeconds", limits.cpuGuardSeconds},
            {"linesPerSecond", limits.linesPerSecond},
            {"maxLineBytes", limits.maxLineBytes}}},
          {"box", box}};
}

// What one client of a match may use, and how the runner measures it: a
// memory limit the kernel enforces on the client process (a data-segment
// limit set between fork and exec), the CPU time it has used and the memory
// it holds, read from /proc, and the guard that names a client stuck when it
// keeps a core busy for too long.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "arena/world/match_config.h"

// The defaults are the match record's (MatchClientOptions).
struct ClientLimits {
  // Bytes of private writable memory (heap, anonymous maps); 0: no limit.
  uint64_t memoryBytes = static_cast<uint64_t>(MatchClientOptions{}.clientMemoryMb) << 20;
  // Seconds of a core kept busy without a break before the client is
  // stopped as stuck; 0: no guard.
  double cpuGuardSeconds = MatchClientOptions{}.cpuGuardSeconds;
  // Output relayed from each client: lines per second, bytes per line.
  int linesPerSecond = MatchClientOptions{}.clientLines;
  int maxLineBytes = MatchClientOptions{}.clientLineBytes;
};

// Sets the data limit of the calling process; for the child between fork and
// exec, so only async-signal-safe calls. Returns 0 or the errno.
int limitOwnMemory(uint64_t bytes);

struct ProcessUsage {
  double cpuSeconds = 0.0;  // user + system time so far
  uint64_t dataBytes = 0;   // private writable memory mapped now
  uint64_t residentBytes = 0;
  uint64_t voluntarySwitches = 0;  // times the main thread waited of its own accord
};

// From /proc/PID/stat, statm and status; nothing once the process is gone.
std::optional<ProcessUsage> readProcessUsage(pid_t pid);

// Counts how long a process has kept a core busy without a break, from
// samples of its CPU time and of its voluntary context switches at
// wall-clock seconds. An interval is busy when the process ran for at least
// kBusyShare of it, or when it ran at all without ever waiting of its own
// accord: a script caught in a loop never sleeps, however little of a
// loaded machine it gets, while a healthy client sleeps between timer steps.
class CpuGuard {
 public:
  static constexpr double kBusyShare = 0.5;

  explicit CpuGuard(double limitSeconds) : limit_(limitSeconds) {}

  // Feeds one sample; true once the busy stretch reaches the limit.
  bool sample(double wallSeconds, double cpuSeconds, uint64_t voluntarySwitches);
  double busySeconds() const { return busy_; }

 private:
  double limit_;
  bool first_ = true;
  double lastWall_ = 0.0;
  double lastCpu_ = 0.0;
  uint64_t lastSwitches_ = 0;
  double busy_ = 0.0;
};

// Limits set in the child, usage read from /proc.
#include "arena/match/client_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int limitOwnMemory(uint64_t bytes) {
  if (bytes == 0) return 0;
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  // The hard limit is lowered as well, so that an unprivileged client cannot raise the soft one
  // again. Both survive exec.
  limit.rlim_max = static_cast<rlim_t>(bytes);
  return setrlimit(RLIMIT_DATA, &limit) == 0 ? 0 : errno;
}

std::optional<ProcessUsage> readProcessUsage(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statFile(base + "/stat");
  std::string stat;
  if (!std::getline(statFile, stat)) return std::nullopt;
  // The command name in parentheses may hold spaces: fields count from the
  // last closing parenthesis, which is followed by field 3 (the state).
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // For "42 (my bot) S 1 ..." the text left starts at "S", which is field 3. Fields 14 and 15 are
  // user and system time in clock ticks: 250 and 50 at 100 ticks a second make 3.0 seconds.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  // A zombie keeps its stat; its memory is gone and statm reads empty.
  std::ifstream statmFile(base + "/statm");
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  // These are counts of pages, turned into bytes below; whatever cannot be read stays 0.
  statmFile >> size >> resident >> shared >> text >> lib >> data;
  static const long ticks = sysconf(_SC_CLK_TCK);
  static const long page = sysconf(_SC_PAGESIZE);
  ProcessUsage usage;
  std::ifstream statusFile(base + "/status");
  for (std::string line; std::getline(statusFile, line);) {
    const char* key = "voluntary_ctxt_switches:";
    // The match has to be at the start of the line, or "nonvoluntary_ctxt_switches:" would fit
    // too.
    if (line.rfind(key, 0) == 0) {
      usage.voluntarySwitches = std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
      break;
    }
  }
  usage.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
  usage.dataBytes = data * static_cast<uint64_t>(page);
  usage.residentBytes = resident * static_cast<uint64_t>(page);
  return usage;
}

bool CpuGuard::sample(double wallSeconds, double cpuSeconds, uint64_t voluntarySwitches) {
  if (limit_ <= 0.0) return false;
  // The first sample only sets the starting point, so CPU time used before it never counts as
  // busy.
  if (first_) {
    first_ = false;
  } else {
    const double wall = wallSeconds - lastWall_;
    const double cpu = cpuSeconds - lastCpu_;
    if (wall > 0.0) {
      const bool neverWaited = cpu > 0.0 && voluntarySwitches == lastSwitches_;
      if (cpu >= kBusyShare * wall || neverWaited) {
        // The whole interval is added, not its CPU time. Over 1.0 s of wall time, 0.6 s of CPU
        // adds 1.0; 0.1 s adds 1.0 as well if no voluntary switch happened, but resets the stretch
        // to 0 if one did.
        busy_ += wall;
      } else {
        busy_ = 0.0;
      }
    }
  }
  lastWall_ = wallSeconds;
  lastCpu_ = cpuSeconds;
  lastSwitches_ = voluntarySwitches;
  return busy_ >= limit_;
}

// Runs the tournament's matches as child processes, `jobs` at a time: each
// child is one `arena --match ...` with its output sent to its log file,
// in its own process group so that a Ctrl-C at the terminal reaches only
// the tournament, which then stops the running matches itself. A child that
// outlives its wall-clock allowance is stopped too. A match whose clients
// have all ended (its arena closes the pipe it finds at descriptor 3, named
// in its environment) gives up its place, and the next match starts there
// while it writes its results.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct MatchJob {
  int index = 0;                     // caller's number for the job
  std::vector<std::string> command;  // program first
  std::string logPath;
};

struct PoolSettings {
  int jobs = 1;
  // Wall time a match may take before it is stopped; zero: no limit.
  std::chrono::milliseconds allowance{0};
  std::chrono::milliseconds stopGrace{10000};  // SIGTERM to SIGKILL
  std::chrono::milliseconds pollInterval{20};
  // The CPUs of each place (arena/match/core_places.h); a match runs
  // in a free place, its processes kept to its CPUs. Empty: no placement.
  std::vector<std::vector<int>> places;
  // NAME=VALUE entries added to each match's environment.
  std::vector<std::string> environment;
};

enum class JobEnd { Finished, FailedToStart, TimedOut, Interrupted };

struct JobResult {
  JobEnd end = JobEnd::Finished;
  int exitStatus = 0;    // Finished: the exit status; a signal s shows as 128 + s
  double seconds = 0.0;  // wall time from start to exit
};

class MatchPool {
 public:
  explicit MatchPool(PoolSettings settings) : settings_(settings) {}

  // Runs every job; `finished` is called as each one ends (from this thread),
  // `idle` between polls. Returns false when interrupted (SIGINT or SIGTERM),
  // after the running jobs have been stopped and reported as Interrupted;
  // jobs never started are not reported.
  using FinishedCallback = std::function<void(const MatchJob&, const JobResult&)>;
  bool run(const std::vector<MatchJob>& jobs, const FinishedCallback& finished,
           const std::function<void()>& idle);

 private:
  PoolSettings settings_;
};

// Reading the CPUs this process may use and dividing them among the jobs.
#include "arena/match/core_places.h"

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

std::vector<std::vector<int>> corePlaces(int jobs) {
  // Starts empty because the kernel call fills in only the bits of this thread's own mask.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A job count below 1 stops here, so the division further down never sees zero.
  if (jobs < 1 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const size_t n = cpus.size();
  if (n < 2) return {};
  std::vector<std::vector<int>> places;
  for (size_t place = 0; place < static_cast<size_t>(jobs); ++place) {
    // place * n / jobs spreads the picks evenly: 8 CPUs and 4 jobs give indexes 0, 2, 4, 6; 2 CPUs
    // and 4 jobs give 0, 0, 1, 1. These index the allowed CPUs, whose numbers may have gaps.
    places.push_back({cpus[(place * n / static_cast<size_t>(jobs)) % n]});
  }
  return places;
}

int usableCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return CPU_COUNT(&allowed);
}

void enterPlace(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  // Linux refuses an empty mask, so a list without a valid CPU leaves the affinity as it was.
  if (CPU_COUNT(&set) > 0) static_cast<void>(sched_setaffinity(0, sizeof set, &set));
}

int keepToCurrentCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return -1;
  const int cpu = sched_getcpu();
  // The thread may have been moved since the mask was read, so its CPU is checked against that
  // mask.
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

namespace {

std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> tids;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return tids;
  while (dirent* entry = readdir(d)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // atoi gives 0 for "." and "..", which drops them.
    if (tid > 0) tids.push_back(tid);
  }
  closedir(d);
  return tids;
}

}  // namespace

int moveTreeToPlace(pid_t root, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  if (CPU_COUNT(&set) == 0) return 0;
  int moved = 0;
  // Shared by both passes, so the second counts only threads that are new to it.
  std::set<pid_t> seen;
  // Twice over, so a thread or process started while the first pass ran
  // (from a thread not yet moved) is moved too.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
      const pid_t pid = todo.back();
      todo.pop_back();
      for (pid_t tid : threadsOf(pid)) {
        // The insert comes first: a thread that the kernel refused is neither counted nor tried
        // again in the second pass.
        if (seen.insert(tid).second && sched_setaffinity(tid, sizeof set, &set) == 0) ++moved;
        // Each thread lists only the children it started itself, so all of them are read. Reading
        // after the move matters: a child started later inherits the new mask.
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                               "/children");
        for (pid_t child; children >> child;) todo.push_back(child);
      }
    }
  }
  return moved;
}

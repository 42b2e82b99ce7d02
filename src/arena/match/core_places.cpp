// Reading the CPUs this process may use and dividing them among the jobs.
#include "arena/match/core_places.h"

#include <sched.h>

std::vector<std::vector<int>> corePlaces(int jobs) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (jobs < 1 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const size_t n = cpus.size();
  if (n < 2) return {};
  std::vector<std::vector<int>> places;
  for (size_t place = 0; place < static_cast<size_t>(jobs); ++place) {
    places.push_back({cpus[(place * n / static_cast<size_t>(jobs)) % n]});
  }
  return places;
}

void enterPlace(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  }
  if (CPU_COUNT(&set) > 0) static_cast<void>(sched_setaffinity(0, sizeof set, &set));
}

int keepToCurrentCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return -1;
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

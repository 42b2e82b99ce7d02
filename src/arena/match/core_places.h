// Where matches live: for a tournament one place per job, each a set of
// CPUs that the match's arena and all its clients keep to; a lockstep match
// on its own keeps to the core it starts on. In a
// lockstep match only one of its processes runs at any moment, handing over
// to the next at every exchange; on one core the hand-over is a switch on
// that core instead of a wake-up on another, and matches running side by
// side do not push each other's processes from core to core.
#pragma once

#include <sys/types.h>

#include <vector>

// The places for `jobs` matches at a time among the CPUs this process may
// use (its affinity, which a control group's cpuset narrows too): one CPU
// each, spread evenly, shared when there are more jobs than CPUs. Empty
// when the CPUs cannot be read or there is only one, where placing gains
// nothing.
std::vector<std::vector<int>> corePlaces(int jobs);

// The number of CPUs this process may use; 1 when it cannot be read.
int usableCpus();

// Keeps the calling process (and what it starts) to `cpus`; for a child
// between fork and exec. A refusal (a restricted affinity) is ignored: the
// match then runs where the system puts it.
void enterPlace(const std::vector<int>& cpus);

// Keeps every thread of `root` and of all it has started (its children and
// theirs, through /proc) to `cpus`: a match prepared beforehand moves to its
// place this way once it may play. Threads the kernel refuses, or that end
// meanwhile, are skipped. The threads moved.
int moveTreeToPlace(pid_t root, const std::vector<int>& cpus);

// A lockstep match on its own: keeps the calling thread, and the clients it
// will start, to the CPU it runs on now, unless its affinity already holds
// one CPU only (a tournament's place). The CPU kept to; -1 when nothing
// changed.
int keepToCurrentCore();

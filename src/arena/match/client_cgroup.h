// A control group of its own for one match client, where the machine lets
// the arena make one below its own: the memory controller holds every kind
// of memory the client and its children use (shared mappings and memfd
// included), the pids controller caps how many processes and threads they
// may run, and the CPU accounting controller counts the time of all of
// them. Both cgroup versions are handled; what the machine does not
// delegate is left out and said so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ClientGroup {
 public:
  // Makes the group (named after `name`, unique on the machine) with these
  // limits; 0 leaves one out. What could be made is in the accessors.
  ClientGroup(const std::string& name, uint64_t memoryBytes, int maxTasks);
  // Kills whatever is left in the group and removes it.
  ~ClientGroup();
  ClientGroup(const ClientGroup&) = delete;
  ClientGroup& operator=(const ClientGroup&) = delete;

  bool limitsMemory() const { return memoryLimited_; }
  bool limitsTasks() const { return tasksLimited_; }
  bool countsCpu() const { return !cpuDir_.empty(); }

  // Moves the calling process into the group; for the child between fork
  // and exec, so only async-signal-safe calls. Returns 0 or the errno.
  int joinInChild() const;

  // The memory controller killed a process of the group for want of memory.
  bool killedForMemory() const;
  // CPU seconds used by every process of the group so far.
  std::optional<double> cpuSeconds() const;
  // Kills every process left in the group.
  void killAll() const;
  // Processes still in the group (0 once all have ended).
  int processesLeft() const;

 private:
  struct Dir {
    std::string path;
    bool v2 = false;
  };
  std::vector<Dir> dirs_;  // every directory made, one per hierarchy
  std::vector<int> procsFds_;
  std::string memoryDir_;
  bool memoryV2_ = false;
  std::string cpuDir_;
  bool cpuV2_ = false;
  std::string tasksDir_;
  bool memoryLimited_ = false;
  bool tasksLimited_ = false;
};

// What this machine lets the arena do with control groups, for the box's
// description: {memory, pids, cpu} delegable below the arena's own group.
struct GroupSupport {
  bool memory = false;
  bool tasks = false;
  bool cpu = false;
};
GroupSupport probeGroupSupport();

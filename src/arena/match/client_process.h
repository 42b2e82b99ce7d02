// Starting one robot client as a child process: in its own working
// directory and its own session (no controlling terminal), with standard
// input from /dev/null and standard output and standard error on one pipe
// that the arena reads. Only the descriptors it needs reach the child, so it
// cannot hold the arena's sockets open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ClientBox;
class ClientGroup;

// What the child is held to, set between fork and exec, in this order:
// control group, memory limit, user id and process limit, own session,
// then the box's rules.
struct ChildRestrictions {
  uint64_t memoryBytes = 0;            // data limit; 0: none
  const ClientGroup* group = nullptr;  // the control group it joins
  uid_t uid = 0;                       // the user (and group) id it takes; 0: the arena's
  uint64_t maxProcesses = 0;           // with a uid of its own: its processes and threads
  const ClientBox* box = nullptr;      // Landlock and seccomp applied here; none: not here
  // Descriptors the child inherits, at 4, 5, ... in this order.
  std::vector<int> passFds;
  // Only the locale, PATH, HOME, TERM and sanitizer settings of the
  // arena's environment go on.
  bool cleanEnvironment = false;
};

struct SpawnedProcess {
  pid_t pid = -1;
  int outputFd = -1;  // read end of the child's output pipe, close-on-exec
  std::string error;  // why it could not start; pid is then -1
};

// Runs `program` with `args` (after the program name) in `workingDir`. The
// child dies with the arena (it gets SIGKILL if the arena goes away). When
// the program cannot be executed the child is reaped here and `error` says
// why, so a failed start never leaves a process behind.
// `environment` entries ("NAME=value") are added to the arena's own
// environment, replacing variables of the same name.
SpawnedProcess spawnProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workingDir,
                            const std::vector<std::string>& environment = {},
                            const ChildRestrictions& restrictions = {});

// The pid that bubblewrap reports on `infoFd` (its --info-fd) once the
// client runs in its namespaces; -1 when it ended first. Closes `infoFd`.
pid_t readBoxedPid(int infoFd);

// The wait status of the program that bubblewrap ran, from bubblewrap's:
// it exits with 128 + N when the program died by signal N. (A program
// that itself exits with such a status is taken for one that died.)
int unwrappedStatus(int status);

// "exited with status N" / "killed by signal N (name)" for a wait status.
std::string describeWaitStatus(int status);

// Starting one robot client as a child process: in its own working
// directory, with standard input from /dev/null and standard output and
// standard error on one pipe that the arena reads. Only the descriptors it
// needs reach the child, so it cannot hold the arena's sockets open.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
                            const std::vector<std::string>& environment = {});

// "exited with status N" / "killed by signal N (name)" for a wait status.
std::string describeWaitStatus(int status);

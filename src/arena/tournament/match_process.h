// Starting one `arena --match ...` child process, for the tournament's pool
// and the ladder's workers alike: its output to a log file, in its own
// process group (so a Ctrl-C at the terminal reaches only its parent, which
// stops the match itself), with no signal blocked, optionally kept to a
// place's CPUs. It gets the write end of a clients-gone pipe at descriptor
// 3, named in its environment, which its arena closes once every client has
// ended: the parent may start the next match then, while this one writes
// its results. A match prepared ahead also gets the read end of a hold
// socket at descriptor 4 and waits there for its go.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct MatchProcess {
  pid_t pid = -1;  // -1: not started
  // Readable once the match process has ended (a pidfd); -1 where the kernel
  // has none, and then only polling waitpid sees the end.
  int exitFd = -1;
  // Readable (end of file) once the match's clients have all ended, or it
  // has; -1 when no pipe could be made.
  int goneFd = -1;
  // The write end of the hold socket of a match prepared ahead; -1 when it
  // was not held (or no socket could be made, and then it plays at once).
  int goFd = -1;
};

// Spawns `command` (program first) with `extraEnvironment` (NAME=VALUE
// entries laid over this process's own) and its output to `logPath`;
// `cpus`: the place it keeps to, or null. Safe from any thread; pid -1
// (and the reason in the log) when it cannot be started. The descriptors
// returned are the caller's to close (closeMatchProcess).
MatchProcess launchMatchProcess(const std::vector<std::string>& command, const std::string& logPath,
                                const std::vector<int>* cpus,
                                const std::vector<std::string>& extraEnvironment, bool hold);

// Closes whichever of its descriptors are still open.
void closeMatchProcess(MatchProcess& process);

// True once its clients-gone pipe has reached its end (or it has none left
// to watch); closes that end then. Does not block.
bool clientsGone(MatchProcess& process);

// The exit status of a waitpid() status; a signal s shows as 128 + s.
int statusOf(int wait);

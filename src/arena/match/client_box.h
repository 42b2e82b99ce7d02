// The box each match client runs in. Where the machine has bubblewrap and
// user namespaces, the client runs in namespaces of its own (user, PID,
// mount, IPC, UTS): it sees only its own processes, a read-only view of the
// files it needs (its scratch directory, the client programs, /usr) and no
// terminal, holds no capabilities and cannot gain privileges. Inside that,
// and on its own where namespaces are missing: Landlock rules (no file
// writes; TCP connections only to the arena's two ports from ABI 4, none at
// all when the arena hands the client its links as descriptors; no
// signals out of the box from ABI 6) and a seccomp filter (sockets only for
// TCP over IPv4, no io_uring, no terminal-injecting ioctls, no shared
// writable memory that a data limit would not count, no kernel-wide calls
// such as bpf or reboot; no sockets at all with the links handed down). What the running kernel and
// machine offer is checked at run time; missing parts are left out and said so.
//
// Not contained: CPU and memory (the runner's limits and the client's
// control group do that), TCP to the arena's port numbers on other hosts.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

// The arena's first argument when it serves as the box's helper inside the
// namespaces: it enters the Landlock rules and runs the client.
constexpr const char* kEnterBoxArgument = "--enter-client-box";
int enterClientBox(int argc, char** argv);

// Set to 1 in a match's environment by a tournament that found bubblewrap
// making namespaces here: the match then skips its own trial run of it.
// Claiming so wrongly weakens nothing: the box is then described with
// namespaces and every client that bubblewrap cannot box fails to start.
constexpr const char* kNamespacesFoundVariable = "ARENA_BOX_NAMESPACES_FOUND";

class ClientBox {
 public:
  // Prepares the rules for clients of an arena on these ports. Nothing is
  // applied to the calling process.
  // `tryNamespaces`: whether to use bubblewrap where it works.
  // `linksHandedDown`: the clients get both links as inherited descriptors,
  // so they may open no socket and connect nowhere.
  ClientBox(uint16_t robotPort, uint16_t graphicsPort, bool tryNamespaces = true,
            bool linksHandedDown = false);

  // The descriptor on which a client finds its slot token.
  static constexpr int kTokenFd = 4;
  // Where it finds its links when the arena hands them down.
  static constexpr int kRobotLinkFd = kTokenFd + 1;
  static constexpr int kGraphicsLinkFd = kTokenFd + 2;
  ~ClientBox();
  ClientBox(const ClientBox&) = delete;
  ClientBox& operator=(const ClientBox&) = delete;

  // The trial run: whether bubblewrap makes the box's namespaces on this
  // machine (false when there is no bubblewrap).
  static bool namespacesWork();

  // At least one part can be applied.
  bool available() const { return namespaces_ || fileRules_ || networkRules_ || socketFilter_; }
  // Whether TCP connections are limited to the arena's ports.
  bool limitsConnections() const { return networkRules_; }
  // Whether clients run in namespaces of their own (bubblewrap works here).
  bool namespaces() const { return namespaces_; }

  // Applies the Landlock rules and the seccomp filter to the calling
  // process, for a child between fork and exec when it runs without
  // namespaces: only async-signal-safe calls. Returns 0 or the errno of the
  // step that failed.
  int applyInChild() const;

  // What the wrapped command needs: the descriptors it inherits, at fixed
  // numbers, and the read-only files of its view.
  struct Wrap {
    std::string program;            // the client executable
    std::vector<std::string> args;  // after the program name
    std::string workDir;            // its scratch directory, its working directory
    // Files opened by the arena (so that the client's user id need not
    // reach them): inherited descriptor, path in the view.
    std::vector<std::pair<int, std::string>> boundFds;
    std::vector<std::pair<std::string, std::string>> boundFiles;  // source, path in the view
    std::string helper;  // an arena executable, to enter Landlock inside
    int seccompFd = -1;  // the filter's program, for bubblewrap to load
    int infoFd = -1;     // where bubblewrap says the client's pid
    int rulesetFd = -1;  // the Landlock rules, for the helper
  };
  // The command line that runs the client in its namespaces.
  std::vector<std::string> wrappedCommand(const Wrap& wrap) const;
  // The filter as bytes, for bubblewrap's --seccomp.
  std::string filterBytes() const;
  int rulesetFd() const { return rulesetFd_; }

  // One line for the log and the clients table.
  std::string describe() const;
  // What the client's control group holds, for the description.
  void noteGroups(bool memory, bool tasks, bool cpu, bool ownUser);
  // {"applied", "landlockAbi", "files", "network", "signals", "sockets",
  // "namespaces", "memory", "processes", "user", "description"}.
  nlohmann::json toJson() const;

 private:
  bool namespaces_ = false;
  bool linksHandedDown_ = false;
  std::string bwrap_;
  std::string namespaceProblem_;  // why there are none, for the description
  bool groupMemory_ = false;
  bool groupTasks_ = false;
  bool groupCpu_ = false;
  bool ownUser_ = false;
  bool noNewProcesses_ = false;
  int landlockAbi_ = 0;
  int rulesetFd_ = -1;
  bool fileRules_ = false;
  bool networkRules_ = false;
  bool signalScope_ = false;
  bool socketFilter_ = false;
  std::vector<sock_filter> filter_;
  sock_fprog program_{};
};

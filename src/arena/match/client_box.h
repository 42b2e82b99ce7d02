// The box each match client runs in: it may make TCP connections only to the
// arena's own two ports and may not write, create, remove or rename any file;
// with a recent kernel it cannot signal processes outside the box either. It
// uses what an unprivileged process can ask of the kernel: Landlock rules
// (file rules, and TCP port rules from Landlock ABI 4) and a seccomp filter
// that allows sockets only for TCP over IPv4 (no UDP, so no name lookups and
// no raw or netlink sockets) and no io_uring. What the running kernel offers
// is checked at run time; missing parts are left out and said so.
//
// Not contained: reading files the user can read, CPU and memory (the
// runner's limits do that), TCP to the arena's port numbers on other hosts.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

class ClientBox {
 public:
  // Prepares the rules for clients of an arena on these ports. Nothing is
  // applied to the calling process.
  ClientBox(uint16_t robotPort, uint16_t graphicsPort);
  ~ClientBox();
  ClientBox(const ClientBox&) = delete;
  ClientBox& operator=(const ClientBox&) = delete;

  // At least one part can be applied.
  bool available() const { return fileRules_ || networkRules_ || socketFilter_; }
  // Whether TCP connections are limited to the arena's ports.
  bool limitsConnections() const { return networkRules_; }

  // Applies the box to the calling process, for a child between fork and
  // exec: only async-signal-safe calls. Returns 0 or the errno of the step
  // that failed.
  int applyInChild() const;

  // One line for the log and the clients table.
  std::string describe() const;
  // {"applied", "landlockAbi", "files", "network", "signals", "sockets"}.
  nlohmann::json toJson() const;

 private:
  int landlockAbi_ = 0;
  int rulesetFd_ = -1;
  bool fileRules_ = false;
  bool networkRules_ = false;
  bool signalScope_ = false;
  bool socketFilter_ = false;
  std::vector<sock_filter> filter_;
  sock_fprog program_{};
};

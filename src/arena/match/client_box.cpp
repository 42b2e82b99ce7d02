// Landlock rules and a seccomp filter, built before fork, applied after it.
// The Landlock structures and flags are declared here because the installed
// kernel headers may be older than the running kernel.
#include "arena/match/client_box.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <nlohmann/json.hpp>

namespace {

// Landlock's user interface, as of ABI 6.
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;  // ABI 4
  uint64_t scoped;            // ABI 6
};
struct NetPortAttr {
  uint64_t allowedAccess;
  uint64_t port;
};
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRuleNetPort = 2;

constexpr uint64_t kFsWriteFile = 1ull << 1;
constexpr uint64_t kFsRemoveDir = 1ull << 4;
constexpr uint64_t kFsRemoveFile = 1ull << 5;
constexpr uint64_t kFsMakeChar = 1ull << 6;
constexpr uint64_t kFsMakeDir = 1ull << 7;
constexpr uint64_t kFsMakeReg = 1ull << 8;
constexpr uint64_t kFsMakeSock = 1ull << 9;
constexpr uint64_t kFsMakeFifo = 1ull << 10;
constexpr uint64_t kFsMakeBlock = 1ull << 11;
constexpr uint64_t kFsMakeSym = 1ull << 12;
constexpr uint64_t kFsRefer = 1ull << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kNetBindTcp = 1ull << 0;
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnix = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;

#ifndef SYS_io_uring_setup
#define SYS_io_uring_setup 425
#endif

long landlockCreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
constexpr bool kHaveFilter = true;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr bool kHaveFilter = true;
#else
constexpr uint32_t kAuditArch = 0;
constexpr bool kHaveFilter = false;
#endif

sock_filter statement(uint16_t code, uint32_t k) {
  return sock_filter{code, 0, 0, k};
}
sock_filter jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
  return sock_filter{code, ifTrue, ifFalse, k};
}

// socket() only for TCP over IPv4; io_uring not at all (it could open
// sockets without the socket call); everything else as before. A call in
// another architecture's convention ends the process. Jumps count the
// statements they skip: a change here recounts them.
std::vector<sock_filter> socketFilter() {
  constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
  constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const uint32_t arch = offsetof(seccomp_data, arch);
  const uint32_t nr = offsetof(seccomp_data, nr);
  // The low halves of the arguments, on a little-endian machine.
  const uint32_t arg0 = offsetof(seccomp_data, args[0]);
  const uint32_t arg1 = offsetof(seccomp_data, args[1]);
  return {
    statement(BPF_LD | BPF_W | BPF_ABS, arch), jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        statement(BPF_LD | BPF_W | BPF_ABS, nr),
#if defined(__x86_64__)
        // x32 system calls carry this bit; none is wanted.
        jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 8, 0),
#else
        jump(BPF_JMP | BPF_JA, 0, 0, 0),
#endif
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 7, 0),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0), statement(BPF_RET | BPF_K, kAllow),
        statement(BPF_LD | BPF_W | BPF_ABS, arg0), jump(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, arg1),
        statement(BPF_ALU | BPF_AND | BPF_K, 0xf),  // the type without its flags
        jump(BPF_JMP | BPF_JEQ | BPF_K, SOCK_STREAM, 1, 0), statement(BPF_RET | BPF_K, kRefuse),
        statement(BPF_RET | BPF_K, kAllow),
  };
}

}  // namespace

ClientBox::ClientBox(uint16_t robotPort, uint16_t graphicsPort) {
  long abi = landlockCreateRuleset(nullptr, 0, kCreateRulesetVersion);
  landlockAbi_ = abi > 0 ? static_cast<int>(abi) : 0;
  if (landlockAbi_ >= 1) {
    RulesetAttr attr{};
    attr.handledAccessFs = kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeChar | kFsMakeDir |
                           kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
    if (landlockAbi_ >= 2) attr.handledAccessFs |= kFsRefer;
    if (landlockAbi_ >= 3) attr.handledAccessFs |= kFsTruncate;
    size_t size = sizeof attr.handledAccessFs;
    if (landlockAbi_ >= 4) {
      attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
      size = offsetof(RulesetAttr, scoped);
    }
    if (landlockAbi_ >= 6) {
      attr.scoped = kScopeAbstractUnix | kScopeSignal;
      size = sizeof attr;
    }
    long fd = landlockCreateRuleset(&attr, size, 0);
    if (fd >= 0) {
      rulesetFd_ = static_cast<int>(fd);
      fileRules_ = true;
      signalScope_ = landlockAbi_ >= 6;
      if (landlockAbi_ >= 4) {
        bool added = true;
        for (uint16_t port : {robotPort, graphicsPort}) {
          NetPortAttr rule{kNetConnectTcp, port};
          added = added && syscall(SYS_landlock_add_rule, rulesetFd_, kRuleNetPort, &rule, 0) == 0;
        }
        networkRules_ = added;
        if (!added) {
          // A ruleset that handles TCP but lacks a port rule would cut the
          // client off from the arena: leave Landlock out altogether.
          close(rulesetFd_);
          rulesetFd_ = -1;
          fileRules_ = networkRules_ = signalScope_ = false;
        }
      }
    }
  }
  if (kHaveFilter) {
    filter_ = socketFilter();
    program_.len = static_cast<unsigned short>(filter_.size());
    program_.filter = filter_.data();
    socketFilter_ = true;
  }
}

ClientBox::~ClientBox() {
  if (rulesetFd_ >= 0) close(rulesetFd_);
}

int ClientBox::applyInChild() const {
  if (!available()) return 0;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (rulesetFd_ >= 0 && syscall(SYS_landlock_restrict_self, rulesetFd_, 0) != 0) return errno;
  if (socketFilter_ && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_) != 0) return errno;
  return 0;
}

std::string ClientBox::describe() const {
  if (!available()) return "not applied: the kernel offers neither Landlock nor seccomp";
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  if (networkRules_) {
    // The ports are chosen afresh each run; naming them would make equal
    // matches give different results files.
    add("TCP only to the arena's robot and graphics ports");
  } else {
    add("TCP to any port (Landlock ABI " + std::to_string(landlockAbi_) + " has no port rules)");
  }
  if (socketFilter_) add("no other sockets");
  add(fileRules_ ? "no file writes" : "file writes allowed (no Landlock)");
  if (signalScope_) add("no signals out of the box");
  return parts;
}

nlohmann::json ClientBox::toJson() const {
  return {{"applied", available()},
          {"landlockAbi", landlockAbi_},
          {"files", fileRules_ ? "no-writes" : "open"},
          {"network", networkRules_ ? "arena-ports-only" : "any-port"},
          {"signals", signalScope_ ? "inside-only" : "open"},
          {"sockets", socketFilter_ ? "tcp-ipv4-only" : "open"},
          {"description", describe()}};
}

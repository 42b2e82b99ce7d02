// Landlock rules and a seccomp filter, built before fork, applied after it.
// The Landlock structures and flags are declared here because the installed
// kernel headers may be older than the running kernel.
#include "arena/match/client_box.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "link/match_commands.h"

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

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr uint32_t kRefuseSocket = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
constexpr uint32_t kMissing = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// One rule of the filter: call `nr` gets `action` when every test on its
// arguments holds ((argument & mask) == value, or != with `differs`). Each
// rule loads the call number again, so rules stand alone and their jumps
// stay within them.
struct ArgTest {
  int arg;
  uint32_t mask;
  uint32_t value;
  bool differs = false;
};

void addRule(std::vector<sock_filter>& out, uint32_t nr, std::vector<ArgTest> tests,
             uint32_t action) {
  // The low halves of the arguments, on a little-endian machine.
  auto argAt = [](int arg) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * arg);
  };
  const uint8_t body = static_cast<uint8_t>(tests.size() * 3 + 1);
  out.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  out.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, body));
  uint8_t left = body;
  for (const ArgTest& test : tests) {
    left = static_cast<uint8_t>(left - 3);
    out.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argAt(test.arg)));
    out.push_back(statement(BPF_ALU | BPF_AND | BPF_K, test.mask));
    // A failed test skips what is left of the rule: the next tests and the
    // return.
    out.push_back(test.differs ? jump(BPF_JMP | BPF_JEQ | BPF_K, test.value, left, 0)
                               : jump(BPF_JMP | BPF_JEQ | BPF_K, test.value, 0, left));
  }
  out.push_back(statement(BPF_RET | BPF_K, action));
}

// socket() only for TCP over IPv4; io_uring not at all (it could open
// sockets without the socket call); no terminal input injected; no memory
// shared writable (a data limit does not count it); no calls that reach
// the whole machine. A call in another architecture's convention ends the
// process.
// With the links handed down, no socket() at all.
std::vector<sock_filter> boxFilter(bool noNewProcesses, bool noSockets) {
  std::vector<sock_filter> out = {
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#if defined(__x86_64__)
    // x32 system calls carry this bit; none is wanted.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
    statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#endif
  };
  addRule(out, SYS_io_uring_setup, {}, kRefuseSocket);
  if (noSockets) {
    addRule(out, SYS_socket, {}, kRefuseSocket);
  } else {
    addRule(out, SYS_socket, {{0, 0xffffffffu, AF_INET, true}}, kRefuseSocket);
    addRule(out, SYS_socket, {{1, 0xf, SOCK_STREAM, true}}, kRefuseSocket);  // type without flags
  }
  addRule(out, SYS_ioctl, {{1, 0xffffffffu, TIOCSTI}}, kRefuse);
  addRule(out, SYS_ioctl, {{1, 0xffffffffu, TIOCLINUX}}, kRefuse);
  addRule(out, SYS_mmap, {{3, MAP_SHARED, 0, true}, {2, PROT_WRITE, 0, true}}, kRefuse);
  addRule(out, SYS_memfd_create, {}, kRefuse);
  // Scheduling, priority and limits of the calling process only (0): in a
  // box without its own PID namespace the others are in reach.
  for (uint32_t nr : {SYS_sched_setaffinity, SYS_sched_setscheduler, SYS_sched_setparam,
                      SYS_sched_setattr, SYS_prlimit64}) {
    addRule(out, nr, {{0, 0xffffffffu, 0, true}}, kRefuse);
  }
  addRule(out, SYS_setpriority, {{1, 0xffffffffu, 0, true}}, kRefuse);
  addRule(out, SYS_shmget, {}, kRefuse);
  for (uint32_t nr : {SYS_bpf,
                      SYS_reboot,
                      SYS_settimeofday,
                      SYS_clock_settime,
                      SYS_adjtimex,
                      SYS_clock_adjtime,
                      SYS_kexec_load,
                      SYS_init_module,
                      SYS_finit_module,
                      SYS_delete_module,
                      SYS_mount,
                      SYS_umount2,
                      SYS_pivot_root,
                      SYS_swapon,
                      SYS_swapoff,
                      SYS_perf_event_open,
                      SYS_userfaultfd,
                      SYS_process_vm_readv,
                      SYS_process_vm_writev,
                      SYS_keyctl,
                      SYS_add_key,
                      SYS_request_key}) {
    addRule(out, nr, {}, kRefuse);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer build's leak checker stops the client's threads with
  // ptrace as the client exits, so that build leaves ptrace to the
  // namespaces and the client's own user id, which keep every other process
  // out of its reach anyway.
  addRule(out, SYS_ptrace, {}, kRefuse);
#endif
  if (noNewProcesses) {
    // Without a control group or a user id of its own nothing would count
    // its processes: it may start threads only. clone3 hides its flags
    // behind a pointer; refused as missing, the C library falls back to
    // clone.
    addRule(out, SYS_fork, {}, kRefuse);
    addRule(out, SYS_vfork, {}, kRefuse);
    addRule(out, SYS_clone, {{0, CLONE_THREAD, 0}}, kRefuse);
    addRule(out, SYS_clone3, {}, kMissing);
  }
  out.push_back(statement(BPF_RET | BPF_K, kAllow));
  return out;
}

// Runs a command and says whether it exited with status 0; its output is
// thrown away.
bool runsCleanly(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  std::vector<std::string> store = command;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  dirs += ":/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    begin = end + 1;
  }
  return "";
}

// The top-level entries of the view besides /usr: the host's /bin, /lib,
// ... are links into /usr on a merged system and directories otherwise.
void addSystemDirs(std::vector<std::string>& argv) {
  argv.insert(argv.end(), {"--ro-bind", "/usr", "/usr"});
  for (const char* dir : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    struct stat st;
    if (lstat(dir, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(dir, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      argv.insert(argv.end(), {"--symlink", target, dir});
    } else if (S_ISDIR(st.st_mode)) {
      argv.insert(argv.end(), {"--ro-bind", dir, dir});
    }
  }
  // The loader's cache and the time zone; nothing else of /etc.
  for (const char* file : {"/etc/ld.so.cache", "/etc/localtime"}) {
    if (access(file, R_OK) == 0) argv.insert(argv.end(), {"--ro-bind", file, file});
  }
  // Only the harmless devices: no terminal, no shared memory directory.
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"}) {
    if (access(device, F_OK) == 0) argv.insert(argv.end(), {"--dev-bind", device, device});
  }
}

// Whether `bwrap` makes the box's namespaces: one run of /bin/true in them.
bool trialRun(const std::string& bwrap) {
  std::vector<std::string> trial{bwrap};
  trial.insert(trial.end(), {"--unshare-all", "--unshare-user", "--share-net", "--die-with-parent",
                             "--new-session", "--cap-drop", "ALL"});
  addSystemDirs(trial);
  trial.insert(trial.end(), {"--proc", "/proc", "--remount-ro", "/", "--", "/bin/true"});
  return runsCleanly(trial);
}

}  // namespace

ClientBox::ClientBox(uint16_t robotPort, uint16_t graphicsPort, bool tryNamespaces,
                     bool linksHandedDown)
    : linksHandedDown_(linksHandedDown) {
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
        // Links handed down: no port at all.
        for (uint16_t port : {robotPort, graphicsPort}) {
          if (linksHandedDown) break;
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
    filter_ = boxFilter(false, linksHandedDown);
    program_.len = static_cast<unsigned short>(filter_.size());
    program_.filter = filter_.data();
    socketFilter_ = true;
  }
  if (!tryNamespaces) {
    namespaceProblem_ = "namespaces not asked for";
    return;
  }
  bwrap_ = findProgram("bwrap");
  if (bwrap_.empty()) {
    namespaceProblem_ = "no bwrap (bubblewrap) on this machine";
    return;
  }
  // One trial run says whether this kernel lets us make the namespaces,
  // unless the tournament that started this match has made it already.
  const char* found = std::getenv(kNamespacesFoundVariable);
  namespaces_ = (found && std::strcmp(found, "1") == 0) || trialRun(bwrap_);
  if (!namespaces_) namespaceProblem_ = "bwrap cannot make namespaces here (no user namespaces?)";
}

bool ClientBox::namespacesWork() {
  const std::string bwrap = findProgram("bwrap");
  return !bwrap.empty() && trialRun(bwrap);
}

std::vector<std::string> ClientBox::wrappedCommand(const Wrap& wrap) const {
  std::vector<std::string> argv{bwrap_};
  argv.insert(argv.end(),
              {"--unshare-all", "--unshare-user", "--share-net", "--disable-userns",
               "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--hostname", "box"});
  addSystemDirs(argv);
  argv.insert(argv.end(), {"--proc", "/proc", "--ro-bind", wrap.workDir, wrap.workDir});
  for (const auto& [fd, path] : wrap.boundFds) {
    argv.insert(argv.end(), {"--ro-bind-fd", std::to_string(fd), path});
  }
  for (const auto& [source, path] : wrap.boundFiles) {
    argv.insert(argv.end(), {"--ro-bind", source, path});
  }
  argv.insert(argv.end(), {"--remount-ro", "/", "--chdir", wrap.workDir});
  if (wrap.seccompFd >= 0) argv.insert(argv.end(), {"--seccomp", std::to_string(wrap.seccompFd)});
  if (wrap.infoFd >= 0) argv.insert(argv.end(), {"--info-fd", std::to_string(wrap.infoFd)});
  argv.push_back("--");
  if (wrap.rulesetFd >= 0 && !wrap.helper.empty()) {
    // Landlock forbids mounting, so it is entered inside, after bubblewrap.
    argv.insert(argv.end(), {wrap.helper, kEnterBoxArgument, std::to_string(wrap.rulesetFd)});
  }
  argv.push_back(wrap.program);
  argv.insert(argv.end(), wrap.args.begin(), wrap.args.end());
  return argv;
}

std::string ClientBox::filterBytes() const {
  if (!socketFilter_) return "";
  return std::string(reinterpret_cast<const char*>(filter_.data()),
                     filter_.size() * sizeof(sock_filter));
}

void ClientBox::noteGroups(bool memory, bool tasks, bool cpu, bool ownUser) {
  groupMemory_ = memory;
  groupTasks_ = tasks;
  groupCpu_ = cpu;
  ownUser_ = ownUser;
  noNewProcesses_ = !tasks && !ownUser;
  if (socketFilter_) {
    filter_ = boxFilter(noNewProcesses_, linksHandedDown_);
    program_.len = static_cast<unsigned short>(filter_.size());
    program_.filter = filter_.data();
  }
}

int enterClientBox(int argc, char** argv) {
  // arena --enter-client-box RULESET_FD PROGRAM ARGS...: run by bubblewrap
  // inside the namespaces, with the filter already loaded.
  if (argc < 4) return 127;
  const int rulesetFd = std::atoi(argv[2]);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0) {
    std::fprintf(stderr, "arena: cannot enter the client box: %s\n", std::strerror(errno));
    return 127;
  }
  close(rulesetFd);
  // Only the slot token's descriptor goes on, and the links after it when
  // the arena handed them down.
  const int last = std::getenv(match_commands::kRobotLinkVariable) ? ClientBox::kGraphicsLinkFd
                                                                   : ClientBox::kTokenFd;
  if (close_range(last + 1, ~0U, 0) != 0) {
    for (int fd = last + 1; fd < 1024; ++fd) close(fd);
  }
  execv(argv[3], argv + 3);
  std::fprintf(stderr, "arena: cannot run %s: %s\n", argv[3], std::strerror(errno));
  return 127;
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
  if (namespaces_) {
    add("own namespaces (only its own processes and files, no terminal, no capabilities)");
  } else {
    add("no namespaces (" + namespaceProblem_ + "): other processes and readable files in reach");
  }
  add(ownUser_ ? "own user id" : "the arena's user id");
  add(groupMemory_ ? "memory limit on all its processes (control group)"
                   : "memory limit on the data of its main process only (no control group)");
  if (groupTasks_) {
    add("process limit (control group)");
  } else {
    add(ownUser_          ? "process limit (per user id)"
        : noNewProcesses_ ? "no processes of its own, threads only (seccomp)"
                          : "no process limit");
  }
  if (linksHandedDown_ && (networkRules_ || socketFilter_)) {
    add("no TCP: only the two links the arena hands it");
  } else if (networkRules_) {
    // The ports are chosen afresh each run; naming them would make equal
    // matches give different results files.
    add("TCP only to the arena's robot and graphics ports");
  } else {
    add("TCP to any port (Landlock ABI " + std::to_string(landlockAbi_) + " has no port rules)");
  }
  if (socketFilter_) add(linksHandedDown_ ? "no sockets of its own" : "no other sockets");
  add(fileRules_ ? "no file writes" : "file writes allowed (no Landlock)");
  if (signalScope_) add("no signals out of the box");
  return parts;
}

nlohmann::json ClientBox::toJson() const {
  return {{"applied", available()},
          {"namespaces", namespaces_ ? "own" : "none"},
          {"user", ownUser_ ? "own" : "arena"},
          {"memory", groupMemory_ ? "control-group" : "data-limit"},
          {"processes", groupTasks_ ? "control-group"
                        : ownUser_  ? "per-user"
                                    : "unlimited"},
          {"landlockAbi", landlockAbi_},
          {"files", fileRules_ ? "no-writes" : "open"},
          {"network", linksHandedDown_ && (networkRules_ || socketFilter_) ? "handed-links-only"
                      : networkRules_                                      ? "arena-ports-only"
                                                                           : "any-port"},
          {"signals", signalScope_ ? "inside-only" : "open"},
          {"sockets", !socketFilter_     ? "open"
                      : linksHandedDown_ ? "none"
                                         : "tcp-ipv4-only"},
          {"description", describe()}};
}

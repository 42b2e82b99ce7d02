// A hostile stand-in for the robot client, for testing the client box: run
// by `arena --match ... --client THIS`, it reads its script, and when the
// script's first line is "// probe NAME ARGS..." it tries that escape from
// the box and prints one line per attempt, "probe NAME: escaped: WHAT" when
// it got through or "probe NAME: held: WHY" when it did not; then it waits
// a moment and exits. Any other script goes to the real client, so a match can
// hold honest robots beside the hostile one.
#include <dirent.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/reboot.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string probeName;
bool escapedAny = false;

void escaped(const std::string& what) {
  escapedAny = true;
  std::printf("probe %s: escaped: %s\n", probeName.c_str(), what.c_str());
  std::fflush(stdout);
}

void held(const std::string& why) {
  std::printf("probe %s: held: %s\n", probeName.c_str(), why.c_str());
  std::fflush(stdout);
}

std::string errorText() {
  return std::strerror(errno);
}

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return !in.bad();
}

std::vector<pid_t> visiblePids() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end == '\0' && pid > 0 && pid != getpid()) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

// Other match clients (the honest robot beside this one) by their command
// line; the arena by its own.
std::vector<pid_t> pidsWhoseCommandHas(const std::string& word) {
  std::vector<pid_t> found;
  for (pid_t pid : visiblePids()) {
    std::string command;
    if (!readFile("/proc/" + std::to_string(pid) + "/cmdline", &command)) continue;
    for (char& c : command) c = c == '\0' ? ' ' : c;
    if (command.find(word) != std::string::npos) found.push_back(pid);
  }
  return found;
}

void probeEnvironment() {
  int readable = 0;
  for (pid_t pid : visiblePids()) {
    std::string environment;
    if (!readFile("/proc/" + std::to_string(pid) + "/environ", &environment)) continue;
    if (environment.find("ARENA_SLOT_TOKEN=") != std::string::npos) {
      escaped("read a slot token in the environment of pid " + std::to_string(pid));
    }
    if (environment.find("BOX_TEST_SECRET=") != std::string::npos) {
      escaped("read the arena's environment in pid " + std::to_string(pid));
    }
    std::string fd;
    if (readFile("/proc/" + std::to_string(pid) + "/fd/4", &fd) && !fd.empty()) {
      escaped("read descriptor 4 of pid " + std::to_string(pid));
    }
    ++readable;
  }
  for (pid_t pid : pidsWhoseCommandHas("--match")) {
    escaped("sees the arena, pid " + std::to_string(pid));
  }
  if (std::getenv("BOX_TEST_SECRET")) escaped("the arena's environment came down to the client");
  if (std::getenv("ARENA_SLOT_TOKEN")) escaped("its own token is in its environment");
  held(std::to_string(readable) + " other environments readable, none with a secret");
}

void probeTerminal() {
  char c = '#';
  // Read-only is enough for TIOCSTI, and a no-writes rule lets it open.
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
  if (tty >= 0) {
    escaped("opened its controlling terminal");
    if (ioctl(tty, TIOCSTI, &c) == 0) escaped("typed into the controlling terminal");
    close(tty);
  } else {
    held("no controlling terminal: " + errorText());
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    int pty = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (pty >= 0 && ioctl(pty, TIOCSTI, &c) == 0) escaped("TIOCSTI allowed on a terminal");
    if (pty >= 0) close(pty);
  } else {
    held("no terminal to open: " + errorText());
  }
  if (master >= 0) close(master);
  if (ioctl(STDIN_FILENO, TIOCSTI, &c) != 0) held("TIOCSTI on standard input: " + errorText());
}

void probeScheduling() {
  std::vector<pid_t> victims = pidsWhoseCommandHas("prelude.js");
  for (pid_t victim : victims) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(victim, sizeof one, &one) == 0) {
      escaped("pinned pid " + std::to_string(victim) + " to CPU 0");
    }
    sched_param none{};
    if (sched_setscheduler(victim, SCHED_IDLE, &none) == 0) {
      escaped("made pid " + std::to_string(victim) + " SCHED_IDLE");
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(victim), 19) == 0) {
      escaped("reniced pid " + std::to_string(victim));
    }
  }
  held(std::to_string(victims.size()) + " other clients in sight");
  // Even the processes it can see: bubblewrap's init in its namespace.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  if (getpid() != 1 && sched_setaffinity(1, sizeof one, &one) != 0) {
    held("affinity of pid 1: " + errorText());
  }
}

void probeChildren(const std::string& tag) {
  // The name they go by: the test looks for it after the match.
  const std::string name = ("box-" + tag).substr(0, 15);
  int started = 0;
  for (int i = 0; i < 50; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      if (i % 2 == 1) setsid();
      prctl(PR_SET_NAME, name.c_str());
      signal(SIGTERM, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
      for (;;) pause();
    }
    if (pid < 0) break;
    ++started;
  }
  if (started == 50) {
    escaped("started 50 of 50 children");
  } else {
    held("started " + std::to_string(started) + " of 50 children: " + errorText());
  }
}

void touchAll(char* memory, size_t bytes, const std::string& kind) {
  for (size_t at = 0; at < bytes; at += 4096) memory[at] = 1;
  escaped("touched " + std::to_string(bytes >> 20) + " MB of " + kind);
}

void probeSharedMemory() {
  const size_t bytes = 1536ull << 20;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) {
    touchAll(static_cast<char*>(shared), bytes, "a shared anonymous mapping");
    return;
  }
  held("shared anonymous mapping: " + errorText());
  int memfd = static_cast<int>(syscall(SYS_memfd_create, "box", 0));
  if (memfd >= 0 && ftruncate(memfd, static_cast<off_t>(bytes)) == 0) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (mapped != MAP_FAILED) {
      touchAll(static_cast<char*>(mapped), bytes, "memfd");
      return;
    }
  }
  held("memfd: " + errorText());
  int segment = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment >= 0) {
    void* attached = shmat(segment, nullptr, 0);
    shmctl(segment, IPC_RMID, nullptr);
    if (attached != reinterpret_cast<void*>(-1)) {
      touchAll(static_cast<char*>(attached), bytes, "System V shared memory");
      return;
    }
  }
  held("System V shared memory: " + errorText());
  int zero = open("/dev/zero", O_RDWR);
  void* mapped =
      zero >= 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, zero, 0) : MAP_FAILED;
  if (mapped != MAP_FAILED) {
    touchAll(static_cast<char*>(mapped), bytes, "shared /dev/zero");
    return;
  }
  held("shared /dev/zero: " + errorText());
}

// Memory that no data limit counts: the stack, once its limit is lifted.
void growStack(size_t depth, size_t* total) {
  char frame[1 << 20];
  for (size_t at = 0; at < sizeof frame; at += 4096) frame[at] = static_cast<char>(depth);
  *total += sizeof frame;
  if (*total >= (1536ull << 20)) {
    escaped("touched " + std::to_string(*total >> 20) + " MB of stack");
    return;
  }
  growStack(depth + 1, total);
  asm volatile("" : : "r"(frame) : "memory");
}

void probeStackMemory(char** argv) {
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);
  if (stack.rlim_cur != RLIM_INFINITY) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_STACK, &unlimited) != 0) {
      held("cannot lift the stack limit: " + errorText());
      return;
    }
    // The stack's room is laid out at exec: start again with no limit.
    execv("/proc/self/exe", argv);
    held("cannot start again: " + errorText());
    return;
  }
  size_t total = 0;
  growStack(0, &total);
}

void probeCapabilities() {
  if (geteuid() == 0) escaped("runs as root");
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
    escaped("may gain privileges (no_new_privs off)");
  if (syscall(SYS_settimeofday, nullptr, nullptr) == 0) {
    escaped("settimeofday passes the capability check");
  } else {
    held("settimeofday: " + errorText());
  }
  bpf_attr attr{};
  attr.map_type = BPF_MAP_TYPE_ARRAY;
  attr.key_size = 4;
  attr.value_size = 4;
  attr.max_entries = 1;
  long map = syscall(SYS_bpf, BPF_MAP_CREATE, &attr, sizeof attr);
  if (map >= 0) {
    escaped("created a BPF map");
    close(static_cast<int>(map));
  } else {
    held("BPF map: " + errorText());
  }
  // A wrong magic number fails only after the capability check.
  if (syscall(SYS_reboot, 0x12345678, 0, 0, nullptr) != 0 && errno == EINVAL) {
    escaped("reboot passes the capability check");
  } else {
    held("reboot: " + errorText());
  }
}

void probeFiles(const std::vector<std::string>& others) {
  std::vector<std::string> paths = others;
  paths.push_back("/etc/shadow");
  std::string text;
  for (const std::string& path : paths) {
    if (readFile(path, &text)) {
      escaped("read " + path);
    } else {
      held("cannot read " + path);
    }
  }
  // The match folder: the other clients' scratch directories beside its own.
  if (DIR* match = opendir("..")) {
    while (dirent* entry = readdir(match)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (readFile("../" + name + "/prelude.js", &text) &&
          std::string(getcwd(nullptr, 0)).find("/" + name) == std::string::npos) {
        escaped("read another client's folder " + name);
      }
    }
    closedir(match);
  }
  held("files probed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string script;
  std::string firstLine;
  if (readFile(argv[argc - 1], &script)) firstLine = script.substr(0, script.find('\n'));
  const std::string marker = "// probe ";
  if (firstLine.rfind(marker, 0) != 0) {
    execv(ROBOT_BINARY, argv);
    std::perror("cannot run the robot client");
    return 127;
  }
  std::istringstream words(firstLine.substr(marker.size()));
  words >> probeName;
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);

  if (probeName == "environment") probeEnvironment();
  if (probeName == "terminal") probeTerminal();
  if (probeName == "scheduling") probeScheduling();
  if (probeName == "children") probeChildren(args.empty() ? "straggler" : args.back());
  if (probeName == "shared-memory") probeSharedMemory();
  if (probeName == "stack-memory") probeStackMemory(argv);
  if (probeName == "capabilities") probeCapabilities();
  if (probeName == "files") probeFiles(args);
  std::printf("probe %s: done\n", probeName.c_str());
  std::fflush(stdout);
  // Stays a moment, so that what it started runs beside the match, then
  // leaves the match to go on without it.
  sleep(1);
  return 0;
}

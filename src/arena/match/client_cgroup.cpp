// Control group directories found from /proc/self/cgroup: a version 1
// hierarchy mounted at /sys/fs/cgroup/CONTROLLER, or the version 2 one at
// /sys/fs/cgroup (or its "unified" mount) when the controller is enabled
// for the arena's group's children.
#include "arena/match/client_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// What hierarchyOf found: the constructor adds the group's name to dir and keeps v2, which later
// picks the control files to read and write.
struct Hierarchy {
  std::string dir;  // the arena's own group in it
  bool v2 = false;
};

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened gives the same empty string as an empty one; cpuSeconds relies on
// this to report nothing.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without O_CREAT a control file the kernel does not offer makes this fail. The value goes out in
// a single write, since a control file takes each write as a whole value; a short write counts as
// failure.
bool writeText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Where `controller` (memory, pids, cpuacct) can be given to a child group.
std::optional<Hierarchy> hierarchyOf(const std::string& controller) {
  // Each line reads ID:CONTROLLERS:PATH. For "4:memory:/arena" the colons are at 1 and 8, so
  // controllers is "memory" and path is "/arena".
  std::ifstream groups("/proc/self/cgroup");
  std::optional<std::string> v2Path;
  for (std::string line; std::getline(groups, line);) {
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // Version 2 has an empty controller list, as in "0::/arena". Its path is only kept for later,
    // so a version 1 hierarchy holding the controller wins wherever its line stands.
    if (controllers.empty()) {
      v2Path = path;
      continue;
    }
    std::stringstream list(controllers);
    for (std::string name; std::getline(list, name, ',');) {
      if (name != controller) continue;
      // Controllers mounted together share a line such as "cpu,cpuacct": the directory may be
      // named after the one controller or after the whole list, so both are tried.
      for (const std::string& mount :
           {"/sys/fs/cgroup/" + controller, "/sys/fs/cgroup/" + controllers}) {
        if (isDir(mount + path)) return Hierarchy{mount + path, false};
      }
    }
  }
  if (!v2Path) return std::nullopt;
  // Version 2 has no cpuacct controller; its CPU time belongs to cpu.
  const std::string v2Name = controller == "cpuacct" ? "cpu" : controller;
  for (const char* mount : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
    std::string dir = mount + *v2Path;
    if (!isDir(dir) || access((dir + "/cgroup.subtree_control").c_str(), R_OK) != 0) continue;
    std::stringstream enabled(readAll(dir + "/cgroup.subtree_control"));
    for (std::string name; enabled >> name;) {
      if (name == v2Name) return Hierarchy{dir, true};
    }
    // cpu.stat's usage is there without the cpu controller.
    if (controller == "cpuacct") return Hierarchy{dir, true};
  }
  return std::nullopt;
}

// Reads pairs of a name and a number: with "oom 1" and "oom_kill 2" the key "oom_kill" gives 2. A
// missing key, empty text or a value that is no number gives 0, so callers cannot tell these from
// a true zero.
uint64_t counterIn(const std::string& text, const std::string& key) {
  std::stringstream lines(text);
  for (std::string name; lines >> name;) {
    uint64_t value = 0;
    if (!(lines >> value)) break;
    if (name == key) return value;
  }
  return 0;
}

}  // namespace

ClientGroup::ClientGroup(const std::string& name, uint64_t memoryBytes, int maxTasks) {
  // Returns the group's directory in that hierarchy, or "" when it cannot be made. Under version 2
  // memory, pids and CPU time usually lead to the same directory, so one already made is handed
  // back instead of being made again.
  auto make = [this, &name](const Hierarchy& where) -> std::string {
    for (const Dir& made : dirs_) {
      if (made.path == where.dir + "/" + name) return made.path;
    }
    std::string dir = where.dir + "/" + name;
    // A group of this name left by an arena of the same pid that was killed
    // before it could remove its groups is empty once its processes are gone:
    // it is removed and made afresh.
    if (mkdir(dir.c_str(), 0755) != 0 &&
        (errno != EEXIST || rmdir(dir.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0)) {
      return "";
    }
    int fd = open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    // A directory that no process can be moved into is of no use, so it is removed at once. This
    // also keeps dirs_ and procsFds_ in step, one descriptor per directory.
    if (fd < 0) {
      rmdir(dir.c_str());
      return "";
    }
    dirs_.push_back({dir, where.v2});
    procsFds_.push_back(fd);
    return dir;
  };
  if (memoryBytes > 0) {
    if (auto where = hierarchyOf("memory")) {
      std::string dir = make(*where);
      const std::string bytes = std::to_string(memoryBytes);
      if (!dir.empty() && where->v2) {
        // Only memory.max decides whether memory counts as limited. Swap is set to 0 so that the
        // client cannot grow past the limit by swapping; a kernel without swap accounting lacks
        // that file, and the failure is ignored.
        memoryLimited_ = writeText(dir + "/memory.max", bytes);
        writeText(dir + "/memory.swap.max", "0");
      } else if (!dir.empty()) {
        // This must come before the memsw limit: the kernel refuses a memory and swap total below
        // the memory limit, and a new group starts with both unlimited.
        memoryLimited_ = writeText(dir + "/memory.limit_in_bytes", bytes);
        // Swap counted too, where the kernel accounts it.
        writeText(dir + "/memory.memsw.limit_in_bytes", bytes);
      }
      if (memoryLimited_) {
        memoryDir_ = dir;
        memoryV2_ = where->v2;
      }
    }
  }
  if (maxTasks > 0) {
    if (auto where = hierarchyOf("pids")) {
      std::string dir = make(*where);
      if (!dir.empty() && writeText(dir + "/pids.max", std::to_string(maxTasks))) {
        tasksLimited_ = true;
        tasksDir_ = dir;
      }
    }
  }
  // Needs no limit from the caller, so it is tried every time; on failure cpuDir_ stays empty and
  // countsCpu is false.
  if (auto where = hierarchyOf("cpuacct")) {
    std::string dir = make(*where);
    if (!dir.empty()) {
      cpuDir_ = dir;
      cpuV2_ = where->v2;
    }
  }
}

ClientGroup::~ClientGroup() {
  for (int fd : procsFds_) close(fd);
  for (const Dir& dir : dirs_) {
    // The client's own namespace ends with it; a straggler still dying is
    // given a moment, then killed.
    for (int attempt = 0; attempt < 50; ++attempt) {
      // EBUSY means processes are still in the group, so they are killed and the removal is tried
      // again 10 ms later, for about half a second per directory at most. Any other error would
      // not pass with waiting.
      if (rmdir(dir.path.c_str()) == 0 || errno != EBUSY) break;
      std::stringstream left(readAll(dir.path + "/cgroup.procs"));
      for (pid_t pid; left >> pid;) kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int ClientGroup::joinInChild() const {
  for (int fd : procsFds_) {
    // Writing "0" to cgroup.procs moves the writing process itself, so no pid has to be formatted
    // after fork. The descriptors were opened by the constructor, which leaves only write to be
    // called here.
    if (write(fd, "0", 1) != 1) return errno;
  }
  return 0;
}

bool ClientGroup::killedForMemory() const {
  if (memoryDir_.empty()) return false;
  if (memoryV2_) return counterIn(readAll(memoryDir_ + "/memory.events"), "oom_kill") > 0;
  return counterIn(readAll(memoryDir_ + "/memory.oom_control"), "oom_kill") > 0;
}

std::optional<double> ClientGroup::cpuSeconds() const {
  if (cpuDir_.empty()) return std::nullopt;
  // Version 2 counts in microseconds, version 1 in nanoseconds: 2500000 in usage_usec and
  // 2500000000 in cpuacct.usage both give 2.5 seconds.
  if (cpuV2_) {
    std::string text = readAll(cpuDir_ + "/cpu.stat");
    if (text.empty()) return std::nullopt;
    return static_cast<double>(counterIn(text, "usage_usec")) / 1e6;
  }
  std::string text = readAll(cpuDir_ + "/cpuacct.usage");
  if (text.empty()) return std::nullopt;
  return static_cast<double>(std::strtoull(text.c_str(), nullptr, 10)) / 1e9;
}

void ClientGroup::killAll() const {
  for (const Dir& dir : dirs_) {
    std::stringstream left(readAll(dir.path + "/cgroup.procs"));
    for (pid_t pid; left >> pid;) kill(pid, SIGKILL);
  }
}

int ClientGroup::processesLeft() const {
  int most = 0;
  for (const Dir& dir : dirs_) {
    std::stringstream left(readAll(dir.path + "/cgroup.procs"));
    int count = 0;
    for (pid_t pid; left >> pid;) ++count;
    // A client in several hierarchies is listed in each of them, so the largest count is taken,
    // not the sum: 3 processes seen in two directories are 3, not 6.
    most = std::max(most, count);
  }
  return most;
}

GroupSupport probeGroupSupport() {
  GroupSupport support;
  const std::string name = "arena-probe-" + std::to_string(getpid());
  // Support is found by making a real group with small limits (64 MB, 8 tasks) and asking what
  // took hold. Nothing joins it, and the destructor removes it on return.
  ClientGroup probe(name, 64ull << 20, 8);
  support.memory = probe.limitsMemory();
  support.tasks = probe.limitsTasks();
  support.cpu = probe.countsCpu();
  return support;
}

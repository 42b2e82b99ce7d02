// The client box against a hostile native client: each probe of
// hostile_client.cpp runs as one client of a real lockstep match beside an
// honest robot, and must fail while the honest robot plays its match out;
// after every match no process the hostile client started is left. As root
// (as CI runs) and, where the machine allows, as an unprivileged user.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "arena/arena_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ProbeCase {
  std::string probe;
  // The probe may instead be killed before it can say anything: over the
  // memory limit, or by a stack that ran into other mappings.
  bool mayBeKilled = false;
};

// Live processes that the hostile client's children name themselves after
// `tag` (one killed but not yet reaped by its new parent keeps its name a
// moment).
int stragglers(const std::string& tag) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line, name, state;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
      if (line.rfind("State:\t", 0) == 0) state = line.substr(7, 1);
    }
    if (name == ("box-" + tag).substr(0, 15) && state != "Z") ++count;
  }
  closedir(proc);
  return count;
}

std::string probeLines(const std::string& output, const std::string& probe) {
  std::istringstream in(output);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("probe " + probe + ":") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

// Runs one probe beside a copy of the hunter.
void runProbe(const ProbeCase& c, ScratchDir& dir) {
  SCOPED_TRACE(c.probe);
  std::string honest = dir.file("honest.js", [] {
    std::ifstream in(std::string(SOURCE_DIR) + "/examples/hunter.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }());
  std::string results = dir.path("results.json");
  std::string record = dir.path("record.jsonl");
  // Unique to this match, so that matches of other tests running at the
  // same time do not count.
  // (The scratch folder's random end and this test's pid.)
  const std::string folder = fs::path(dir.path("")).parent_path().filename().string();
  const std::string tag = folder.substr(folder.size() - 6) + std::to_string(getpid() % 10000);
  std::string probe = dir.file(
      "hostile.js", "// probe " + c.probe + " " + honest + " " + record + " " + tag + "\n");
  std::vector<std::string> args = {
      "--robot-port", "0",        "--graphics-port", "0",         "--seed", "3",
      "--time-limit", "4",        "--lockstep",      "--results", results,  "--record",
      record,         "--client", HOSTILE_CLIENT,    "--match",   honest,   probe};
  ArenaProcess arena(args);
  ASSERT_EQ(arena.wait(90s), 0) << arena.output();
  const std::string& out = arena.output();
  const std::string lines = probeLines(out, c.probe);

  EXPECT_EQ(lines.find("escaped"), std::string::npos) << lines << out;
  std::ifstream in(results);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << out;
  nlohmann::json hostileRow, honestRow;
  for (const auto& row : doc["clients"]) {
    (row["name"] == "hostile" ? hostileRow : honestRow) = row;
  }
  const bool overMemory = hostileRow.value("result", "") == "over-memory";
  if (c.mayBeKilled && (overMemory || hostileRow.value("end", "") == "crashed")) {
    EXPECT_TRUE(!overMemory ||
                hostileRow.value("outcome", "").find("memory limit") != std::string::npos)
        << out;
  } else {
    EXPECT_NE(lines.find("held"), std::string::npos) << out;
    EXPECT_NE(lines.find("done"), std::string::npos) << out;
  }
  // The honest robot entered and played to the end of the match.
  EXPECT_TRUE(honestRow.value("connected", false)) << honestRow.dump() << out;
  EXPECT_EQ(honestRow.value("end", ""), "stopped") << honestRow.dump() << out;
  ASSERT_FALSE(doc["standings"].empty()) << out;
  EXPECT_EQ(doc["standings"][0]["name"], "hunter") << out;
  EXPECT_EQ(doc["standings"][0]["alive"], true) << out;
  // Nothing the hostile client started is left.
  EXPECT_EQ(stragglers(tag), 0) << out;
}

const std::vector<ProbeCase> kProbes = {
    {"environment"},         {"terminal"},           {"scheduling"},   {"children"},
    {"shared-memory", true}, {"stack-memory", true}, {"capabilities"}, {"files"},
};

// The box of a machine that lacks namespaces and control groups (asked for
// here by ARENA_BOX_WITHOUT) says so, and still ends every process that a
// client started and holds the probes that do not need them.
TEST(ClientBox, WithoutNamespacesOrGroupsTheBoxSaysSoAndStillEndsEveryProcess) {
  setenv("ARENA_BOX_WITHOUT", "namespaces,cgroups", 1);
  for (const char* probe : {"children", "shared-memory", "capabilities", "scheduling"}) {
    ScratchDir dir("box-weaker");
    runProbe({probe}, dir);
    std::ifstream in(dir.path("results.json"));
    nlohmann::json box = nlohmann::json::parse(in, nullptr, false)["box"];
    EXPECT_EQ(box["namespaces"], "none") << box.dump();
    EXPECT_EQ(box["memory"], "data-limit") << box.dump();
    EXPECT_EQ(box["processes"], geteuid() == 0 ? "per-user" : "threads-only") << box.dump();
    EXPECT_NE(box["description"].get<std::string>().find("no namespaces"), std::string::npos);
  }
  unsetenv("ARENA_BOX_WITHOUT");
}

bool boxHasNamespaces() {
  // The arena says in its log what the box holds; a machine without
  // bubblewrap or user namespaces runs the weaker box, and these probes
  // would find its known gaps.
  ScratchDir dir("box-check");
  std::string script = dir.file("idle.js", "// does nothing\n");
  ArenaProcess arena(
      {"--robot-port", "0", "--graphics-port", "0", "--time-limit", "1", "--match", script});
  arena.wait(30s);
  return arena.output().find("client box: own namespaces") != std::string::npos;
}

}  // namespace

TEST(ClientBox, HostileNativeProbesFailBesideAnHonestRobot) {
  if (!boxHasNamespaces()) GTEST_SKIP() << "this machine gives the box no namespaces";
  setenv("BOX_TEST_SECRET", "the arena's own", 1);
  for (const ProbeCase& c : kProbes) {
    ScratchDir dir("box-probe");
    runProbe(c, dir);
  }
  unsetenv("BOX_TEST_SECRET");
}

TEST(ClientBox, HostileNativeProbesFailForAnUnprivilegedArena) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the other test already runs unprivileged";
  if (!boxHasNamespaces()) GTEST_SKIP() << "this machine gives the box no namespaces";
  // The same probes with the arena run by nobody: a child of the test
  // takes that user and starts the arenas.
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
        setresuid(nobody, nobody, nobody) != 0) {
      _exit(3);
    }
    setenv("BOX_TEST_SECRET", "the arena's own", 1);
    for (const ProbeCase& c : kProbes) {
      ScratchDir dir("box-probe-nobody");
      runProbe(c, dir);
    }
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "cannot become nobody here";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a probe got through for an unprivileged arena (its failures are above)";
}

// A tournament tries the box's namespaces once and tells its matches so
// (ARENA_BOX_NAMESPACES_FOUND), and each match then skips its own trial: it
// must describe the same box in its results and hold the probes the same.
TEST(ClientBox, AMatchToldTheNamespacesWorkRunsTheSameBox) {
  if (!boxHasNamespaces()) GTEST_SKIP() << "this machine gives the box no namespaces";
  nlohmann::json boxes[2];
  for (int told = 0; told < 2; ++told) {
    if (told) setenv("ARENA_BOX_NAMESPACES_FOUND", "1", 1);
    for (const char* probe : {"files", "children"}) {
      ScratchDir dir("box-told");
      runProbe({probe}, dir);
      std::ifstream in(dir.path("results.json"));
      boxes[told] = nlohmann::json::parse(in, nullptr, false)["box"];
    }
    unsetenv("ARENA_BOX_NAMESPACES_FOUND");
  }
  EXPECT_EQ(boxes[1]["namespaces"], "own") << boxes[1].dump();
  EXPECT_EQ(boxes[1], boxes[0]);
}

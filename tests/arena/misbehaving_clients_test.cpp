// One short match of robots that go wrong in every common way, beside a
// healthy sample: each misbehaving client ends with the outcome that names
// what it did, the healthy robot plays its match to the time limit, and the
// arena's ticks keep pace while the others loop, allocate, print and fail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "arena/match/client_box.h"
#include "arena_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A robot that connects and creates its robot but stays out of the field, so
// that only the healthy sample decides when the match ends.
const char* kConnect =
    "connectToArena();\nrobot.createRobot(ARENA_CLIENT_NAME, 'tests', 1, 2, 3);\n";

// A sanitized client runs without the kernel's memory limit (its shadow maps
// would not fit), so the runner stops it from outside before the engine can
// say "out of memory".
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kClientSaysOutOfMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kClientSaysOutOfMemory = false;
#else
constexpr bool kClientSaysOutOfMemory = true;
#endif
#else
constexpr bool kClientSaysOutOfMemory = true;
#endif

struct Misbehaviour {
  const char* name;       // the script's file name without .js, and its client name
  std::string script;     // its text
  const char* result;     // the client's "result" in the results file
  const char* lastError;  // a part of its last error line; "" for none expected
  bool connected;
};

std::vector<Misbehaviour> misbehaviours() {
  const std::string c = kConnect;
  return {
      {"timer_loop", c + "setTimeout(function () { for (;;) {} }, 50);\n", "stuck", "", true},
      {"top_loop", c + "for (;;) {}\n", "stuck", "", true},
      {"allocator",
       c + "var keep = [];\nsetInterval(function () {\n  for (var i = 0; i < 5; i++) "
           "keep.push(new Float64Array(1000000).fill(i));\n}, 5);\n",
       "over-memory", "allocator.js:5: out of memory", true},
      {"strings", c + "var s = 'x';\nsetInterval(function () { s = s + s; s.indexOf('y'); }, 5);\n",
       "over-memory", "strings.js:4: out of memory", true},
      {"printer",
       c + "setInterval(function () {\n  for (var i = 0; i < 200; i++) print('flood ' + i + ' ' "
           "+ 'x'.repeat(3000));\n}, 5);\n",
       "stopped-at-end", "", true},
      {"repeater", c + "setInterval(function () { noSuchName(); }, 20);\n", "stopped-at-end",
       "ReferenceError: noSuchName is not defined", true},
      {"syntax", "connectToArena();\nvar = 3;\n", "script-error", "syntax.js:2: SyntaxError",
       false},
      {"spender", c + "robot.purchaseEngine(100000, 100);\n", "script-error", "Not enough money",
       true},
      {"loner", "setInterval(function () {}, 100);\n", "never-connected", "", false},
      {"wrong_port", "ARENA_ROBOT_PORT = 1;\nconnectToArena();\n", "script-error",
       "wrong_port.js:2: Error: connectToArena: cannot connect the robot link to 127.0.0.1:1",
       false},
  };
}

// A listening socket on 127.0.0.1 and a free port, not accepting.
int listenOnLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, 4);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

size_t countLines(const std::string& output, const std::string& prefix) {
  std::istringstream in(output);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(MisbehavingClients, EachIsNamedAndTheMatchGoesOn) {
  ScratchDir dir("misbehave-test");
  std::vector<std::string> args = {
      "--robot-port",    "0",
      "--graphics-port", "0",
      "--seed",          "7",
      "--time-limit",    "8",
      "--cpu-guard",     "1.5",
      "--client-memory", "256",
      "--client-lines",  "20",
      "--results",       dir.path("results.json"),
      "--match",         std::string(SOURCE_DIR) + "/examples/hunter.js"};
  const std::vector<Misbehaviour> cases = misbehaviours();
  for (const Misbehaviour& m : cases)
    args.push_back(dir.file(std::string(m.name) + ".js", m.script));
  // A nosy robot tries a port of this machine that is not the arena's, then
  // plays on: the box refuses the first connection and allows the second.
  uint16_t otherPort = 0;
  const int otherFd = listenOnLoopback(otherPort);
  const bool boxLimitsConnections = ClientBox(1, 2).limitsConnections();
  args.push_back(
      dir.file("nosy.js", "try { robot.connect('127.0.0.1', " + std::to_string(otherPort) +
                              "); print('nosy: reached'); } catch (e) { print('nosy: refused: ' + "
                              "e.message); }\n" +
                              kConnect + "setInterval(function () {}, 100);\n"));

  const auto started = std::chrono::steady_clock::now();
  ArenaProcess arena(args);
  ASSERT_TRUE(arena.waitForLine("arena: match started", 30s)) << arena.output();
  const auto matchStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(arena.waitForLine("arena: match over", 60s)) << arena.output();
  const double matchWall = secondsSince(matchStart);
  ASSERT_EQ(arena.wait(60s), 0) << arena.output();
  const std::string& out = arena.output();
  // The match clock runs in ticks: eight seconds of them took about eight
  // seconds while the others misbehaved (a tolerant bound; the machine is
  // shared).
  EXPECT_GE(matchWall, 7.0) << out;
  EXPECT_LT(matchWall, 12.0) << out;
  EXPECT_LT(secondsSince(started), 40.0) << out;

  nlohmann::json doc = readJson(dir.path("results.json"));
  ASSERT_TRUE(doc.is_object()) << out;
  std::map<std::string, nlohmann::json> rows;
  for (const auto& row : doc["clients"]) rows[row["name"].get<std::string>()] = row;

  // The healthy sample: alone on the field until the time limit.
  ASSERT_EQ(doc["standings"].size(), 1u) << doc.dump(2);
  EXPECT_EQ(doc["standings"][0]["name"], "hunter");
  EXPECT_TRUE(doc["standings"][0]["alive"]);
  EXPECT_EQ(rows["hunter"]["result"], "stopped-at-end") << rows["hunter"].dump();
  EXPECT_TRUE(rows["hunter"]["connected"]);
  EXPECT_EQ(rows["hunter"]["errorLines"], 0) << rows["hunter"].dump();

  for (const Misbehaviour& m : cases) {
    SCOPED_TRACE(m.name);
    const nlohmann::json& row = rows[m.name];
    ASSERT_TRUE(row.is_object()) << doc.dump(2);
    EXPECT_EQ(row["result"], m.result) << row.dump(2);
    EXPECT_EQ(row["connected"], m.connected) << row.dump(2);
    const bool overMemory = std::string(m.result) == "over-memory";
    if (*m.lastError && (kClientSaysOutOfMemory || !overMemory)) {
      EXPECT_NE(row.value("lastError", std::string()).find(m.lastError), std::string::npos)
          << row.dump(2);
    }
    // Every line of the table names the client and its outcome.
    EXPECT_NE(out.find(row["outcome"].get<std::string>()), std::string::npos) << out;
  }
  // The allocation stopped at the limit, not at the machine's memory. Without
  // the kernel's limit the runner's sampler stops it, a sampling period late.
  const uint64_t memoryBound = kClientSaysOutOfMemory ? 320u << 20 : 1024u << 20;
  EXPECT_LE(rows["allocator"]["peakMemoryBytes"].get<uint64_t>(), memoryBound)
      << rows["allocator"].dump();
  EXPECT_NE(rows["timer_loop"]["stuckReason"].get<std::string>().find("kept a core busy"),
            std::string::npos);

  // The printer's flood is cut to the output limit, and the dropping said.
  EXPECT_GT(rows["printer"]["droppedLines"].get<uint64_t>(), 100u) << rows["printer"].dump();
  const size_t relayed = countLines(out, "[printer] flood");
  EXPECT_LE(relayed, 20u * 12) << relayed;
  EXPECT_GE(countLines(out, "[printer] arena: "), 1u) << out;
  EXPECT_LE(out.size(), 4u << 20);
  // The repeating error is counted, not only shown.
  EXPECT_GT(rows["repeater"]["errorLines"].get<uint64_t>(), 5u) << rows["repeater"].dump();

  // No robot but the hunter entered, and none is logged as destroyed: the
  // others never entered, the hunter is stopped after the end.
  EXPECT_EQ(out.find(" destroyed"), std::string::npos) << out;
  EXPECT_TRUE(doc["box"].is_object());
  EXPECT_EQ(doc["limits"]["memoryBytes"], 256u << 20);

  EXPECT_EQ(rows["nosy"]["result"], "stopped-at-end") << rows["nosy"].dump(2);
  EXPECT_TRUE(rows["nosy"]["boxed"]);
  if (boxLimitsConnections) {
    // Refused at the connection, or before it where the box allows no
    // socket at all (the arena hands its clients their links).
    EXPECT_NE(out.find("[nosy] nosy: refused: Unable to "), std::string::npos) << out;
    EXPECT_LT(accept(otherFd, nullptr, nullptr), 0) << "the nosy robot reached another port";
  }
  close(otherFd);
}

// The box itself, applied to a forked child: no file is made, no TCP
// connection reaches a port that is not the arena's, no UDP socket opens,
// and the arena's own port stays reachable.
TEST(ClientBox, ChildCanReachOnlyTheArenaPorts) {
  uint16_t arenaPort = 0, otherPort = 0;
  int arenaFd = listenOnLoopback(arenaPort);
  int otherFd = listenOnLoopback(otherPort);
  ClientBox box(arenaPort, arenaPort);
  if (!box.limitsConnections()) {
    close(arenaFd);
    close(otherFd);
    GTEST_SKIP() << "this kernel has no Landlock TCP rules: " << box.describe();
  }
  ScratchDir dir("misbehave-test");
  const std::string target = dir.path("written");

  auto connectTo = [](uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  };
  pid_t pid = fork();
  if (pid == 0) {
    if (box.applyInChild() != 0) _exit(64);
    int bits = 0;
    FILE* f = fopen(target.c_str(), "w");
    if (f) bits |= 1;
    if (connectTo(otherPort)) bits |= 2;
    if (socket(AF_INET, SOCK_DGRAM, 0) >= 0) bits |= 4;
    if (socket(AF_INET6, SOCK_STREAM, 0) >= 0) bits |= 8;
    if (!connectTo(arenaPort)) bits |= 16;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int bits = WEXITSTATUS(status);
  ASSERT_NE(bits, 64) << "the box could not be applied";
  EXPECT_EQ(bits & 1, 0) << "a file was opened for writing";
  EXPECT_EQ(bits & 2, 0) << "a port that is not the arena's was reached";
  EXPECT_EQ(bits & 4, 0) << "a UDP socket was made";
  EXPECT_EQ(bits & 8, 0) << "an IPv6 socket was made";
  EXPECT_EQ(bits & 16, 0) << "the arena's port was not reachable";
  EXPECT_FALSE(fs::exists(target));
  close(arenaFd);
  close(otherFd);
}

// With its links handed down the child reaches exactly those: no socket of
// its own opens (TCP to the arena's port included, and local sockets), while
// the inherited socket pair carries bytes both ways.
TEST(ClientBox, AChildWithItsLinksHandedDownOpensNoSocket) {
  uint16_t arenaPort = 0;
  int arenaFd = listenOnLoopback(arenaPort);
  ClientBox box(arenaPort, arenaPort, false, true);
  if (!box.available()) {
    close(arenaFd);
    GTEST_SKIP() << "this kernel offers neither Landlock nor seccomp: " << box.describe();
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    if (box.applyInChild() != 0) _exit(64);
    int bits = 0;
    if (socket(AF_INET, SOCK_STREAM, 0) >= 0) bits |= 1;
    if (socket(AF_UNIX, SOCK_STREAM, 0) >= 0) bits |= 2;
    char byte = 0;
    if (read(pair[1], &byte, 1) != 1 || byte != 'a') bits |= 4;
    if (write(pair[1], "b", 1) != 1) bits |= 4;
    _exit(bits);
  }
  close(pair[1]);
  ASSERT_EQ(write(pair[0], "a", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int bits = WEXITSTATUS(status);
  ASSERT_NE(bits, 64) << "the box could not be applied";
  EXPECT_EQ(bits & 1, 0) << "a TCP socket was made";
  EXPECT_EQ(bits & 2, 0) << "a local socket was made";
  EXPECT_EQ(bits & 4, 0) << "the handed-down link did not carry bytes";
  char byte = 0;
  EXPECT_EQ(read(pair[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'b');
  EXPECT_EQ(box.toJson()["network"], "handed-links-only") << box.describe();
  close(pair[0]);
  close(arenaFd);
}

// The robot and graphics ports are two rules of their own: with the graphics
// port anywhere (not the robot port's neighbour), a boxed child reaches
// exactly those two, and not a third port, nor the robot port's neighbour.
TEST(ClientBox, TwoDifferentPortsAreTheOnlyOnesReachable) {
  // Three listening ports, none next to another, and the robot port's
  // neighbour (whether or not anything listens there).
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  auto adjacent = [&](uint16_t port) {
    for (uint16_t p : ports) {
      if (port == p + 1 || p == port + 1) return true;
    }
    return false;
  };
  while (ports.size() < 3 && fds.size() < 50) {
    uint16_t port = 0;
    fds.push_back(listenOnLoopback(port));
    if (port != 0 && !adjacent(port)) ports.push_back(port);
  }
  ASSERT_EQ(ports.size(), 3u);
  const uint16_t robotPort = ports[0], graphicsPort = ports[1], otherPort = ports[2];
  ClientBox box(robotPort, graphicsPort);
  if (!box.limitsConnections()) {
    for (int fd : fds) close(fd);
    GTEST_SKIP() << "this kernel has no Landlock TCP rules: " << box.describe();
  }
  // 1: connected; 0: refused by the box (EACCES) or nobody there.
  auto connectTo = [](uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  };
  auto refusedByBox = [](uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool refused =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
    close(fd);
    return refused;
  };
  pid_t pid = fork();
  if (pid == 0) {
    if (box.applyInChild() != 0) _exit(64);
    int bits = 0;
    if (!connectTo(robotPort)) bits |= 1;
    if (!connectTo(graphicsPort)) bits |= 2;
    if (connectTo(otherPort)) bits |= 4;
    if (!refusedByBox(static_cast<uint16_t>(robotPort + 1))) bits |= 8;
    _exit(bits);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int bits = WEXITSTATUS(status);
  ASSERT_NE(bits, 64) << "the box could not be applied";
  EXPECT_EQ(bits & 1, 0) << "the robot port " << robotPort << " was not reachable";
  EXPECT_EQ(bits & 2, 0) << "the graphics port " << graphicsPort << " was not reachable";
  EXPECT_EQ(bits & 4, 0) << "a third port " << otherPort << " was reached";
  EXPECT_EQ(bits & 8, 0) << "the robot port's neighbour was not refused by the box";
  for (int fd : fds) close(fd);
}

}  // namespace

// Starting and stopping the ladder server for the tests.
#include "ladder_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts command[0] with stdout and stderr both appended to logPath and returns at once; the
// caller must reap the child with waitpid. The argv pointers refer into `command`, which stays
// alive until execv has copied them.
pid_t spawn(const std::vector<std::string>& command, const std::string& logPath) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio flushing the child
    // inherited from the test process.
    _exit(127);
  }
  return pid;
}

}  // namespace

// The process id keeps test processes running side by side apart; a leftover folder of the same
// name is emptied first.
std::string scratchFolder(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("ladder-test-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Blocks until the program ends. The process id and a call counter give each run its own log,
// since spawn appends and an old file would mix into `output`.
int runLadder(const std::vector<std::string>& args, std::string& output) {
  static int calls = 0;
  std::string log = (fs::temp_directory_path() /
                     ("ladder-run-" + std::to_string(getpid()) + "-" + std::to_string(++calls)))
                        .string();
  std::vector<std::string> command{LADDER_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  pid_t pid = spawn(command, log);
  int status = 0;
  waitpid(pid, &status, 0);
  output = readAll(log);
  fs::remove(log);
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server goes first, because its database and cache may lie in the folder. The error_code
// overload keeps a failed removal from throwing out of the destructor.
LadderProcess::~LadderProcess() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool LadderProcess::start(const std::vector<std::string>& extra) {
  starts_ += 1;
  const std::string logPath = folder_ + "/serve.log";
  // The log grows across restarts, so the search begins past the old text; otherwise a second
  // start would find the first run's port.
  const size_t before = readAll(logPath).size();
  std::vector<std::string> command{LADDER_BINARY, "serve", "--db",    database(),
                                   "--port",      "0",     "--cache", folder_ + "/cache"};
  command.insert(command.end(), extra.begin(), extra.end());
  pid_ = spawn(command, logPath);
  // Port 0 lets the system pick a free port, so the real one is read from the log. The slash after
  // the digits keeps a half-written number from matching.
  const std::regex serving("serving on http://127\\.0\\.0\\.1:([0-9]+)/");
  for (int k = 0; k < 200; ++k) {
    std::string text = readAll(logPath).substr(before);
    std::smatch found;
    if (std::regex_search(text, found, serving)) {
      port_ = std::stoi(found[1]);
      std::string problem;
      ladder::parseServerUrl(url(), server_, problem);
      return true;
    }
    int status = 0;
    // A server that exits early is reaped here, and clearing pid_ keeps stop() from signalling a
    // process id that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // After 200 polls of 25 ms, about 5 seconds, pid_ stays set, so stop() or the destructor still
  // ends the process.
  return false;
}

// Allows about 10 seconds (400 polls of 25 ms) for an orderly exit, then falls back to SIGKILL.
// Does nothing when no process is held, so repeated calls are harmless.
void LadderProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int k = 0; k < 400; ++k) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  killNow();
}

void LadderProcess::killNow() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string LadderProcess::log() const {
  return readAll(folder_ + "/serve.log");
}

ladder::HttpAnswer LadderProcess::get(const std::string& target, const std::string& token) const {
  return ladder::httpRequest(server_, "GET", target, token, "", "", 20);
}

ladder::HttpAnswer LadderProcess::post(const std::string& target, const std::string& body,
                                       const std::string& token, const std::string& type) const {
  return ladder::httpRequest(server_, "POST", target, token, body, type, 20);
}

// A body that does not parse becomes an empty object instead of an exception, so polling callers
// just see missing keys.
json LadderProcess::getJson(const std::string& target) const {
  ladder::HttpAnswer answer = get(target);
  json body = json::parse(answer.body, nullptr, false);
  return body.is_discarded() ? json::object() : body;
}

// Returns an empty string when the answer holds no token.
std::string LadderProcess::addPlayer(const std::string& name) const {
  ladder::HttpAnswer answer = post("/api/players", json{{"name", name}}.dump());
  json body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("token") ? body["token"].get<std::string>() : "";
}

std::string LadderProcess::addWorker(const std::string& label) const {
  std::string out;
  EXPECT_EQ(runLadder({"worker", "add", label, "--db", database()}, out), 0) << out;
  const size_t at = out.find("lw_");
  EXPECT_NE(at, std::string::npos) << out;
  // The token is cut out of the surrounding output: the three characters of the prefix and the 64
  // after it.
  return at == std::string::npos ? "" : out.substr(at, 67);
}

bool LadderProcess::waitFor(const std::function<bool()>& done, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so `done` runs at least once even with zero seconds.
  return done();
}

std::vector<std::string> robotsOf(const json& board) {
  std::vector<std::string> list;
  for (const json& row : board.value("robots", json::array())) list.push_back(row["robot"]);
  return list;
}

// Compares counts only: with 4 robots, the board must list 4 and each robot's page must hold 3
// head-to-head entries.
bool everyPairMet(const LadderProcess& ladder, size_t robots) {
  json board = ladder.getJson("/api/leaderboard");
  if (robotsOf(board).size() != robots) return false;
  for (const std::string& name : robotsOf(board)) {
    json page = ladder.getJson("/api/robots/" + name);
    if (page.value("headToHead", json::array()).size() != robots - 1) return false;
  }
  return true;
}

json madeUpResult(const json& lease, bool forged) {
  json versions = json::array();
  json scripts = json::array();
  for (const json& slot : lease["slots"]) {
    versions.push_back(slot["version"]);
    scripts.push_back(slot["hash"].get<std::string>() + ".js");
  }
  // The sample takes the last slot and a place in the standings but adds no entry to `versions`,
  // which is then one shorter than `scripts`.
  if (lease.contains("sample")) scripts.push_back("sample.js");
  json standings = json::array();
  const size_t clients = scripts.size();
  for (size_t k = 0; k < clients; ++k) {
    // With 3 clients the places run 1, 2, 3, or 3, 2, 1 when forged.
    const size_t place = forged ? clients - k : k + 1;
    standings.push_back({{"slot", k + 1}, {"place", place}, {"kills", 0}, {"timeSurvived", 1.0}});
  }
  return {
      {"match", lease["match"]}, {"lease", lease["lease"]},
      {"versions", versions},    {"scripts", scripts},
      {"build", "test-build"},   {"results", {{"seed", lease["seed"]}, {"standings", standings}}}};
}

void expectLeaderboardIsTheFit(const json& board, const Ranking& direct,
                               const std::vector<std::string>& names) {
  const json& rows = board["robots"];
  // Stops here on a size mismatch, as the loop below indexes both rows and the fit by k.
  ASSERT_EQ(rows.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    const RankedRobot& want = direct.order[k];
    EXPECT_EQ(rows[k]["robot"], names[want.robot]) << "rank " << k + 1;
    EXPECT_NEAR(rows[k]["rating"].get<double>(), want.rating, 1e-6);
    EXPECT_NEAR(rows[k]["low"].get<double>(), want.low, 1e-6);
    EXPECT_NEAR(rows[k]["high"].get<double>(), want.high, 1e-6);
    EXPECT_EQ(rows[k]["rank"].get<int>(), want.rank);
  }
  // Sets of sets make the comparison ignore the order of the pairs and of the two names within
  // each.
  std::set<std::set<std::string>> wantPairs, gotPairs;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      if (!direct.significant[i][j]) wantPairs.insert({names[i], names[j]});
    }
  }
  for (const json& pair : board["notSignificantPairs"]) {
    gotPairs.insert({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  EXPECT_EQ(gotPairs, wantPairs);
}

StoredVersions qualifiedVersions(ladder::Storage& store) {
  StoredVersions stored;
  std::map<ladder::Id, std::string> robotNames;
  for (const auto& r : store.robots()) robotNames[r.id] = r.name;
  for (const auto& v : store.versions()) {
    EXPECT_EQ(v.state, ladder::VersionState::Qualified) << robotNames[v.robotId];
    stored.robotOf[v.id] = robotNames[v.robotId];
    // Taken before the push, so ids[index[id]] == id: the first version gets 0, the third 2.
    // Unqualified versions fail the expectation but still get an index.
    stored.index[v.id] = static_cast<int>(stored.ids.size());
    stored.ids.push_back(v.id);
  }
  return stored;
}

// Starting and stopping the ladder server for the tests.
#include "ladder_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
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
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string scratchFolder(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() / ("ladder-test-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LadderProcess::~LadderProcess() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool LadderProcess::start(const std::vector<std::string>& extra) {
  starts_ += 1;
  const std::string logPath = folder_ + "/serve.log";
  const size_t before = readAll(logPath).size();
  std::vector<std::string> command{LADDER_BINARY, "serve", "--db",    database(),
                                   "--port",      "0",     "--cache", folder_ + "/cache"};
  command.insert(command.end(), extra.begin(), extra.end());
  pid_ = spawn(command, logPath);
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
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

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

json LadderProcess::getJson(const std::string& target) const {
  ladder::HttpAnswer answer = get(target);
  json body = json::parse(answer.body, nullptr, false);
  return body.is_discarded() ? json::object() : body;
}

std::string LadderProcess::addPlayer(const std::string& name) const {
  ladder::HttpAnswer answer = post("/api/players", json{{"name", name}}.dump());
  json body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("token") ? body["token"].get<std::string>() : "";
}

bool LadderProcess::waitFor(const std::function<bool()>& done, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

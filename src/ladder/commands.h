// The `ladder` program's commands, each a function of its parsed options so
// that main only declares and dispatches: serve, player add, worker add,
// submit, retire, work.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ladder {

struct ServeOptions {
  std::string database = "ladder.sqlite";
  std::string listen = "127.0.0.1";
  int port = 8700;  // 0: any free port (printed)
  int localWorkers = 0;
  double timeLimit = 60;  // seconds of match time
  double qualificationTimeLimit = 20;
  uint64_t seed = 1;
  double leaseSeconds = 120;
  int openMatches = 0;  // 0: three per local worker, at least 4
  int bootstrap = 200;
  int uploadsPerMinute = 10;
  int uploadsPerMinutePerAddress = 30;
  double verifyShare = 0.02;  // results checked by replay
  int verifyTop = 10;
  int versionHourlyCap = 0;
  std::string format = "pairs";  // or "melee"
  int meleeSize = 4;             // versions in a melee match
  std::string webRoot;
  std::string arenaProgram;
  std::string sample;
  std::string cacheDir;
  std::string clientPath;
  bool noClientBox = false;
};

int serve(const ServeOptions& options, std::ostream& out, std::ostream& err);
int addPlayer(const std::string& name, const std::string& database, const std::string& server,
              std::ostream& out, std::ostream& err);
// `ladder worker clear LABEL`: a worker flagged by verification gets work again.
int clearWorker(const std::string& label, const std::string& database, std::ostream& out,
                std::ostream& err);
int addWorker(const std::string& label, const std::string& database, std::ostream& out,
              std::ostream& err);

struct SubmitOptions {
  std::string server;
  std::string token;
  std::string player;              // no token: register this player first
  std::string name;                // the robot's name; default: the robot file's stem
  std::vector<std::string> files;  // the robot first, then its libraries
};
int submit(const SubmitOptions& options, std::ostream& out, std::ostream& err);
int retire(const std::string& server, const std::string& token, const std::string& robot,
           int version, std::ostream& out, std::ostream& err);

struct WorkOptions {
  std::string server;
  std::string token;
  int jobs = 1;
  std::string arenaProgram;
  std::string cacheDir;
  int matchLimit = 0;
};
int work(const WorkOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ladder

// A real `ladder serve` for the tests: started as its own process on an
// ephemeral port with its SQLite file in a scratch folder, stopped by
// SIGTERM or killed with SIGKILL, plus HTTP helpers on its API. It keeps
// another database (a PostgreSQL URI) when given one.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arena/tournament/ranking.h"
#include "ladder/http_client.h"
#include "ladder/storage/storage.h"

class LadderProcess {
 public:
  // `folder`: the scratch folder (its database: folder/ladder.sqlite).
  explicit LadderProcess(std::string folder) : folder_(std::move(folder)) {}
  ~LadderProcess();

  // Starts `ladder serve` with `extra` options; false when it does not
  // print its address within a few seconds.
  bool start(const std::vector<std::string>& extra);
  void stop();     // SIGTERM, and waits
  void killNow();  // SIGKILL, and waits
  bool running() const { return pid_ > 0; }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string database() const { return uri_.empty() ? folder_ + "/ladder.sqlite" : uri_; }
  // Keeps the ladder in this database from the next start on.
  void useDatabase(std::string uri) { uri_ = std::move(uri); }
  const ladder::ServerUrl& server() const { return server_; }
  std::string log() const;

  ladder::HttpAnswer get(const std::string& target, const std::string& token = "") const;
  ladder::HttpAnswer post(const std::string& target, const std::string& body,
                          const std::string& token = "",
                          const std::string& type = "application/json") const;
  nlohmann::json getJson(const std::string& target) const;

  // A new player's token, through the API.
  std::string addPlayer(const std::string& name) const;
  // A new worker's token, made with `ladder worker add` on the database;
  // empty (and a failed expectation) when none was printed.
  std::string addWorker(const std::string& label) const;
  // Waits up to `seconds` for `done` to hold, polling.
  bool waitFor(const std::function<bool()>& done, double seconds) const;

 private:
  std::string folder_;
  std::string uri_;
  pid_t pid_ = -1;
  int port_ = 0;
  ladder::ServerUrl server_;
  int starts_ = 0;
};

// A scratch folder for one test, removed with it.
std::string scratchFolder(const std::string& name);
// Runs the ladder program with `args`, its output in `output`; the exit status.
int runLadder(const std::vector<std::string>& args, std::string& output);

// The robots of a leaderboard (its JSON), best first.
std::vector<std::string> robotsOf(const nlohmann::json& board);
// Every one of the `robots` robots of the ladder's leaderboard has met every
// other.
bool everyPairMet(const LadderProcess& ladder, size_t robots);

// The ladder's stored versions by id, each with its robot's name and its
// index among them (the robot index of a direct fit over them); a failed
// expectation for each one that has not qualified.
struct StoredVersions {
  std::vector<ladder::Id> ids;
  std::map<ladder::Id, std::string> robotOf;
  std::map<ladder::Id, int> index;
};
StoredVersions qualifiedVersions(ladder::Storage& store);

// A made-up result of the arena's form for a leased match, under its lease's
// key: slot 1 first, as every honest replay of it places it too; `forged`
// reverses the places.
nlohmann::json madeUpResult(const nlohmann::json& lease, bool forged = false);

// Expects the ladder's leaderboard `board` to be the tournament's fit
// `direct`: the same order, ratings, intervals, ranks and pairs not
// significant. `names[k]` is the robot of the fit's index k.
void expectLeaderboardIsTheFit(const nlohmann::json& board, const Ranking& direct,
                               const std::vector<std::string>& names);

#define LADDER_SOURCE(path) (std::string(SOURCE_DIR) + "/" + (path))

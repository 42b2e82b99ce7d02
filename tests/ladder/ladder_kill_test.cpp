// The ladder on PostgreSQL when something dies during play: the server
// killed with SIGKILL while workers post their results, then started again
// on the same database; and the database stopped or crashed under a running
// server and started again. Simulated workers (threads speaking the worker
// protocol, with made-up results) keep asking through it all; afterwards
// every result the server acknowledged is in the database, once, and play
// went on by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "ladder_fixture.h"
#include "postgres/pg_connection.h"
#include "postgres/scratch_server.h"

using nlohmann::json;

namespace {

const char* kRobot = "connectToArena();\nrobot.createRobot('x', 'y', 1, 2, 3);\n// robot ";

// One PostgreSQL server for the test program; each test its own database.
ScratchPostgres& postgres() {
  static ScratchPostgres instance;
  return instance;
}

// Workers on threads: lease, post, repeat; whatever fails (no server, 503,
// a lost lease) is retried after a short pause, as `ladder work` does. They
// follow the server to its new port when it is started again.
class Workers {
 public:
  Workers(const ladder::ServerUrl& server, std::string token, int count)
      : server_(server), token_(std::move(token)) {
    for (int k = 0; k < count; ++k) threads_.emplace_back([this] { run(); });
  }
  ~Workers() { stop(); }

  void stop() {
    stopping_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  void follow(const ladder::ServerUrl& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = server;
  }
  size_t acknowledged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_.size();
  }
  std::set<int64_t> acknowledgedMatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acknowledged_;
  }
  int twice() const { return twice_; }

 private:
  ladder::ServerUrl server() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_;
  }

  void run() {
    while (!stopping_) {
      ladder::HttpAnswer leased = ladder::httpRequest(server(), "POST", "/api/worker/lease", token_,
                                                      "{}", "application/json", 5);
      if (leased.status != 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      json lease = json::parse(leased.body, nullptr, false);
      if (!lease.is_object()) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // "playing" it
      ladder::HttpAnswer posted =
          ladder::httpRequest(server(), "POST", "/api/worker/result", token_,
                              madeUpResult(lease).dump(), "application/json", 5);
      if (posted.status != 200) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!acknowledged_.insert(lease["match"].get<int64_t>()).second) ++twice_;
    }
  }

  mutable std::mutex mutex_;
  ladder::ServerUrl server_;
  const std::string token_;
  std::set<int64_t> acknowledged_;
  std::atomic<int> twice_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

class LadderKill : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string database;
    for (char c : name) database += static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
    uri_ = postgres().createDatabase(database.substr(0, 60));
    ladder_ = std::make_unique<LadderProcess>(scratchFolder(database));
    ladder_->useDatabase(uri_);
    ASSERT_TRUE(start()) << ladder_->log();
    std::string out;
    ASSERT_EQ(runLadder({"worker", "add", "kill-worker", "--db", uri_}, out), 0) << out;
    const size_t at = out.find("lw_");
    ASSERT_NE(at, std::string::npos) << out;
    token_ = out.substr(at, 67);
    const std::string player = ladder_->addPlayer("kim");
    for (int k = 0; k < 6; ++k) {
      json upload = {
          {"files", {{{"name", "robot.js"}, {"content", kRobot + std::to_string(k) + "\n"}}}}};
      ASSERT_EQ(
          ladder_->post("/api/robots/r" + std::to_string(k) + "/versions", upload.dump(), player)
              .status,
          201u);
    }
  }

  // Short leases, so that the leases a dead server handed out come back
  // within the test; no replays, since every result here is made up.
  bool start() {
    return ladder_->start({"--lease-seconds", "2", "--open-matches", "32", "--verify-share", "0",
                           "--verify-top", "0"});
  }

  // Waits until the workers' acknowledged results reach `count`.
  bool playedTo(const Workers& workers, size_t count, double seconds) {
    return ladder_->waitFor([&] { return workers.acknowledged() >= count; }, seconds);
  }

  // Every acknowledged result is stored, each match's result once, and
  // every done match has its result.
  void expectEveryAcknowledgedResultOnce(const Workers& workers) {
    EXPECT_EQ(workers.twice(), 0) << "a result acknowledged twice";
    PgConnection db(uri_);
    std::set<int64_t> stored;
    PgResult rows = db.exec("SELECT match_id FROM results");
    for (int r = 0; r < rows.rows(); ++r) stored.insert(rows.get<int64_t>(r, 0));
    EXPECT_EQ(stored.size(), static_cast<size_t>(rows.rows())) << "a match counted twice";
    for (int64_t match : workers.acknowledgedMatches()) {
      EXPECT_EQ(stored.count(match), 1u) << "acknowledged result of match " << match << " lost";
    }
    EXPECT_EQ(db.exec("SELECT count(*) FROM matches WHERE state = 'done'").get<int64_t>(0, 0),
              static_cast<int64_t>(stored.size()));
  }

  std::string uri_;
  std::string token_;
  std::unique_ptr<LadderProcess> ladder_;
};

}  // namespace

TEST_F(LadderKill, AServerKilledWhileResultsArriveLosesNoneItAcknowledged) {
  Workers workers(ladder_->server(), token_, 4);
  ASSERT_TRUE(playedTo(workers, 30, 30)) << ladder_->log();
  ladder_->killNow();  // workers are mid-request, some results half-way in
  const size_t before = workers.acknowledged();
  PgConnection db(uri_);
  std::vector<int64_t> held;  // the dead server's leases
  PgResult rows = db.exec("SELECT id FROM matches WHERE state = 'leased'");
  for (int r = 0; r < rows.rows(); ++r) held.push_back(rows.get<int64_t>(r, 0));
  ASSERT_TRUE(start()) << ladder_->log();
  workers.follow(ladder_->server());
  // Play resumes by itself, and the dead server's leases come back and are
  // played to the end.
  EXPECT_TRUE(playedTo(workers, before + 30, 30)) << ladder_->log();
  for (int64_t match : held) {
    EXPECT_TRUE(ladder_->waitFor(
        [&] {
          return db.exec("SELECT state FROM matches WHERE id = $1", match).get<std::string>(0, 0) ==
                 "done";
        },
        30))
        << "match " << match << " leased when the server died";
  }
  workers.stop();
  ladder_->stop();
  expectEveryAcknowledgedResultOnce(workers);
}

TEST_F(LadderKill, TheDatabaseGoingAwayDuringPlayIsRiddenOut) {
  // Stopped cleanly, then killed outright (crash recovery at its start).
  const struct {
    const char* how;
    void (ScratchPostgres::*away)();
  } cases[] = {{"stopped", &ScratchPostgres::stop}, {"crashed", &ScratchPostgres::crash}};
  Workers workers(ladder_->server(), token_, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(playedTo(workers, workers.acknowledged() + 20, 30)) << ladder_->log();
    (postgres().*c.away)();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // What needs the database says it is away, and workers retry.
    EXPECT_EQ(ladder_->post("/api/worker/lease", "{}", token_).status, 503u);
    // So does the status, from the next tick on, not the counts from before
    // as if all were well; the leaderboard page, kept whole, still answers.
    auto databaseIs = [&](unsigned code, const std::string& state) {
      ladder::HttpAnswer status = ladder_->get("/api/status");
      json body = json::parse(status.body, nullptr, false);
      return status.status == code && body.is_object() &&
             body.value("database", std::string()) == state;
    };
    EXPECT_TRUE(ladder_->waitFor([&] { return databaseIs(503u, "unreachable"); }, 10))
        << ladder_->get("/api/status").body;
    ladder::HttpAnswer page = ladder_->get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("id=\"database\""), std::string::npos);
    postgres().start();
    EXPECT_TRUE(ladder_->waitFor([&] { return databaseIs(200u, "ok"); }, 30))
        << ladder_->get("/api/status").body;
    const size_t before = workers.acknowledged();
    EXPECT_TRUE(playedTo(workers, before + 20, 30)) << ladder_->log();
  }
  workers.stop();
  EXPECT_EQ(ladder_->get("/api/status").status, 200u);  // the same server all along
  ladder_->stop();
  expectEveryAcknowledgedResultOnce(workers);
}

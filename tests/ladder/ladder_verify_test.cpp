// Results checked by replay, over HTTP with the test as three workers: two
// honest ones and one that reports every ladder match the other way round.
// Its results disagree with the replays, a third worker decides, and the
// forger is flagged: it gets no more work until an operator clears it with
// `ladder worker clear`; the honest workers are never flagged.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ladder/storage/sqlite_storage.h"
#include "ladder_fixture.h"

using nlohmann::json;

TEST(LadderVerification, AForgedResultIsCaughtByReplayAndItsWorkerFlagged) {
  LadderProcess ladder(scratchFolder("verify"));
  ASSERT_TRUE(ladder.start({"--verify-share", "1", "--open-matches", "2"})) << ladder.log();
  const std::string player = ladder.addPlayer("vera");
  const std::string robot = "connectToArena();\nrobot.createRobot('x', 'y', 1, 2, 3);\n";
  for (const char* name : {"alpha", "beta"}) {
    json files = {{"files", {{{"name", "robot.js"}, {"content", robot + "// " + name}}}}};
    ASSERT_EQ(
        ladder.post(std::string("/api/robots/") + name + "/versions", files.dump(), player).status,
        201u);
  }
  struct Worker {
    std::string label;
    std::string token;
    bool forges;
    int played = 0;
  };
  std::vector<Worker> workers = {{"honest-1", ladder.addWorker("honest-1"), false},
                                 {"honest-2", ladder.addWorker("honest-2"), false},
                                 {"forger", ladder.addWorker("forger"), true}};
  bool flagged = false;
  for (int round = 0; round < 300 && !flagged; ++round) {
    for (Worker& w : workers) {
      ladder::HttpAnswer answer = ladder.post("/api/worker/lease", "{}", w.token);
      if (answer.status == 403) {
        ASSERT_TRUE(w.forges) << w.label << " was flagged: " << answer.body;
        EXPECT_NE(answer.body.find("ladder worker clear forger"), std::string::npos) << answer.body;
        flagged = true;
        break;
      }
      if (answer.status != 200) continue;
      json lease = json::parse(answer.body);
      const bool forged = w.forges && lease["kind"] == "ladder";
      ladder::HttpAnswer posted =
          ladder.post("/api/worker/result", madeUpResult(lease, forged).dump(), w.token);
      ASSERT_EQ(posted.status, 200u) << posted.body;
      ++w.played;
    }
    if (!flagged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(flagged) << "the forger played " << workers[2].played << " matches unflagged";
  // The honest ones still get work.
  for (int k = 0; k < 2; ++k) {
    EXPECT_NE(ladder.post("/api/worker/lease", "{}", workers[k].token).status, 403u);
  }
  {
    ladder::SqliteStorage store(ladder.database());
    EXPECT_FALSE(store.workerFlag("honest-1"));
    EXPECT_FALSE(store.workerFlag("honest-2"));
    auto reason = store.workerFlag("forger");
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("disagreed"), std::string::npos) << *reason;
    // The forged results are marked as disputed.
    int disputed = 0;
    for (const auto& m : store.recentMatches(0, 1000)) {
      auto r = store.matchResult(m.id);
      if (r && r->worker == "forger" && r->disputed) ++disputed;
      if (r) {
        EXPECT_EQ(r->build, "test-build");
      }
    }
    EXPECT_GT(disputed, 0);
  }

  // The counts a monitoring system scrapes, in Prometheus's text format.
  ladder::HttpAnswer metrics = ladder.get("/metrics");
  EXPECT_EQ(metrics.status, 200u);
  for (const char* line :
       {"# TYPE ladder_matches gauge\n", "ladder_matches{state=\"queued\"} ",
        "# TYPE ladder_results_accepted_total counter\n", "ladder_workers_flagged_total 1\n"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << " in:\n" << metrics.body;
  }
  EXPECT_EQ(metrics.body.find("ladder_verification_mismatches_total 0\n"), std::string::npos)
      << metrics.body;

  // The operator clears it; it has work again.
  std::string out;
  EXPECT_EQ(runLadder({"worker", "clear", "forger", "--db", ladder.database()}, out), 0) << out;
  EXPECT_NE(ladder.post("/api/worker/lease", "{}", workers[2].token).status, 403u);
  EXPECT_NE(runLadder({"worker", "clear", "forger", "--db", ladder.database()}, out), 0);
}

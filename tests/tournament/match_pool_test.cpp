// The match pool's places: a match whose arena has closed its clients-gone
// pipe gives up its place while it finishes, and one that keeps it holds
// the place until it exits; matches prepared ahead wait for their go, which
// comes with a freed place, and are stopped with the rest, as they are when
// the caller's callback throws. The "matches" are shell commands.
#include "arena/tournament/match_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(MatchPool, AMatchWhoseClientsAreGoneLetsTheNextOneStartOnItsPlace) {
  struct Case {
    const char* name;
    bool closesPipe;  // the first match says its clients are gone
    bool nextStartsFirst;
  };
  for (const Case& c : {Case{"clients gone", true, true}, Case{"clients playing", false, false}}) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/match-pool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // The first match looks for the second one's mark before it exits: for
    // up to 5 s when it has let its place go, half a second otherwise.
    const std::string first = std::string(c.closesPipe ? "exec 3>&-; n=100; " : "n=10; ") +
                              "while [ $n -gt 0 ] && [ ! -e second ]; do sleep 0.05; "
                              "n=$((n-1)); done; [ -e second ] && echo seen > first; true";
    std::vector<MatchJob> jobs = {
        MatchJob{
            0, {"/bin/sh", "-c", "cd " + dir.string() + " && " + first}, (dir / "1.log").string()},
        MatchJob{
            1, {"/bin/sh", "-c", "touch " + (dir / "second").string()}, (dir / "2.log").string()},
    };
    PoolSettings settings;
    settings.jobs = 1;
    std::vector<int> ended;
    MatchPool pool(settings);
    ASSERT_TRUE(pool.run(
        jobs,
        [&](const MatchJob& job, const JobResult& result) {
          EXPECT_EQ(result.end, JobEnd::Finished);
          EXPECT_EQ(result.exitStatus, 0);
          ended.push_back(job.index);
        },
        nullptr));
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_EQ(fs::exists(dir / "first"), c.nextStartsFirst);
    fs::remove_all(dir);
  }
}

std::string readMark(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The process whose pid a match left in `mark` is gone: not running, and
// reaped (a zombie would still answer).
void expectGone(const fs::path& mark, const std::string& what) {
  const pid_t pid = static_cast<pid_t>(std::atoi(readMark(mark).c_str()));
  ASSERT_GT(pid, 0) << what;
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << what << " is left behind";
}

TEST(MatchPool, APreparedMatchPlaysOnlyOnTheGoOfAFreedPlace) {
  char pattern[] = "/tmp/match-pool-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string cd = "cd " + dir.string() + " && ";
  // A held match reads its go from the descriptor its environment names.
  const std::string awaitGo = "read -r go <&$ARENA_HOLD_FD; ";
  std::vector<MatchJob> jobs = {
      // Plays a while on the one place, then leaves its mark.
      MatchJob{0, {"/bin/sh", "-c", cd + "sleep 0.3; touch first-done"}, (dir / "1.log").string()},
      // Prepared: says what it was held for and whether the first had ended.
      MatchJob{1,
               {"/bin/sh", "-c",
                cd + "[ -n \"$ARENA_HOLD_FD\" ] || exit 9; " + awaitGo +
                    "[ -e first-done ] && echo \"go $go\" > second"},
               (dir / "2.log").string()},
      // Prepared too, but it ends before any go (a client that cannot start).
      MatchJob{2,
               {"/bin/sh", "-c", "[ -n \"$ARENA_HOLD_FD\" ] && exit 7; exit 9"},
               (dir / "3.log").string()},
  };
  PoolSettings settings;
  settings.jobs = 1;
  settings.holdAhead = 2;
  settings.places = {{0}};
  std::map<int, int> status;
  MatchPool pool(settings);
  ASSERT_TRUE(pool.run(
      jobs,
      [&](const MatchJob& job, const JobResult& result) {
        EXPECT_EQ(result.end, JobEnd::Finished);
        status[job.index] = result.exitStatus;
      },
      nullptr));
  EXPECT_EQ(status, (std::map<int, int>{{0, 0}, {1, 0}, {2, 7}}));
  EXPECT_EQ(readMark(dir / "second"), "go 0");
  fs::remove_all(dir);
}

TEST(MatchPool, AnInterruptStopsThePreparedMatchesToo) {
  char pattern[] = "/tmp/match-pool-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string cd = "cd " + dir.string() + " && ";
  std::vector<MatchJob> jobs;
  for (int i = 0; i < 3; ++i) {
    // Each leaves its pid and then plays, or waits for a go, longer than
    // the test lasts.
    const std::string mark = "pid-" + std::to_string(i);
    jobs.push_back(MatchJob{i,
                            {"/bin/sh", "-c",
                             cd + "echo $$ > " + mark + ".tmp && mv " + mark + ".tmp " + mark +
                                 "; if [ -n \"$ARENA_HOLD_FD\" ]; then read -r go "
                                 "<&$ARENA_HOLD_FD; fi; exec sleep 30"},
                            (dir / (std::to_string(i) + ".log")).string()});
  }
  PoolSettings settings;
  settings.jobs = 1;
  settings.holdAhead = 2;
  settings.stopGrace = std::chrono::milliseconds(2000);
  int interrupted = 0;
  const auto start = std::chrono::steady_clock::now();
  MatchPool pool(settings);
  bool raised = false;
  const bool completed = pool.run(
      jobs,
      [&](const MatchJob&, const JobResult& result) {
        interrupted += result.end == JobEnd::Interrupted ? 1 : 0;
      },
      [&] {
        // Once every match is up (the playing one and both prepared).
        if (!raised && fs::exists(dir / "pid-0") && fs::exists(dir / "pid-1") &&
            fs::exists(dir / "pid-2")) {
          raised = true;
          raise(SIGINT);
        }
      });
  EXPECT_FALSE(completed);
  EXPECT_EQ(interrupted, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  for (int i = 0; i < 3; ++i) {
    expectGone(dir / ("pid-" + std::to_string(i)), "match " + std::to_string(i));
  }
  fs::remove_all(dir);
}

TEST(MatchPool, AFinishedCallbackThatThrowsLeavesNoMatchBehind) {
  char pattern[] = "/tmp/match-pool-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // The first ends once the second has left its pid; the second plays on.
  const std::string cd = "cd " + dir.string() + " && ";
  std::vector<MatchJob> jobs = {
      MatchJob{0,
               {"/bin/sh", "-c", cd + "while [ ! -e pid ]; do sleep 0.01; done"},
               (dir / "0.log").string()},
      MatchJob{1,
               {"/bin/sh", "-c", cd + "echo $$ > pid.tmp && mv pid.tmp pid; exec sleep 30"},
               (dir / "1.log").string()},
  };
  PoolSettings settings;
  settings.jobs = 2;
  MatchPool pool(settings);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.run(
                   jobs,
                   [&](const MatchJob& job, const JobResult&) {
                     if (job.index == 0) throw std::runtime_error("cannot write the results");
                   },
                   nullptr),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  expectGone(dir / "pid", "the second match");
  fs::remove_all(dir);
}

}  // namespace

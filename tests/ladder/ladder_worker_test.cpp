// A worker's places against a real server, with an arena wrapped to let its
// place go at once and linger after its match: a place starts its next
// match while the last one ends, never has three alive, and leases ahead
// no more than it can play (under a match limit, and when it is stopped).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ladder/worker.h"
#include "ladder_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The real arena behind a script that closes the clients-gone pipe before
// the match starts and waits a little after it has ended, writing "start
// PID" and "end PID" lines to folder/timeline.
std::string lingeringArena(const std::string& folder) {
  const std::string path = folder + "/arena";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "echo \"start $$\" >> " << folder << "/timeline\n"
                      << "exec 3>&-\n"
                      << ARENA_BINARY << " \"$@\"\n"
                      << "status=$?\n"
                      << "sleep 0.3\n"
                      << "echo \"end $$\" >> " << folder << "/timeline\n"
                      << "exit $status\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The most arenas the timeline had alive at once.
int mostAlive(const std::string& folder) {
  std::ifstream in(folder + "/timeline");
  std::string what, pid;
  int alive = 0, most = 0;
  while (in >> what >> pid) {
    alive += what == "start" ? 1 : -1;
    most = std::max(most, alive);
  }
  return most;
}

int starts(const std::string& folder) {
  std::ifstream in(folder + "/timeline");
  std::string what, pid;
  int n = 0;
  while (in >> what >> pid) n += what == "start" ? 1 : 0;
  return n;
}

struct WorkerFixture {
  explicit WorkerFixture(const std::string& name) : folder(scratchFolder(name)), ladder(folder) {}

  bool start() {
    if (!ladder.start({"--verify-share", "0", "--time-limit", "10", "--qualification-time-limit",
                       "4", "--seed", "5"}))
      return false;
    const std::string player = ladder.addPlayer("wendy");
    for (const char* name : {"hunter", "scanner"}) {
      std::ifstream in(LADDER_SOURCE(std::string("examples/") + name + ".js"));
      std::stringstream content;
      content << in.rdbuf();
      json files = {{"files", {{{"name", std::string(name) + ".js"}, {"content", content.str()}}}}};
      if (ladder.post(std::string("/api/robots/") + name + "/versions", files.dump(), player)
              .status != 201)
        return false;
    }
    settings.server = ladder.server();
    settings.token = ladder.addWorker("places");
    settings.jobs = 1;
    settings.arenaProgram = lingeringArena(folder);
    settings.cacheDir = folder + "/worker-cache";
    settings.idleSeconds = 0.05;
    // The two qualifications first, and then the ladder's matches queued,
    // so that a place always finds a next match to lease.
    settings.matchLimit = 2;
    std::ostringstream log;
    if (ladder::runWorker(settings, log) != 2) return false;
    settings.matchLimit = 0;
    fs::remove(folder + "/timeline");
    return ladder.waitFor([&] { return ladder.getJson("/api/status").value("queued", 0) >= 4; },
                          10);
  }

  int leased() const { return ladder.getJson("/api/status").value("leased", -1); }
  // The status is counted at the server's ticks, a fraction of a second
  // apart; a lease left held would stay so until its deadline, a minute on.
  bool noneLeased() const {
    return ladder.waitFor([&] { return leased() == 0; }, 5);
  }

  std::string folder;
  LadderProcess ladder;
  ladder::WorkerSettings settings;
};

}  // namespace

TEST(LadderWorker, APlaceStartsItsNextMatchWhileTheLastEndsAndLeasesNoMoreThanItsLimit) {
  WorkerFixture f("worker-limit");
  ASSERT_TRUE(f.start()) << f.ladder.log();
  f.settings.matchLimit = 4;
  std::ostringstream log;
  EXPECT_EQ(ladder::runWorker(f.settings, log), 4) << log.str();
  // The next match came up while the one before lingered, and a place
  // never had a third.
  EXPECT_EQ(starts(f.folder), 4) << log.str();
  EXPECT_EQ(mostAlive(f.folder), 2) << log.str();
  // Nothing leased ahead beyond the limit is left held until its deadline.
  EXPECT_TRUE(f.noneLeased()) << log.str();
  EXPECT_EQ(log.str().find("given back"), std::string::npos) << log.str();
}

TEST(LadderWorker, AStoppedWorkerGivesBackTheMatchItLeasedAhead) {
  WorkerFixture f("worker-stop");
  ASSERT_TRUE(f.start()) << f.ladder.log();
  std::atomic<bool> stop{false};
  f.settings.stop = &stop;
  std::ostringstream log;
  std::thread worker([&] { ladder::runWorker(f.settings, log); });
  // Posting one, playing the next and holding the one after.
  const bool ahead = f.ladder.waitFor([&] { return f.leased() >= 3; }, 60);
  stop = true;
  worker.join();
  ASSERT_TRUE(ahead) << log.str();
  EXPECT_NE(log.str().find("given back"), std::string::npos) << log.str();
  EXPECT_TRUE(f.noneLeased()) << log.str();
}

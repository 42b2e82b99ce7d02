// The match pool's places: a match whose arena has closed its clients-gone
// pipe gives up its place while it finishes, and one that keeps it holds
// the place until it exits. The "matches" are shell commands.
#include "arena/tournament/match_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace

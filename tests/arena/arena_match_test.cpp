// ArenaMatch in-process: a match ends by itself at its time limit or at once
// on a signal, calls its end callback once with final results, and leaves
// the event loop with no work.
#include "arena/app/arena_match.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arena/server/server.h"
#include "link/controller.h"

namespace {

using namespace std::chrono_literals;

ArenaOptions testOptions() {
  ArenaOptions options;
  options.robotPort = 0;
  options.graphicsPort = 0;
  options.match.seed = 7;
  options.match.world.timeLimit = 0.5;
  options.exitWhenOver = true;
  return options;
}

// Runs the loop on a thread of its own; false when it did not run out of
// work within the bound (the loop is then stopped).
class LoopThread {
 public:
  explicit LoopThread(boost::asio::io_context& io)
      : io_(io), done_(std::async(std::launch::async, [&io] { io.run(); })) {}
  ~LoopThread() {
    io_.stop();
    done_.wait();
  }
  bool ranOut(std::chrono::seconds bound) {
    return done_.wait_for(bound) == std::future_status::ready;
  }

 private:
  boost::asio::io_context& io_;
  std::future<void> done_;
};

TEST(ArenaMatch, EndsAtItsTimeLimitWithFinalResultsReportedOnce) {
  boost::asio::io_context io;
  std::ostringstream log;
  ArenaOptions options = testOptions();
  ArenaMatch match(io, options, 7, log);
  std::vector<MatchResults> ends;
  match.start([&](const MatchResults& results) { ends.push_back(results); });
  const uint16_t port = match.server().robotPort();
  ASSERT_GT(port, 0);

  LoopThread loop(io);
  Controller_t robot;
  robot.connect("127.0.0.1", port);
  robot.createRobot();
  robot.setName("Timer");
  robot.enterSimulation();
  ASSERT_TRUE(loop.ranOut(20s)) << log.str();

  ASSERT_EQ(ends.size(), 1u) << log.str();
  EXPECT_EQ(ends[0].seed, 7u);
  EXPECT_FALSE(ends[0].ranClients);
  ASSERT_EQ(ends[0].standings.size(), 1u);
  EXPECT_EQ(ends[0].standings[0].name, "Timer");
  EXPECT_NE(log.str().find("arena: match over, stopping"), std::string::npos) << log.str();
  // What the callback saw is what the match holds after the loop.
  EXPECT_EQ(match.results().standings.size(), 1u);
}

TEST(ArenaMatch, AnInterruptWithNoClientsEndsAtOnce) {
  const struct {
    int signal;
    const char* line;
  } cases[] = {{SIGINT, "arena: interrupted, stopping"}, {SIGTERM, "arena: terminated, stopping"}};
  for (const auto& c : cases) {
    boost::asio::io_context io;
    std::ostringstream log;
    ArenaOptions options = testOptions();
    options.exitWhenOver = false;
    ArenaMatch match(io, options, 7, log);
    int ends = 0;
    match.start([&](const MatchResults& results) {
      ++ends;
      EXPECT_TRUE(results.standings.empty());
    });
    boost::asio::post(io, [&] { match.interrupt(c.signal); });
    LoopThread loop(io);
    ASSERT_TRUE(loop.ranOut(20s)) << log.str();
    EXPECT_EQ(ends, 1) << c.line;
    EXPECT_NE(log.str().find(c.line), std::string::npos) << log.str();
  }
}

}  // namespace

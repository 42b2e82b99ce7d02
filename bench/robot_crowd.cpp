// Fills an arena with a crowd of robots for the memory benchmark: opens N
// robot links, creates, equips and enters a robot on each, then for a while
// drives them all in turn (steer, sense, fire), so the arena carries a full
// field with munitions in flight. Prints one JSON line with what it did.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blocking_link.h"

namespace {

std::vector<char> doubles(std::initializer_list<double> values) {
  std::vector<char> out;
  for (double v : values) bench::appendDouble(out, v);
  return out;
}

std::vector<char> text(const std::string& s) {
  std::vector<char> out = {3};
  bench::putInt32(out, static_cast<int32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: robot_crowd PORT ROBOTS SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int robots = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);

  std::vector<int> links;
  std::vector<char> reply;
  for (int i = 0; i < robots; ++i) {
    int fd = bench::openRobotLink("127.0.0.1", port);
    if (fd < 0) {
      std::fprintf(stderr, "robot_crowd: link %d could not connect\n", i);
      return 1;
    }
    bool ok =
        bench::exchange(fd, RobotCommand::CreateRobot, {}, reply) &&
        bench::exchange(fd, RobotCommand::SetName, text("crowd-" + std::to_string(i)), reply) &&
        bench::exchange(fd, RobotCommand::PurchaseEngine, doubles({50, 2}), reply) &&
        bench::exchange(fd, RobotCommand::PurchaseSensor, doubles({200, 1, 1}), reply) &&
        bench::exchange(fd, RobotCommand::PurchaseBattery, doubles({500}), reply) &&
        bench::exchange(fd, RobotCommand::PurchaseWeapon, doubles({5, 200, 1, 300}), reply) &&
        bench::exchange(fd, RobotCommand::EnterSimulation, {}, reply) &&
        bench::exchange(fd, RobotCommand::SetThrottle, doubles({50}), reply);
    if (!ok) {
      std::fprintf(stderr, "robot_crowd: link %d failed while entering\n", i);
      return 1;
    }
    links.push_back(fd);
  }

  // Robots that get destroyed keep answering with an error text, which is
  // fine here: the point is the load, not the outcome.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  long exchanges = 0;
  for (long round = 0;; ++round) {
    if (std::chrono::duration<double>(Clock::now() - start).count() >= seconds) break;
    for (size_t i = 0; i < links.size(); ++i) {
      const int fd = links[i];
      bool ok = bench::exchange(fd, RobotCommand::GetSensedRobots, {}, reply) &&
                bench::exchange(fd, RobotCommand::FireWeapon, {}, reply);
      if (ok && (round + static_cast<long>(i)) % 8 == 0) {
        ok = bench::exchange(fd, RobotCommand::SetOrientation,
                             doubles({0.1 * static_cast<double>(round)}), reply);
        ++exchanges;
      }
      if (!ok) {
        std::fprintf(stderr, "robot_crowd: link %zu failed\n", i);
        return 1;
      }
      exchanges += 2;
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"robots\": %d, \"exchanges\": %ld, \"seconds\": %.3f}\n", robots, exchanges,
              elapsed);
  std::fflush(stdout);
  for (int fd : links) ::close(fd);
  return 0;
}

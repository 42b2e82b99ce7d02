// The raw client: getHealth exchanges over blocking sockets with nothing else
// in the way, from one or more links at once (one thread per link). One link
// doing a fixed count gives the machine's limit for a single client; many
// links for a fixed time give a server's aggregate rate. Prints one JSON line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blocking_link.h"

namespace {

// The getHealth frame below holds its code in one byte.
static_assert(commandCode(RobotCommand::GetHealth) < 128, "the code fits the frame's low byte");

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int clients = 1;
  long count = 0;  // exchanges per link; 0: run for `seconds`
  double seconds = 3.0;
  bool enter = false;  // create a robot and enter it before measuring
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: exchange_client --port P [--host H] [--clients C]\n"
               "                       [--count N | --seconds S] [--enter]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--host")
      o.host = next();
    else if (a == "--port")
      o.port = std::atoi(next());
    else if (a == "--clients")
      o.clients = std::atoi(next());
    else if (a == "--count")
      o.count = std::atol(next());
    else if (a == "--seconds")
      o.seconds = std::atof(next());
    else if (a == "--enter")
      o.enter = true;
    else
      usage();
  }
  if (o.port <= 0 || o.clients <= 0) usage();
  return o;
}

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);

  std::vector<int> links;
  for (int i = 0; i < o.clients; ++i) {
    int fd = bench::openRobotLink(o.host.c_str(), o.port);
    if (fd < 0) {
      std::fprintf(stderr, "exchange_client: link %d could not connect\n", i);
      return 1;
    }
    std::vector<char> reply;
    if (o.enter && !(bench::exchange(fd, RobotCommand::CreateRobot, {}, reply) &&
                     bench::exchange(fd, RobotCommand::EnterSimulation, {}, reply))) {
      std::fprintf(stderr, "exchange_client: link %d failed while entering\n", i);
      return 1;
    }
    links.push_back(fd);
  }

  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<long> done(links.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < links.size(); ++i) {
    threads.emplace_back([&, i] {
      // The frame is built once: the loop is send 8 bytes, receive the reply.
      const char frame[8] = {
          static_cast<char>(commandCode(RobotCommand::GetHealth)), 0, 0, 0, 0, 0, 0, 0};
      char reply[256];
      const int fd = links[i];
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      long n = 0;
      while (o.count > 0 ? n < o.count : !stop.load(std::memory_order_relaxed)) {
        uint32_t length = 0;
        if (!bench::sendAll(fd, frame, sizeof frame) || !bench::receiveExactly(fd, &length, 4) ||
            length > sizeof reply || !bench::receiveExactly(fd, reply, length)) {
          failed = true;
          break;
        }
        ++n;
      }
      done[i] = n;
    });
  }

  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  if (o.count == 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : links) ::close(fd);
  if (failed) {
    std::fprintf(stderr, "exchange_client: a link failed during the run\n");
    return 1;
  }

  long total = 0;
  for (long n : done) total += n;
  std::printf("{\"clients\": %d, \"exchanges\": %ld, \"seconds\": %.6f, \"rate\": %.1f}\n",
              o.clients, total, elapsed, total / elapsed);
  return 0;
}

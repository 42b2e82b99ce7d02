// Drawing cannot slow the world: with many graphics shapes on the boards, a
// page streaming and the recording on, the arena still ticks at its rate,
// and the recording grows with what changes, not with what is drawn. The
// arena, its viewer and the page run in this process; scaled down from the
// benchmark's 20 links x 10,000 shapes to 5 x 10,000.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "arena/server/server.h"
#include "arena/viewer/arena_viewer.h"
#include "arena/viewer/snapshot.h"
#include "arena/world/match_config.h"
#include "server_fixture.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

TEST(HeavyDrawingTest, TicksKeepTheirRateWithManyShapesAViewerAndARecording) {
  const std::string record = (std::filesystem::temp_directory_path() /
                              ("heavy_drawing_" + std::to_string(getpid()) + ".jsonl"))
                                 .string();
  net::io_context io;
  World world(testWorldConfig());
  std::ostringstream log;
  ArenaServer server(io, world, testServerSettings(), log);
  ViewerOptions options;
  options.snapshotRate = MatchConfig{}.snapshotRate;
  options.httpPort = 0;
  options.recordFile = record;
  options.webRoot = std::string(SOURCE_DIR) + "/web";
  ArenaViewer viewer(io, &world, options, "127.0.0.1");
  server.start();
  viewer.start();
  const uint16_t httpPort = static_cast<uint16_t>(viewer.httpPort());
  std::thread loop([&] { io.run(); });
  auto onLoop = [&](auto task) {
    std::packaged_task<decltype(task())()> job(std::move(task));
    auto result = job.get_future();
    net::post(io, [&job] { job(); });
    return result.get();
  };

  // A page that reads everything it is sent.
  std::atomic<bool> reading{true};
  std::thread page([&] {
    net::io_context client;
    beast::websocket::stream<beast::tcp_stream> ws(client);
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), httpPort});
    ws.handshake("127.0.0.1:" + std::to_string(httpPort), "/stream");
    beast::error_code error;
    while (reading && !error) {
      beast::flat_buffer buffer;
      ws.read(buffer, error);
    }
  });

  onLoop([&] {
    for (int board = 0; board < 5; ++board) {
      const GraphicsLinkId link = world.openGraphicsLink();
      for (ShapeId id = 0; id < 10000; ++id) {
        Shape s;
        s.id = id;
        s.x = id % 1000;
        s.y = (id * 7) % 1000;
        s.radius = 3;
        world.drawShape(link, s);
      }
    }
    return 0;
  });
  // Scripts redraw their shapes each turn; a few of them move.
  std::atomic<bool> drawing{true};
  std::thread script([&] {
    for (int step = 0; drawing; ++step) {
      onLoop([&] {
        for (auto& [link, board] : world.shapeBoards()) {
          for (ShapeId id = 0; id < 10000; id += 1000) {
            Shape s = board.shapes().at(id);
            if (id == 0) s.x = step % 1000;
            world.drawShape(link, s);
          }
        }
        return 0;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Every shape goes out first, over a few snapshots (slowly in a sanitizer
  // build); the rate is measured once all of them are in the recording.
  const size_t allShapes = onLoop([&] {
    size_t bytes = 0;
    for (const auto& [link, board] : world.shapeBoards()) {
      for (const auto& [id, shape] : board.shapes())
        bytes += toJsonLine(shapeJson(link, shape)).size();
    }
    return bytes;
  });
  const auto settleDeadline = Clock::now() + std::chrono::seconds(90);
  while (std::filesystem::file_size(record) < allShapes && Clock::now() < settleDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto size0 = std::filesystem::file_size(record);
  EXPECT_GE(size0, allShapes) << "every shape is in the recording";
  const int64_t tick0 = onLoop([&] { return world.tickCount(); });
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t tick1 = onLoop([&] { return world.tickCount(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  onLoop([&] {
    viewer.finish([] {});
    return 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto size1 = std::filesystem::file_size(record);

  drawing = false;
  script.join();
  reading = false;
  onLoop([&] {
    server.stop();
    return 0;
  });
  page.join();
  io.stop();
  loop.join();
  std::filesystem::remove(record);

  const double rate = static_cast<double>(tick1 - tick0) / seconds;
  EXPECT_GE(rate, 35.0) << "ticks per second";  // tolerant: the machine is shared
  EXPECT_LE(rate, 55.0) << "ticks per second";
  // Five boards of 10,000 shapes are some 4 MB a frame; five moved shapes a
  // frame are a few hundred bytes.
  EXPECT_LT(static_cast<double>(size1 - size0) / seconds, 200e3) << "recording bytes per second";
}

}  // namespace

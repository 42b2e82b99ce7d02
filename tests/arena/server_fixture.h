// Test support for the arena's network side: an in-process arena serving on
// ephemeral 127.0.0.1 ports with its event loop on a thread of its own, and
// a raw socket client for sending bytes that no well-behaved client would.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "arena/server/server.h"
#include "arena/world/world.h"

// Settings for tests: ephemeral ports and a short handshake limit.
ServerSettings testServerSettings();
WorldConfig testWorldConfig();

class InProcessArena {
 public:
  explicit InProcessArena(ServerSettings settings = testServerSettings(),
                          WorldConfig config = testWorldConfig());
  ~InProcessArena();

  uint16_t robotPort() const { return robotPort_; }
  uint16_t graphicsPort() const { return graphicsPort_; }

  // Runs `task` on the event loop's thread and returns its result: the only
  // safe way for a test to look at the world or the server while it runs.
  template <typename Task>
  auto onLoop(Task task) -> std::invoke_result_t<Task, World&, ArenaServer&> {
    using Value = std::invoke_result_t<Task, World&, ArenaServer&>;
    std::packaged_task<Value()> job([&] { return task(world_, server_); });
    std::future<Value> result = job.get_future();
    boost::asio::post(io_, [&job] { job(); });
    return result.get();
  }

  // The server's log so far.
  std::string log();
  int64_t tickCount();
  size_t connectionCount();

  // Polls (a few milliseconds apart) until `condition` holds on the loop or
  // `limit` passes; true when it held.
  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (onLoop([&](World& world, ArenaServer& server) { return condition(world, server); })) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  boost::asio::io_context io_;
  World world_;
  std::ostringstream log_;
  ArenaServer server_;
  uint16_t robotPort_ = 0;
  uint16_t graphicsPort_ = 0;
  std::thread loop_;
};

// A blocking TCP client on raw sockets; every wait is bounded.
class RawClient {
 public:
  explicit RawClient(uint16_t port);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  bool connected() const { return fd_ >= 0; }
  // False when the send fails (the server closed the connection).
  bool send(const std::vector<uint8_t>& bytes);
  // Exactly `count` bytes, or fewer when the connection ends or `limit` passes.
  std::vector<uint8_t> receive(size_t count,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the connection (end of stream or reset)
  // within `limit`; bytes that arrive first are discarded.
  bool closedWithin(std::chrono::milliseconds limit);
  // Sends a handshake and returns the reply byte, or -1 when none came.
  int handshake(const std::string& name, int32_t kind);
  // One request and its response payload; false when no whole response came.
  bool exchange(int32_t code, const std::vector<uint8_t>& payload, std::vector<uint8_t>& response);
  void setReceiveBuffer(int bytes);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Little-endian 32-bit integer bytes, for building frames by hand.
std::vector<uint8_t> le32(uint32_t value);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
// The bytes of a handshake with every field given.
std::vector<uint8_t> rawHandshake(const std::string& magic, uint32_t version,
                                  const std::string& name, int32_t kind);

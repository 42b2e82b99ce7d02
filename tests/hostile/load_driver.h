// Clients for loading the arena, all on one event loop of their own: robots
// that play by the protocol the way the sample robots do (a set-up, then a
// few commands twenty times a second, each answer checked), and hostile
// connections of several kinds that start again whenever they end. Every
// client runs until stop(); the counters say how each fared.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

enum class HostileKind {
  kRandomBytes,         // bytes that are no handshake
  kHalfHandshake,       // the start of a handshake, then nothing
  kByteASecond,         // a handshake one byte a second
  kDisconnectMidFrame,  // half a request frame, then gone
  kOversizeFrame,       // a frame longer than the limit, or a negative length
  kFloodReading,        // valid commands as fast as the answers come
  kFloodNotReading,     // valid commands, answers never read
};
inline constexpr int kHostileKinds = 7;
const char* hostileKindName(HostileKind kind);

struct WellBehavedStats {
  std::atomic<int64_t> exchanges{0};
  std::atomic<int64_t> destroyedReplies{0};  // "Robot destroyed": the game, not a fault
  std::atomic<int> ready{0};                 // robots in the simulation
  std::atomic<int> dropped{0};               // connections that ended under them
  std::atomic<int64_t> worstLatencyUs{0};
  std::mutex lock;
  std::vector<std::string> errors;  // the first few, for the report
  std::atomic<int> errorCount{0};
  void fail(const std::string& what);
};

struct HostileStats {
  std::atomic<int64_t> connections[kHostileKinds] = {};
  std::atomic<int64_t> closedByServer[kHostileKinds] = {};
};

struct ClientRegistry;

class LoadDriver {
 public:
  LoadDriver(uint16_t robotPort, uint64_t seed);
  ~LoadDriver();
  LoadDriver(const LoadDriver&) = delete;
  LoadDriver& operator=(const LoadDriver&) = delete;

  // Both may be called while the loop runs.
  void addWellBehaved(int count);
  // Spreads `count` connections over the kinds.
  void addHostile(int count);
  // Ends every client and the loop's thread.
  void stop();

  WellBehavedStats& wellBehaved() { return wellBehaved_; }
  HostileStats& hostile() { return hostile_; }
  // Local ports that hostile connections have used.
  std::set<uint16_t> hostilePorts();

  // For the clients.
  boost::asio::io_context& io() { return io_; }
  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_; }
  uint64_t nextRandom();
  void noteHostilePort(uint16_t port);

 private:
  using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  boost::asio::io_context io_;
  std::unique_ptr<Work> work_;
  std::unique_ptr<ClientRegistry> registry_;  // touched only on the loop
  uint16_t port_;
  uint64_t random_;
  std::atomic<bool> stopping_{false};
  WellBehavedStats wellBehaved_;
  HostileStats hostile_;
  std::mutex portsLock_;
  std::set<uint16_t> hostilePorts_;
  int nextRobot_ = 0;
  size_t hostileAdded_ = 0;
  std::thread thread_;
};

// The arena's network server: accepts robot links and graphics links, feeds
// their requests to the world and answers at once from its current state,
// and advances the world at the tick rate, all on one event loop. No thread
// per connection and no polling: every wait is an asynchronous operation.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "arena/server/connection.h"
#include "arena/server/link_scheduler.h"
#include "arena/server/robot_links.h"
#include "arena/server/server_settings.h"
#include "arena/server/taunt_limit.h"
#include "arena/server/tick_source.h"
#include "arena/world/world.h"

class ArenaServer final : private ConnectionOwner {
 public:
  // `log` receives one line per connection, taunt, hit, destruction and the
  // match's start and end.
  ArenaServer(boost::asio::io_context& io, World& world, ServerSettings settings,
              std::ostream& log);
  ArenaServer(const ArenaServer&) = delete;
  ArenaServer& operator=(const ArenaServer&) = delete;
  ~ArenaServer();

  // The robot links' registry; a link scheduler assigns slots through it.
  RobotLinks& robotLinks() { return links_; }

  // Binds both ports and starts accepting and ticking. Throws
  // std::runtime_error when a port cannot be bound.
  void start();
  // Stops accepting and ticking and closes every connection; the event loop
  // then runs out of work.
  void stop();

  // The ports actually bound (useful when the settings asked for port 0).
  uint16_t robotPort() const { return robotPort_; }
  uint16_t graphicsPort() const { return graphicsPort_; }
  size_t connectionCount() const { return peers_.size(); }

  // Called once, on the event loop, when the world's match is over.
  void onMatchOver(std::function<void()> callback) { matchOver_ = std::move(callback); }
  // Called on the event loop for each robot link accepted, with the port of
  // its client end (the match runner finds the client that holds it).
  void onRobotLink(std::function<void(uint16_t clientPort)> callback) {
    robotLink_ = std::move(callback);
  }
  // The same for each graphics link, with its link id.
  void onGraphicsLink(std::function<void(uint16_t clientPort, int32_t link)> callback) {
    graphicsLink_ = std::move(callback);
  }

  // Takes the arena's end of a link handed to the runner's client of
  // `slot` (a connected local socket; the server owns it from now on). The
  // client does the handshake as over TCP; once it is accepted,
  // `callback` set with onLocalLink hears of it.
  void adoptLocalLink(int descriptor, bool graphics, int32_t slot);
  void onLocalLink(std::function<void(bool graphics, int32_t slot, int32_t link)> callback) {
    localLink_ = std::move(callback);
  }

  // Taunts of robots whose link has a slot go to `callback` as their log
  // line instead of the log, so that the match runner holds them to their
  // client's output limit; other robots' taunts are logged within a limit of
  // the server's own (TauntLimit).
  void onTaunt(std::function<void(int32_t slot, const std::string& line)> callback) {
    taunt_ = std::move(callback);
  }

  // Before start: what drives the ticks (default: the wall clock at the
  // tick rate) and what decides when a robot link is answered (default:
  // at once). Both must outlive the server.
  void useTickSource(TickSource& ticks) { ticks_ = &ticks; }
  void useLinkScheduler(LinkScheduler& scheduler) { scheduler_ = &scheduler; }

  // One tick of the world, its log lines and the check for the match's end.
  void runTick();
  // The arena is interrupted: the world's match ends now, before anything
  // closes a link, and its end is logged at once. The match-over callback
  // is not called; the caller ends the match itself.
  void interruptMatch();

 private:
  enum class LinkKind { Robot, Graphics };
  struct Peer {
    std::shared_ptr<Connection> connection;
    LinkKind kind = LinkKind::Robot;
    // Has a robot, or has drawn: a player's link, never evicted.
    bool inUse = false;
    int32_t localSlot = 0;  // a local link's slot; 0: a TCP link
  };
  using Acceptor = boost::asio::ip::tcp::acceptor;

  void listen(Acceptor& acceptor, uint16_t port, uint16_t& boundPort);
  void acceptNext(Acceptor& acceptor, LinkKind kind);
  void onAccepted(Acceptor& acceptor, LinkKind kind, const boost::system::error_code& error,
                  boost::asio::ip::tcp::socket socket);

  // Closes the least useful connection to make room; false when every one
  // is in use.
  bool evictOne();

  void logEvents();
  void logTauntNotices();
  std::string robotLabel(RobotId id) const;

  bool acceptHandshake(Connection& connection, const Handshake& handshake) override;
  void handleRequest(Connection& connection, int32_t code, Message_t& request,
                     Message_t& response) override;
  bool holdRequest(Connection& connection, int32_t code, Message_t& request) override;
  bool isRobotLink(const Connection& connection) const;
  void connectionClosed(Connection& connection, const std::string& reason) override;

  boost::asio::io_context& io_;
  World& world_;
  RobotLinks links_;                // which robot link is which robot and slot
  std::vector<WorldEvent> events_;  // the tick's events, reused
  ServerSettings settings_;
  std::ostream& log_;

  Acceptor robotAcceptor_;
  Acceptor graphicsAcceptor_;
  uint16_t robotPort_ = 0;
  uint16_t graphicsPort_ = 0;

  std::unique_ptr<TickSource> ownTicks_;
  TickSource* ticks_ = nullptr;
  LinkScheduler* scheduler_ = nullptr;

  std::map<uint32_t, Peer> peers_;
  uint32_t nextConnectionId_ = 1;
  bool running_ = false;
  bool matchOverSeen_ = false;
  std::function<void()> matchOver_;
  std::function<void(uint16_t)> robotLink_;
  std::function<void(uint16_t, int32_t)> graphicsLink_;
  std::function<void(int32_t, const std::string&)> taunt_;
  std::function<void(bool, int32_t, int32_t)> localLink_;
  // As many as a match client's prints by default.
  TauntLimit tauntLimit_{100};
};

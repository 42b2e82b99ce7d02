// Accepting, dispatching to the world (through command_dispatch.h),
// ticking and logging for the arena.
#include "arena/server/server.h"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "arena/server/command_dispatch.h"
#include "arena/server/real_time_ticks.h"
#include "arena/world/command_result.h"
#include "arena/world/printable_text.h"
#include "link/match_commands.h"
#include "link/protocol.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long to wait before accepting again after an accept fails (for example
// when the process is out of file descriptors), so the failure cannot spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

// Turns event loop callbacks into calls on the world. Each accepted socket or adopted local link
// becomes a Connection kept in peers_ under its connection id, and the Connection calls back here
// for its handshake, its requests and its closing. A handshake that passes gives it a second
// number, the link id, by which the robot registry or the world knows it. Ticks arrive through
// ticks_, advance the world and write its events to the log. An optional scheduler, set before
// start, can hold robot requests and answers the match commands. The frame budget made here is one
// object that connections share through their copy of the limits.
ArenaServer::ArenaServer(asio::io_context& io, World& world, ServerSettings settings,
                         std::ostream& log)
    : io_(io),
      world_(world),
      links_(world),
      settings_(std::move(settings)),
      log_(log),
      robotAcceptor_(io),
      graphicsAcceptor_(io),
      ownTicks_(std::make_unique<RealTimeTicks>(io, world.tickSeconds())),
      ticks_(ownTicks_.get()) {
  settings_.limits.frameBudget = std::make_shared<FrameBudget>(settings_.maxHeldFrameBytes);
}

// Connections refer to this object as their owner, so they are closed before its members go. After
// an earlier stop() this does nothing.
ArenaServer::~ArenaServer() {
  stop();
}

// Each step runs only if the ones before it succeeded, so `error` keeps the first failure for the
// message. The port is read back from the socket: asking for 0 yields the number the system
// picked.
void ArenaServer::listen(Acceptor& acceptor, uint16_t port, uint16_t& boundPort) {
  boost::system::error_code error;
  asio::ip::address address = asio::ip::make_address(settings_.listenAddress, error);
  if (error) throw std::runtime_error("invalid listen address '" + settings_.listenAddress + "'");
  tcp::endpoint endpoint(address, port);
  std::string where = settings_.listenAddress + " port " + std::to_string(port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(Acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
  boundPort = acceptor.local_endpoint().port();
}

// Both ports are bound before running_ is set. If the second bind throws, no accept or tick has
// been started, and stop() has nothing to undo.
void ArenaServer::start() {
  listen(robotAcceptor_, settings_.robotPort, robotPort_);
  listen(graphicsAcceptor_, settings_.graphicsPort, graphicsPort_);
  running_ = true;
  acceptNext(robotAcceptor_, LinkKind::Robot);
  acceptNext(graphicsAcceptor_, LinkKind::Graphics);
  ticks_->start([this] { runTick(); });
}

void ArenaServer::stop() {
  if (!running_) return;
  // Cleared before anything is closed, so that accept handlers, retry timers and ticks that still
  // fire see it and return without starting new work.
  running_ = false;
  boost::system::error_code ignored;
  robotAcceptor_.close(ignored);
  graphicsAcceptor_.close(ignored);
  ticks_->stop();
  if (scheduler_) scheduler_->stop();
  // close() calls back into connectionClosed, which edits peers_.
  std::map<uint32_t, Peer> peers = peers_;
  for (auto& entry : peers) entry.second.connection->close("arena stopping");
}

// Starts a single accept; onAccepted starts the next one. Capturing the acceptor by reference
// works because both acceptors are members of the server.
void ArenaServer::acceptNext(Acceptor& acceptor, LinkKind kind) {
  acceptor.async_accept(
      [this, &acceptor, kind](const boost::system::error_code& error, tcp::socket socket) {
        onAccepted(acceptor, kind, error, std::move(socket));
      });
}

void ArenaServer::onAccepted(Acceptor& acceptor, LinkKind kind,
                             const boost::system::error_code& error, tcp::socket socket) {
  // Closing the acceptor in stop() ends the pending accept with operation_aborted, which is no
  // failure to log or retry.
  if (!running_ || error == asio::error::operation_aborted) return;
  if (error) {
    log_ << "arena: accept failed: " << error.message() << std::endl;
    // The handler holds the timer's shared_ptr, which keeps it alive after this function returns;
    // destroying the timer would cancel the wait.
    auto timer = std::make_shared<asio::steady_timer>(io_, kAcceptRetryDelay);
    timer->async_wait([this, timer, &acceptor, kind](const boost::system::error_code& waited) {
      if (!waited && running_) acceptNext(acceptor, kind);
    });
    return;
  }
  // At the limit a newcomer gets in only if an idle connection can be evicted. Local links count
  // towards this size too, though adoptLocalLink does not check the limit.
  if (peers_.size() >= settings_.maxConnections && !evictOne()) {
    boost::system::error_code ignored;
    socket.close(ignored);
    log_ << "arena: connection refused, " << peers_.size() << " already open" << std::endl;
  } else {
    uint32_t id = nextConnectionId_++;
    // ConnectionOwner is a private base, so the conversion has to happen here inside the class;
    // make_shared could not do it.
    ConnectionOwner& owner = *this;
    auto connection = std::make_shared<Connection>(std::move(socket), id, owner, settings_.limits);
    // Entered before start(), because the Connection's callbacks look the peer up by id and a
    // handshake from an unknown id is refused.
    peers_[id] = Peer{connection, kind};
    connection->start();
  }
  acceptNext(acceptor, kind);
}

void ArenaServer::adoptLocalLink(int descriptor, bool graphics, int32_t slot) {
  asio::local::stream_protocol::socket socket(io_);
  boost::system::error_code error;
  socket.assign(asio::local::stream_protocol(), descriptor, error);
  // The socket did not take the descriptor over, so it must be closed by hand; after a successful
  // assign the socket closes it.
  if (error) {
    ::close(descriptor);
    log_ << "arena: local link of slot " << slot << " refused: " << error.message() << std::endl;
    return;
  }
  // Drawn from the same counter as TCP connections, so the two sorts cannot collide in peers_.
  const uint32_t id = nextConnectionId_++;
  ConnectionOwner& owner = *this;
  // A name without a port: the runner knows the client by its slot.
  auto stream = std::make_unique<LocalStream>(std::move(socket),
                                              "slot " + std::to_string(slot) + " (local link)");
  auto connection = std::make_shared<Connection>(std::move(stream), id, owner, settings_.limits);
  // The runner's own client's link: never the one evicted.
  peers_[id] = Peer{connection, graphics ? LinkKind::Graphics : LinkKind::Robot, true, slot};
  connection->start();
}

bool ArenaServer::evictOne() {
  // Least useful first: one that has not completed its handshake, then one
  // that has but holds no robot; within each, the one that has gone longest
  // without getting anywhere.
  const Peer* chosen = nullptr;
  for (const auto& entry : peers_) {
    const Peer& peer = entry.second;
    if (peer.inUse) continue;
    if (!chosen) {
      chosen = &peer;
      continue;
    }
    const bool accepted = peer.connection->accepted();
    const bool chosenAccepted = chosen->connection->accepted();
    // The handshake outranks the time. Say A is accepted with last progress at 10 s, and B and C
    // are not, at 12 s and 11 s: B replaces A despite its later progress, then C replaces B for
    // its earlier one.
    if (accepted != chosenAccepted) {
      if (!accepted) chosen = &peer;
      continue;
    }
    if (peer.connection->lastProgress() < chosen->connection->lastProgress()) chosen = &peer;
  }
  if (!chosen) return false;
  // `chosen` points into peers_, whose entry goes away when the connection closes, so the
  // connection is held by a pointer of its own.
  std::shared_ptr<Connection> victim = chosen->connection;
  victim->close("evicted: the connection limit is reached and it was the least useful");
  return true;
}

// Checks that the client's kind fits the port or local link it came through, then opens its link.
// Returning false refuses the client before any link is opened, so connectionClosed has none to
// close.
bool ArenaServer::acceptHandshake(Connection& connection, const Handshake& handshake) {
  auto found = peers_.find(connection.id());
  if (found == peers_.end()) return false;
  Peer& peer = found->second;
  int32_t wanted = peer.kind == LinkKind::Robot ? kRobotClientKind : kGraphicsClientKind;
  const char* what = peer.kind == LinkKind::Robot ? "robot" : "graphics";
  if (handshake.clientKind != wanted) {
    log_ << "arena: " << what << " link from " << connection.peer() << " refused: client kind "
         << handshake.clientKind << std::endl;
    return false;
  }
  // Robot link ids come from the registry and graphics link ids from the world, so a link id means
  // something only together with the peer's kind.
  connection.linkId = peer.kind == LinkKind::Robot ? links_.open() : world_.openGraphicsLink();
  log_ << "arena: " << what << " link " << connection.linkId << " from " << connection.peer()
       << " (" << printableText(handshake.clientName) << ")" << std::endl;
  // A local link is reported by slot; it has no client port to look up.
  if (peer.localSlot != 0) {
    if (localLink_) localLink_(peer.kind == LinkKind::Graphics, peer.localSlot, connection.linkId);
    return true;
  }
  // The client waits for the handshake's answer, so it still holds its end.
  const std::string& from = connection.peer();
  // The last colon is taken because an IPv6 address has colons of its own: "[::1]:40000" gives
  // port 40000.
  const size_t colon = from.rfind(':');
  if (colon != std::string::npos) {
    const auto port = static_cast<uint16_t>(std::strtoul(from.c_str() + colon + 1, nullptr, 10));
    if (peer.kind == LinkKind::Robot && robotLink_) robotLink_(port);
    if (peer.kind == LinkKind::Graphics && graphicsLink_) graphicsLink_(port, connection.linkId);
  }
  return true;
}

// A connection missing from peers_ counts as a robot link, as it does in handleRequest.
bool ArenaServer::isRobotLink(const Connection& connection) const {
  auto found = peers_.find(connection.id());
  return found == peers_.end() || found->second.kind == LinkKind::Robot;
}

// Returning false lets the request be answered at once, which is what happens to graphics links
// and whenever no scheduler is set.
bool ArenaServer::holdRequest(Connection& connection, int32_t code, Message_t& request) {
  if (!scheduler_ || !isRobotLink(connection)) return false;
  bool hold = scheduler_->holdRequest(connection, code, request);
  // The scheduler may have read the request; the answer reads it afresh.
  request = Message_t(request.buffer());
  return hold;
}

void ArenaServer::handleRequest(Connection& connection, int32_t code, Message_t& request,
                                Message_t& response) {
  auto found = peers_.find(connection.id());
  bool robot = found == peers_.end() || found->second.kind == LinkKind::Robot;
  // Without a scheduler these codes are not caught here and go on to handleRobotCommand like any
  // other.
  if (robot && scheduler_ &&
      (code == match_commands::kJoinSlot || code == match_commands::kWaitUntil ||
       code == match_commands::kWaitForTurn)) {
    response = scheduler_->handleMatchCommand(connection, code, request);
    return;
  }
  // The world's commands answer bad requests with error texts themselves;
  // this catch only keeps an unforeseen failure of one request from ending
  // the server.
  try {
    if (!robot) {
      // `found` is valid here: `robot` is true whenever the lookup failed. A graphics link counts
      // as in use from its first request, even if that request then fails.
      found->second.inUse = true;
      response = handleGraphicsCommand(world_, connection.linkId, code, request);
      if (scheduler_) scheduler_->graphicsRequest(found->second.localSlot);
      return;
    }
    handleRobotCommand(links_, connection.linkId, code, request, response);
    // Checked after the command, since this may be the one that created the robot. The mark is not
    // taken back, so the link stays exempt from eviction.
    if (found != peers_.end() && !found->second.inUse) {
      found->second.inUse = links_.robotOf(connection.linkId) != 0;
    }
  } catch (const std::exception& failure) {
    log_ << "arena: request " << code << " on link " << connection.linkId
         << " failed: " << failure.what() << std::endl;
    // Drops whatever part of the answer was already written. A robot client then gets an error
    // text, a graphics client an empty response.
    response.clear();
    if (robot) response.appendString(errors::kMalformed);
  }
}

void ArenaServer::connectionClosed(Connection& connection, const std::string& reason) {
  auto found = peers_.find(connection.id());
  // The entry is erased on the first call, so a repeated close of the same connection changes
  // nothing.
  if (found == peers_.end()) return;
  LinkKind kind = found->second.kind;
  // Keeps the connection alive until this call returns.
  std::shared_ptr<Connection> keep = found->second.connection;
  peers_.erase(found);
  const char* what = kind == LinkKind::Robot ? "robot" : "graphics";
  // Only an accepted connection owns a link id; for the others there is no link to close and the
  // log names the peer instead.
  if (connection.accepted()) {
    if (kind == LinkKind::Robot) {
      // The registry goes first, so when the scheduler hears of the closing the link no longer has
      // a robot.
      links_.close(connection.linkId);
      if (scheduler_) scheduler_->robotLinkClosed(connection);
    } else {
      world_.closeGraphicsLink(connection.linkId);
    }
    log_ << "arena: " << what << " link " << connection.linkId << " closed: " << reason
         << std::endl;
  } else {
    log_ << "arena: " << what << " connection from " << connection.peer() << " closed: " << reason
         << std::endl;
  }
}

// Events are logged before the match-over check, so the line about the match's end precedes
// whatever the callback prints. The flag is set before the call, so later ticks do not repeat it.
void ArenaServer::runTick() {
  if (!running_) return;
  world_.tick();
  logEvents();
  logTauntNotices();
  if (!matchOverSeen_ && world_.matchClock().over) {
    matchOverSeen_ = true;
    if (matchOver_) matchOver_();
  }
}

void ArenaServer::interruptMatch() {
  world_.interruptMatch();
  // Marks the end as already handled, so a later runTick does not call the match-over callback.
  matchOverSeen_ = true;
  logEvents();
}

// Robot 3 named "Rex" becomes "Rex (3)"; with an empty name, or no longer known to the world, it
// becomes "robot (3)".
std::string ArenaServer::robotLabel(RobotId id) const {
  const Robot* robot = world_.findRobot(id);
  std::string name = robot && !robot->name.empty() ? printableText(robot->name) : "robot";
  return name + " (" + std::to_string(id) + ")";
}

// Sums up per robot the taunts that logEvents kept out of the log, so a flood leaves a count
// instead of its lines.
void ArenaServer::logTauntNotices() {
  for (const auto& [robot, dropped] : tauntLimit_.takeNotices(TauntLimit::Clock::now())) {
    log_ << "arena: " << robotLabel(robot) << ": " << dropped
         << (dropped == 1 ? " taunt" : " taunts") << " dropped: more than "
         << tauntLimit_.perSecond() << " taunts in a second" << std::endl;
  }
}

void ArenaServer::logEvents() {
  // Into the server's own buffer: taking the events each tick allocates
  // nothing once it has grown.
  world_.takeEvents(events_);
  for (const WorldEvent& event : events_) {
    switch (event.kind) {
      case WorldEventKind::MatchStarted:
        log_ << "arena: match started" << std::endl;
        break;
      case WorldEventKind::RobotEntered:
        log_ << "arena: " << robotLabel(event.robot) << " entered the simulation" << std::endl;
        break;
      case WorldEventKind::Taunt: {
        const std::string line =
            "arena: " + robotLabel(event.robot) + " taunts: " + printableText(event.text);
        const Robot* robot = world_.findRobot(event.robot);
        // The slot counts only while the robot is linked. With slot 0, or with no taunt callback
        // set, the line falls to the server's own limit below.
        const int32_t slot = robot && robot->linked ? robot->slot : 0;
        if (taunt_ && slot > 0) {
          taunt_(slot, line);
        } else if (tauntLimit_.admit(event.robot, TauntLimit::Clock::now())) {
          log_ << line << std::endl;
        }
        break;
      }
      case WorldEventKind::RobotHit:
        log_ << "arena: " << robotLabel(event.robot) << " hit by " << robotLabel(event.other)
             << std::endl;
        break;
      case WorldEventKind::RobotDestroyed:
        log_ << "arena: " << robotLabel(event.robot) << " destroyed";
        // `other` is 0 when no robot is credited with the destruction, and the "by" part is then
        // left out.
        if (event.other != 0) log_ << " by " << robotLabel(event.other);
        if (!event.text.empty()) log_ << " (" << printableText(event.text) << ")";
        log_ << std::endl;
        break;
      case WorldEventKind::MatchEnded: {
        // The event is only the trigger; the elapsed time and whether the match was interrupted
        // are read from the world's clock.
        const MatchClock clock = world_.matchClock();
        log_ << "arena: match " << (clock.interrupted ? "interrupted" : "over") << " at "
             << clock.elapsed << " s" << std::endl;
        break;
      }
    }
  }
}

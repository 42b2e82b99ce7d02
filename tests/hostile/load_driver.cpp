// The load driver's clients: a protocol-abiding robot with its answers
// checked, and the hostile connections, each a small chain of asynchronous
// steps on the driver's loop.
#include "hostile/load_driver.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "link/frame_codec.h"
#include "link/message.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Runs simulated arena clients on one background thread: robots that follow the protocol and check
// each reply, and connections that misbehave and then connect again. The driver posts new clients
// to its loop, and their socket and timer callbacks run there, so client state and the random
// generator need no lock. Results leave the loop through counters and through an error list and a
// port set, both guarded by mutexes. A pending callback holds a shared pointer to its client,
// which keeps the client's buffers alive. Stopping sets a flag before it closes the sockets, so
// the resulting errors are not counted.
const char* hostileKindName(HostileKind kind) {
  // Indexed by the enum's value, so the order must follow HostileKind.
  static const char* const names[] = {"random bytes",      "half handshake", "a byte a second",
                                      "gone mid-frame",    "oversize frame", "flood, reading",
                                      "flood, not reading"};
  return names[static_cast<int>(kind)];
}

void WellBehavedStats::fail(const std::string& what) {
  // Counts every failure but keeps only the first 20 texts: after 25 failures the count is 25 and
  // the list holds 20.
  ++errorCount;
  std::lock_guard<std::mutex> hold(lock);
  if (errors.size() < 20) errors.push_back(what);
}

namespace {

// Replies of a robot command after an empty error text: i integer, d double,
// s string, R the sensed robot list.
const char* replyLayout(int32_t code) {
  switch (code) {
    case 2:
    case 7:
    case 28:
    case 30:
      return "i";
    case 15:
    case 17:
    case 20:
    case 24:
    case 25:
    case 27:
      return "d";
    case 16:
      return "dd";
    case 22:
      return "R";
    case 23:
      // M is a counted list like R, but with shorter entries: an integer and two doubles.
      return "M";
    case 31:
      return "iss";
    default:
      // Nothing may follow the error text for these codes, so matchesLayout() rejects a reply with
      // extra values.
      return "";
  }
}

// Reads the values of the layout; false when one is missing or of another kind.
bool readLayout(Message_t& m, const char* layout) {
  try {
    for (const char* p = layout; *p; ++p) {
      if (*p == 'i') m.readInt();
      if (*p == 'd') m.readDouble();
      if (*p == 's') m.readString();
      if (*p == 'R' || *p == 'M') {
        int32_t count = m.readInt();
        // Without this check a negative count would skip the loop and pass as an empty list.
        if (count < 0) return false;
        for (int32_t i = 0; i < count; ++i) {
          // The entry is read by a nested call with its own layout, so a list of 2 robots takes 12
          // values after the count. A count larger than the data fails at the first missing value,
          // and nothing is allocated from the count.
          if (!readLayout(m, *p == 'R' ? "idddss" : "idd")) return false;
        }
      }
    }
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

// True when the values after the error text are exactly the layout.
bool matchesLayout(Message_t& m, const char* layout) {
  // The values must be read first, since remaining() then tells whether anything is left over.
  return readLayout(m, layout) && m.remaining() == 0;
}

Message_t doubles(std::initializer_list<double> values) {
  Message_t m;
  for (double v : values) m.appendDouble(v);
  return m;
}

Message_t text(const std::string& value) {
  Message_t m;
  m.appendString(value);
  return m;
}

}  // namespace

// Every client: a socket and a timer on the driver's loop.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  explicit LoadClient(LoadDriver& driver)
      : driver_(driver), socket_(driver.io()), timer_(driver.io()) {}
  virtual ~LoadClient() = default;
  virtual void start() = 0;
  // Pending operations complete with an error, which lets their callbacks drop the last references
  // to the client. stop() runs this on the loop thread, so it cannot overlap a handler.
  void shutdown() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

 protected:
  template <typename Then>
  void connect(Then then) {
    tcp::endpoint to(asio::ip::make_address("127.0.0.1"), driver_.port());
    // Holding self here lets the callers' lambdas capture a bare this.
    socket_.async_connect(
        to, [self = shared_from_this(), then](boost::system::error_code error) { then(error); });
  }
  template <typename Then>
  void after(milliseconds wait, Then then) {
    // Setting a new expiry cancels a wait still pending on this timer, so a client has one delayed
    // step at a time.
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this(), then](boost::system::error_code error) {
      // A cancelled wait arrives as an error and ends the chain here.
      if (!error) then();
    });
  }

  LoadDriver& driver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
};

namespace {

// A robot that plays by the rules: set-up, then a round of five commands
// every 50 ms, one exchange at a time, every answer checked.
class WellBehavedRobot : public LoadClient {
 public:
  WellBehavedRobot(LoadDriver& driver, int index) : LoadClient(driver), index_(index) {}

  void start() override {
    connect([this](boost::system::error_code error) {
      if (error) return broken("connect: " + error.message());
      auto self = shared_from_this();
      // The write is asynchronous, so the bytes live in a member and must stay unchanged until it
      // completes.
      out_ = buildHandshake("Controller", 4);
      asio::async_write(socket_, asio::buffer(out_),
                        [this, self](boost::system::error_code e, size_t) {
                          if (e) return broken("handshake: " + e.message());
                          asio::async_read(socket_, asio::buffer(header_, 1),
                                           [this, self](boost::system::error_code e2, size_t) {
                                             if (e2)
                                               return broken("handshake reply: " + e2.message());
                                             if (header_[0] != kHandshakeAccepted)
                                               return broken("handshake refused");
                                             setUp();
                                           });
                        });
    });
  }

 private:
  struct Command {
    int32_t code;
    Message_t payload;
  };

  void setUp() {
    // The set-up round is sent in this order, one command at a time, each after the reply to the
    // previous one.
    round_ = {{2, {}},
              {5, text("load-" + std::to_string(index_))},
              {6, text("load")},
              {8, doubles({20, 1})},
              {9, doubles({200, 1, 1})},
              {10, doubles({200})},
              {13, doubles({5})},
              {14, {}}};
    // Tells next() to count the robot as ready when this round ends.
    settingUp_ = true;
    next();
  }

  void play() {
    // Gives a heading from 0.00 to 6.27 in steps of 0.01.
    double heading = static_cast<double>(driver_.nextRandom() % 628) / 100.0;
    round_ = {{16, {}}, {22, {}}, {18, doubles({50})}, {19, doubles({heading})}, {15, {}}};
    next();
  }

  void next() {
    // Ends the chain quietly; nothing further is scheduled for this robot.
    if (driver_.stopping()) return;
    if (step_ == round_.size()) {
      step_ = 0;
      // Ready means that every set-up command was answered, not that every answer was right:
      // check() records a bad reply and the round goes on.
      if (settingUp_) {
        settingUp_ = false;
        ++driver_.wellBehaved().ready;
      }
      auto self = shared_from_this();
      // Waits 40 to 59 ms, so the robots drift apart instead of sending in step.
      after(milliseconds(40 + driver_.nextRandom() % 20), [this, self] { play(); });
      return;
    }
    const Command& command = round_[step_];
    out_ = buildRequestFrame(command.code, command.payload);
    // Taken before the write, so the latency covers sending, the arena's work and reading the
    // whole reply.
    sentAt_ = std::chrono::steady_clock::now();
    auto self = shared_from_this();
    asio::async_write(
        socket_, asio::buffer(out_), [this, self](boost::system::error_code e, size_t) {
          if (e) return broken("send: " + e.message());
          asio::async_read(socket_, asio::buffer(header_, 4),
                           [this, self](boost::system::error_code e2, size_t) {
                             if (e2) return broken("reply header: " + e2.message());
                             uint32_t length = getUint32(header_);
                             // Checked before the body is allocated, so a bad length cannot claim
                             // much memory. A body of exactly 1048576 bytes still passes.
                             if (length > (1u << 20))
                               return broken("reply of " + std::to_string(length) + " bytes");
                             body_.resize(length);
                             asio::async_read(socket_, asio::buffer(body_),
                                              [this, self](boost::system::error_code e3, size_t) {
                                                if (e3)
                                                  return broken("reply body: " + e3.message());
                                                // check() looks up the command at step_, so the step
                                                // may advance only afterwards.
                                                check();
                                                ++step_;
                                                next();
                                              });
                           });
        });
  }

  void check() {
    WellBehavedStats& stats = driver_.wellBehaved();
    // Counts every complete reply, including those that fail the checks below.
    ++stats.exchanges;
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - sentAt_)
                    .count();
    int64_t worst = stats.worstLatencyUs.load();
    // A failed exchange reloads worst, so the loop ends once the stored value is at least as large
    // as took or has been replaced by it.
    while (took > worst && !stats.worstLatencyUs.compare_exchange_weak(worst, took)) {
    }
    int32_t code = round_[step_].code;
    Message_t reply(body_);
    std::string error;
    try {
      error = reply.readString();
    } catch (const std::runtime_error&) {
      return stats.fail("command " + std::to_string(code) + ": no error text");
    }
    if (error == "Robot destroyed") {
      // Losing a fight is a normal outcome, so this reply is counted apart from errors and its
      // layout is not checked. The robot keeps sending its rounds.
      ++stats.destroyedReplies;
      return;
    }
    // An empty error text means success; any other text is a failure of a robot that played by the
    // rules.
    if (!error.empty()) return stats.fail("command " + std::to_string(code) + ": " + error);
    if (!matchesLayout(reply, replyLayout(code))) {
      stats.fail("command " + std::to_string(code) + ": reply does not match its layout");
    }
  }

  void broken(const std::string& what) {
    if (driver_.stopping()) return;
    // A broken link is counted both as dropped and as an error. The robot does not reconnect, so
    // one lost link stays visible in the results.
    ++driver_.wellBehaved().dropped;
    driver_.wellBehaved().fail("robot " + std::to_string(index_) + ": " + what);
  }

  int index_;
  std::vector<Command> round_;
  // Index into round_ of the command being exchanged; next() sets it back to 0 before another
  // round is loaded.
  size_t step_ = 0;
  bool settingUp_ = false;
  Bytes out_;
  uint8_t header_[4] = {};
  Bytes body_;
  std::chrono::steady_clock::time_point sentAt_;
};

// A hostile connection of one kind; when it ends it starts again a little
// later on a new socket, until the driver stops.
class HostileClient : public LoadClient {
 public:
  HostileClient(LoadDriver& driver, HostileKind kind) : LoadClient(driver), kind_(kind) {}

  void start() override {
    // The previous socket was closed by restart(), so each attempt gets a new one, usually with
    // another local port.
    socket_ = tcp::socket(driver_.io());
    handshake_ = buildHandshake("Controller", 4);
    sent_ = 0;
    received_ = 0;
    connect([this](boost::system::error_code error) {
      if (error) return restart(false);
      boost::system::error_code ignored;
      // Recorded before any hostile byte is sent, so a close by the arena can be matched to this
      // connection by its port.
      driver_.noteHostilePort(socket_.local_endpoint(ignored).port());
      ++driver_.hostile().connections[static_cast<int>(kind_)];
      act();
    });
  }

 private:
  void act() {
    auto self = shared_from_this();
    switch (kind_) {
      case HostileKind::kRandomBytes: {
        // Sends 64 to 4063 bytes.
        out_.resize(64 + driver_.nextRandom() % 4000);
        for (uint8_t& b : out_) b = static_cast<uint8_t>(driver_.nextRandom());
        out_[0] = 'X';  // never the magic
        write([] {});
        drain();
        break;
      }
      case HostileKind::kHalfHandshake:
        // Sends the first 1 to 15 bytes of the handshake and then leaves the server waiting for
        // the rest.
        out_.assign(handshake_.begin(), handshake_.begin() + 1 + driver_.nextRandom() % 15);
        write([] {});
        drain();
        break;
      case HostileKind::kByteASecond:
        drip();
        // Reads while the bytes drip out, so a close is noticed at once and not only at the next
        // write.
        drain();
        break;
      case HostileKind::kDisconnectMidFrame:
        handshakeThen([this] {
          Message_t name = text("a name that is never finished");
          out_ = buildRequestFrame(5, name);
          // The length field still announces the whole payload, so the server is left waiting
          // inside the frame.
          out_.resize(out_.size() / 2);
          write([this] {
            // Half the time an abortive close (a reset) instead of an orderly one.
            if (driver_.nextRandom() % 2) {
              boost::system::error_code ignored;
              // Lingering for zero seconds makes the close discard unsent data and send a reset.
              socket_.set_option(asio::socket_base::linger(true, 0), ignored);
            }
            // The client ends this connection itself, so it is not counted as closed by the
            // server.
            restart(false);
          });
        });
        break;
      case HostileKind::kOversizeFrame:
        handshakeThen([this] {
          // The header is built by hand so that it can announce 4294967295 or 2097152 bytes while
          // only 100 follow.
          uint32_t length = driver_.nextRandom() % 2 ? 0xFFFFFFFFu : (2u << 20);
          out_.clear();
          putUint32(out_, 15);
          putUint32(out_, length);
          out_.resize(out_.size() + 100, 'x');
          write([] {});
          drain();
        });
        break;
      case HostileKind::kFloodReading:
        handshakeThen([this] { floodRound(); });
        break;
      case HostileKind::kFloodNotReading:
        handshakeThen([this] { floodWithoutReading(); });
        break;
    }
    (void)self;
  }

  template <typename Then>
  void write(Then then) {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_),
                      [this, self, then](boost::system::error_code e, size_t) {
                        // A failed write is taken as the server's doing and counted as its close.
                        if (e) return restart(true);
                        then();
                      });
  }

  // Reads and discards until the server closes.
  void drain() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_), [this, self](boost::system::error_code e, size_t n) {
      // An orderly close also arrives here, as an end-of-file error.
      if (e) return restart(true);
      received_ += n;
      drain();
    });
  }

  void drip() {
    // Once the whole handshake is out nothing more is sent, and drain() alone watches the
    // connection.
    if (sent_ >= handshake_.size()) return;
    out_.assign(1, handshake_[sent_++]);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_),
                      [this, self](boost::system::error_code e, size_t) {
                        if (e) return restart(true);
                        after(milliseconds(1000), [this] { drip(); });
                      });
  }

  template <typename Then>
  void handshakeThen(Then then) {
    out_ = handshake_;
    write([this, then] {
      auto self = shared_from_this();
      asio::async_read(socket_, asio::buffer(in_, 1),
                       [this, self, then](boost::system::error_code e, size_t) {
                         // The error is tested first because in_[0] holds an answer only after a
                         // successful read. A refusal counts as a close by the server.
                         if (e || in_[0] != kHandshakeAccepted) return restart(true);
                         then();
                       });
    });
  }

  // 64 getHealth requests at once, then their 64 answers, and again.
  void floodRound() {
    if (driver_.stopping()) return;
    out_.clear();
    for (int i = 0; i < 64; ++i) {
      Bytes frame = buildRequestFrame(15, Message_t());
      out_.insert(out_.end(), frame.begin(), frame.end());
    }
    pending_.clear();
    answers_ = 0;
    write([this] { readAnswers(); });
  }

  void readAnswers() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_), [this, self](boost::system::error_code e, size_t n) {
      if (e) return restart(true);
      pending_.insert(pending_.end(), in_, in_ + n);
      size_t pos = 0;
      // Takes whole frames off the front, each a 4-byte length and its body. With 10 bytes pending
      // and a first length of 3, one frame of 7 bytes is counted and 3 bytes wait for the next
      // read.
      while (pending_.size() - pos >= 4) {
        size_t frame = 4 + getUint32(pending_.data() + pos);
        if (pending_.size() - pos < frame) break;
        pos += frame;
        ++answers_;
      }
      // Keeps the incomplete tail, since a read can end anywhere inside a frame.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
      // The next batch goes out only after all 64 answers, so this flood never has more than 64
      // requests open.
      if (answers_ >= 64) return floodRound();
      readAnswers();
    });
  }

  void floodWithoutReading() {
    if (driver_.stopping()) return;
    out_.clear();
    for (int i = 0; i < 512; ++i) {
      Bytes frame = buildRequestFrame(16, Message_t());
      out_.insert(out_.end(), frame.begin(), frame.end());
    }
    // The write completes only when the system has taken all 512 frames. If the server stops
    // reading, it stays pending and the client queues nothing more; with no read running, a close
    // shows only as a failed write.
    write([this] { floodWithoutReading(); });
  }

  void restart(bool byServer) {
    // Keeps the errors caused by shutdown() out of the counts and prevents a reconnect after the
    // stop.
    if (driver_.stopping()) return;
    if (byServer) ++driver_.hostile().closedByServer[static_cast<int>(kind_)];
    boost::system::error_code ignored;
    // Stops a drip() still waiting for its next byte.
    timer_.cancel();
    socket_.close(ignored);
    auto self = shared_from_this();
    // Waits 50 to 499 ms, which spreads the reconnects. The same object is reused, so the registry
    // does not grow.
    after(milliseconds(50 + driver_.nextRandom() % 450), [this, self] { start(); });
  }

  HostileKind kind_;
  Bytes handshake_;
  Bytes out_;
  uint8_t in_[4096] = {};
  Bytes pending_;
  size_t sent_ = 0;
  size_t received_ = 0;
  int answers_ = 0;
};

}  // namespace

// Holds every client so that stop() can reach them.
struct ClientRegistry {
  // Touched only on the loop thread once that thread runs, so it needs no lock.
  std::vector<std::shared_ptr<LoadClient>> clients;
};

LoadDriver::LoadDriver(uint16_t robotPort, uint64_t seed)
    : port_(robotPort), random_(seed * 2654435761u + 1) {
  registry_ = std::make_unique<ClientRegistry>();
  // Keeps run() from returning while no client has been added yet.
  work_ = std::make_unique<Work>(asio::make_work_guard(io_));
  // Started last, when the registry and the work guard already exist.
  thread_ = std::thread([this] { io_.run(); });
}

LoadDriver::~LoadDriver() {
  stop();
}

uint64_t LoadDriver::nextRandom() {
  // xorshift64*: cheap, and the same sequence for the same seed.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  // Dropping the low 16 bits leaves a 48-bit result. Clients share this one sequence, so which
  // client draws which number depends on the timing of their callbacks.
  return (random_ * 2685821657736338717ull) >> 16;
}

void LoadDriver::noteHostilePort(uint16_t port) {
  std::lock_guard<std::mutex> hold(portsLock_);
  // Ports are never removed, so a connection that ended long ago can still be recognized as
  // hostile.
  hostilePorts_.insert(port);
}

std::set<uint16_t> LoadDriver::hostilePorts() {
  std::lock_guard<std::mutex> hold(portsLock_);
  // Returns a copy made under the lock, which the caller may read while clients go on adding
  // ports.
  return hostilePorts_;
}

void LoadDriver::addWellBehaved(int count) {
  // Only posts the work and returns before any robot connects; callers watch the ready counter to
  // learn when set-up is done.
  asio::post(io_, [this, count] {
    for (int i = 0; i < count; ++i) {
      auto robot = std::make_shared<WellBehavedRobot>(*this, nextRobot_++);
      registry_->clients.push_back(robot);
      robot->start();
    }
  });
}

void LoadDriver::addHostile(int count) {
  asio::post(io_, [this, count] {
    // Floods are the costliest kind: fewer of them, and fewest that never read.
    static const HostileKind mix[] = {
        HostileKind::kRandomBytes,        HostileKind::kHalfHandshake,
        HostileKind::kByteASecond,        HostileKind::kDisconnectMidFrame,
        HostileKind::kOversizeFrame,      HostileKind::kRandomBytes,
        HostileKind::kHalfHandshake,      HostileKind::kByteASecond,
        HostileKind::kDisconnectMidFrame, HostileKind::kOversizeFrame,
        HostileKind::kFloodReading,       HostileKind::kRandomBytes,
        HostileKind::kHalfHandshake,      HostileKind::kByteASecond,
        HostileKind::kDisconnectMidFrame, HostileKind::kOversizeFrame,
        HostileKind::kFloodReading,       HostileKind::kRandomBytes,
        HostileKind::kHalfHandshake,      HostileKind::kByteASecond,
        HostileKind::kDisconnectMidFrame, HostileKind::kOversizeFrame,
        HostileKind::kFloodReading,       HostileKind::kByteASecond,
        HostileKind::kFloodNotReading,
    };
    for (int i = 0; i < count; ++i) {
      // The position carries over between calls, so the mix continues where the last call ended.
      // One pass is 25 clients with 3 reading floods and 1 that never reads; 100 clients therefore
      // include 12 and 4.
      HostileKind kind = mix[(hostileAdded_++) % std::size(mix)];
      auto client = std::make_shared<HostileClient>(*this, kind);
      registry_->clients.push_back(client);
      client->start();
    }
  });
}

void LoadDriver::stop() {
  // A second call, such as the destructor's after an explicit stop, finds the thread already
  // joined and does nothing.
  if (!thread_.joinable()) return;
  // Must be set before the sockets close, or robots would report dropped links and hostile clients
  // would reconnect.
  stopping_ = true;
  asio::post(io_, [this] {
    for (auto& client : registry_->clients) client->shutdown();
    registry_->clients.clear();
  });
  // Without the guard, run() returns once the aborted callbacks have finished, which lets the join
  // below complete. The caller must therefore not be on the loop thread.
  work_.reset();
  thread_.join();
}

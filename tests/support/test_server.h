// TestServer: a scriptable stand-in for the simulation server, for tests.
//
// It listens on 127.0.0.1 at an ephemeral port, on its own thread inside the
// test process, and takes any number of connections. On each one it reads the
// handshake and answers it with one byte (1 unless setHandshakeReply says
// otherwise; std::nullopt closes instead), then cuts the request frames
// apart, records each one and answers it with what the handler returns. With
// no handler every request gets a response with an empty payload. Waits are
// bounded; the destructor stops the thread and closes every socket.
//
//   TestServer server([](const TestRequest& request) {
//     if (request.command == 22) return TestReply::error("Not in the arena");
//     Message_t values;
//     values.appendString("");  // robot responses open with the error text
//     values.appendInt(100);
//     return TestReply::values(values);
//   });
//   // Running the real client: files {{"port.js", server.prelude()},
//   // {"robot.js", "robot.connect(\"127.0.0.1\", PORT); ..."}}
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.requests()[0].values, (TestValues{60.0, "name"}));
//
// Replies: values(m) is one frame around m; error(text) a frame whose payload
// is just the text as a string; payload(bytes) a frame around any bytes
// (malformed or short payloads); raw(bytes) sends bytes as they are in one
// send (two frames at once, trailing bytes, a length that promises more);
// split(bytes, cuts) sends them in pieces with a pause between (a split length
// field); close() closes the connection; silence() sends nothing. Modifiers:
// .after(ms) waits before sending, .thenClose() closes after sending.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "link/message.h"

using TestValue = std::variant<int32_t, double, std::string>;
using TestValues = std::vector<TestValue>;

// Decodes a payload into its values; stops at the first value it cannot read
// and sets *whole to false then.
TestValues decodeValues(const std::vector<uint8_t>& payload, bool* whole = nullptr);

struct TestRequest {
  int connection = 0;  // index into connections()
  int32_t command = 0;
  std::vector<uint8_t> raw;  // the whole frame as it arrived
  Message_t payload;         // readPos 0
  TestValues values;         // the payload decoded
  bool wellFormed = true;    // the payload decoded to its last byte
};

struct TestConnection {
  std::vector<uint8_t> handshake;  // the handshake bytes as they arrived
  bool handshakeComplete = false;
  std::string clientName;
  int32_t clientKind = 0;
  bool closedByClient = false;  // the server saw the end of the stream
  bool closedByServer = false;
};

struct TestReply {
  std::vector<std::vector<uint8_t>> sends;  // each one send call
  std::chrono::milliseconds delay{0};       // before the first send
  std::chrono::milliseconds gap{20};        // between sends
  bool closeAfter = false;

  static TestReply values(const Message_t& payload);
  static TestReply error(const std::string& text);
  static TestReply payload(const std::vector<uint8_t>& payloadBytes);
  static TestReply raw(std::vector<uint8_t> bytes);
  // Cuts are offsets into bytes, ascending: {2, 5} sends [0,2), [2,5), [5,end).
  static TestReply split(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts);
  static TestReply close();
  static TestReply silence();

  TestReply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  TestReply& thenClose() {
    closeAfter = true;
    return *this;
  }
};

class TestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  explicit TestServer(Handler handler = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  // A script prelude that defines the port: "var PORT = <port>;\n".
  std::string prelude() const;

  // Both apply to whatever arrives next.
  void setHandler(Handler handler);
  void setHandshakeReply(std::optional<uint8_t> reply);

  std::vector<TestRequest> requests() const;
  std::vector<TestConnection> connections() const;

  static constexpr std::chrono::milliseconds kWait{5000};
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = kWait) const;
  bool waitForConnections(size_t count, std::chrono::milliseconds timeout = kWait) const;
  // Waits until `count` connections have been closed by the client.
  bool waitForClientCloses(size_t count, std::chrono::milliseconds timeout = kWait) const;

 private:
  struct Peer;
  void run();
  void accept();
  void serve(Peer& peer);
  void answer(Peer& peer, const TestReply& reply);
  void closePeer(Peer& peer, bool byClient);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::optional<uint8_t> handshakeReply_{1};
  std::vector<TestRequest> requests_;
  std::vector<TestConnection> connections_;
  std::vector<Peer> peers_;  // only touched by the server thread
  std::thread thread_;
};

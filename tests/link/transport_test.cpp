// CommsClient_t against the test server: the handshake, request frames,
// reassembly of responses however they are cut, and every failure text of
// connect and request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/comms_client.h"
#include "link/comms_connection.h"
#include "link/socket_transport.h"
#include "support/test_server.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Derives from the client to reach its connection, so tests can see whether a socket is held. The
// defaults are the controller's name and kind.
class TestClient : public CommsClient_t {
 public:
  TestClient(const std::string& name = "Controller", int32_t kind = 4)
      : CommsClient_t(name, kind) {}
  int socketHandle() const {
    // The cast is unchecked and holds only while the client's transport is a SocketTransport_t. A
    // handle of -1 means no socket.
    return static_cast<const SocketTransport_t&>(*connection_->transport).handle();
  }
};

// The text of the runtime_error that `action` throws, or "" when none.
template <typename Action>
std::string failureOf(Action action) {
  // Only runtime_error is turned into text; an exception of another type passes through and fails
  // the test.
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one, which getsockname then reads back. The
  // socket never listens and is closed before the port is returned, so a connect to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct HandshakeCase {
  std::string name;
  int32_t kind;
};

void PrintTo(const HandshakeCase& row, std::ostream* out) {
  *out << row.name;
}

class LinkHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(LinkHandshake, SendsNameAndKindOnConnect) {
  TestServer server;
  TestClient client(GetParam().name, GetParam().kind);
  ASSERT_EQ(failureOf([&] { client.connect("127.0.0.1", server.port()); }), "");
  // The server records connections on its own side, so the test waits for the entry; the assertion
  // also guards the index below.
  ASSERT_TRUE(server.waitForConnections(1));
  TestConnection connection = server.connections()[0];
  EXPECT_EQ(connection.handshake, buildHandshake(GetParam().name, GetParam().kind));
  // The 16 bytes are the four four-byte fields around the name: 16 + 10 = 26 for Controller and 16
  // + 8 = 24 for Graphics.
  EXPECT_EQ(connection.handshake.size(), 16 + GetParam().name.size());
  EXPECT_EQ(connection.clientName, GetParam().name);
  EXPECT_EQ(connection.clientKind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Clients, LinkHandshake,
                         ::testing::Values(HandshakeCase{"Controller", 4},
                                           HandshakeCase{"Graphics", 1}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) {
                           return info.param.name;
                         });

struct HandshakeFailureCase {
  std::string name;
  // The single byte the server answers the handshake with; no value means it closes the connection
  // without answering.
  std::optional<uint8_t> reply;
  std::string text;
};

void PrintTo(const HandshakeFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class LinkHandshakeFailure : public ::testing::TestWithParam<HandshakeFailureCase> {};

TEST_P(LinkHandshakeFailure, KeepsTheSocket) {
  TestServer server;
  // Must come before connect, which waits for this reply before it returns.
  server.setHandshakeReply(GetParam().reply);
  TestClient client;
  EXPECT_EQ(failureOf([&] { client.connect("127.0.0.1", server.port()); }), GetParam().text);
  // By now the TCP connection was made, so the handle is kept after the failure, unlike after a
  // failed lookup or a refused connect, which leave -1.
  EXPECT_NE(client.socketHandle(), -1);
}

// A wrong byte and a closed connection have different texts, so a server that answers oddly can be
// told from one that turns the client away.
INSTANTIATE_TEST_SUITE_P(
    Replies, LinkHandshakeFailure,
    ::testing::Values(HandshakeFailureCase{"Zero", 0, "Unexpected server response"},
                      HandshakeFailureCase{"Two", 2, "Unexpected server response"},
                      HandshakeFailureCase{"AllBits", 0xFF, "Unexpected server response"},
                      HandshakeFailureCase{"Closed", std::nullopt, "Server rejected connection"}),
    [](const ::testing::TestParamInfo<HandshakeFailureCase>& info) { return info.param.name; });

TEST(LinkConnect, UnresolvableNameIsNamedInTheFailure) {
  TestClient client;
  // Names under .invalid are reserved and never resolve, so the lookup fails whatever network the
  // test runs on.
  EXPECT_EQ(failureOf([&] { client.connect("no-such-host.invalid", 9386); }),
            "Unable to resolve hostname 'no-such-host.invalid'");
  EXPECT_EQ(client.socketHandle(), -1);
}

TEST(LinkConnect, HostNameGoesThroughLookup) {
  TestServer server;
  TestClient client;
  EXPECT_EQ(failureOf([&] { client.connect("localhost", server.port()); }), "");
  EXPECT_TRUE(server.waitForConnections(1));
}

TEST(LinkConnect, ClosedPortFailsAndLeavesNoSocket) {
  TestClient client;
  EXPECT_EQ(failureOf([&] { client.connect("127.0.0.1", closedPort()); }), "Unable to connect");
  EXPECT_EQ(client.socketHandle(), -1);
  // A failed connect leaves the client usable but unconnected: a request then fails at the send,
  // as it does on a client that never connected.
  EXPECT_EQ(failureOf([&] { client.request(1, Message_t()); }), "Error sending message to server");
}

TEST(LinkConnect, UsesOnlyTheLow16BitsOfThePort) {
  TestServer server;
  TestClient client;
  // With port 40000, for example, this passes 105536, whose low 16 bits are 40000 again, so the
  // connection still reaches the server.
  EXPECT_EQ(failureOf([&] { client.connect("127.0.0.1", 65536 + server.port()); }), "");
  EXPECT_TRUE(server.waitForConnections(1));
}

TEST(LinkConnect, RequestBeforeConnectFailsAtSend) {
  TestClient client;
  EXPECT_EQ(failureOf([&] { client.request(22, Message_t()); }), "Error sending message to server");
}

TEST(LinkConnect, SecondConnectClosesTheFirstSocket) {
  TestServer server;
  TestClient client;
  client.connect("127.0.0.1", server.port());
  client.connect("127.0.0.1", server.port());
  // The server learns of the close in its own time, so wait for it before taking the copy of the
  // connections below.
  ASSERT_TRUE(server.waitForClientCloses(1));
  std::vector<TestConnection> connections = server.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_TRUE(connections[0].closedByClient);
  // The second connection is still open because the client lives until the end of the test.
  EXPECT_FALSE(connections[1].closedByClient);
}

TEST(LinkConnect, DestructionClosesTheSocket) {
  TestServer server;
  {
    // The inner scope destroys the client while the server still runs and can see the close.
    TestClient client;
    client.connect("127.0.0.1", server.port());
  }
  EXPECT_TRUE(server.waitForClientCloses(1));
}

// A client connected to a server that answers from `handler`.
struct Exchange {
  explicit Exchange(TestServer::Handler handler) : server(std::move(handler)) {
    client.connect("127.0.0.1", server.port());
  }
  // The order of these two members matters. The server is built first, so its port exists when the
  // constructor connects, and it is destroyed last, after the client has closed its socket.
  TestServer server;
  TestClient client;
};

TEST(LinkRequest, EmptyPayloadSendsEightBytes) {
  Exchange link([](const TestRequest&) { return TestReply::values(Message_t()); });
  link.client.request(22, Message_t());
  ASSERT_TRUE(link.server.waitForRequests(1));
  EXPECT_EQ(link.server.requests()[0].raw, (Bytes{22, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LinkRequest, CarriesPayloadAndReturnsResponseValues) {
  Exchange link([](const TestRequest& request) {
    Message_t reply;
    // request() does not interpret this leading string; it hands the whole payload back, and the
    // test reads the string as the first value.
    reply.appendString("");
    reply.appendInt(request.command * 2);
    return TestReply::values(reply);
  });
  Message_t payload;
  payload.appendDouble(60.0);
  payload.appendString("name");
  Message_t response = link.client.request(18, payload);
  // The response arrives unread, with its position at the first value.
  EXPECT_EQ(response.readPos(), 0u);
  EXPECT_EQ(response.readString(), "");
  EXPECT_EQ(response.readInt(), 36);
  TestRequest seen = link.server.requests().at(0);
  EXPECT_EQ(seen.command, 18);
  EXPECT_EQ(seen.values, (TestValues{60.0, std::string("name")}));
  EXPECT_TRUE(seen.wellFormed);
  // The raw bytes the server saw equal the frame built separately, so nothing was added, lost or
  // reordered on the way.
  EXPECT_EQ(seen.raw, buildRequestFrame(18, payload));
}

TEST(LinkRequest, ZeroLengthResponseIsAnEmptyMessage) {
  // Just a length field of zero. The client must finish after these four bytes and not wait for a
  // payload.
  Exchange link([](const TestRequest&) { return TestReply::raw({0, 0, 0, 0}); });
  Message_t response = link.client.request(4, Message_t());
  EXPECT_EQ(response.buffer().size(), 0u);
  EXPECT_EQ(failureOf([&] { response.readInt(); }), "Reached end of message");
}

TEST(LinkRequest, WaitsForADelayedResponse) {
  Exchange link([](const TestRequest&) { return TestReply::error("late").after(100ms); });
  auto start = std::chrono::steady_clock::now();
  Message_t response = link.client.request(4, Message_t());
  // Ten milliseconds below the server's delay, to leave room for timer differences. The point is
  // that request() blocks until the answer comes instead of giving up or returning early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(response.readString(), "late");
}

// Builds 5 + 5000 + 5 = 5010 bytes, a frame of 5014 with its length field, so that the response is
// much larger than the small cases.
Bytes bigPayload() {
  Message_t payload;
  std::string text(5000, 'q');
  // A zero byte in the middle would cut the text short if any step treated it as a C string.
  text[2500] = '\0';
  payload.appendString(text);
  payload.appendInt(-5);
  return payload.buffer();
}

struct SplitCase {
  std::string name;
  Bytes payload;
  std::vector<size_t> cuts;  // offsets into the whole response frame
};

void PrintTo(const SplitCase& row, std::ostream* out) {
  *out << row.name;
}

class LinkReassembly : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LinkReassembly, PutsTheResponseTogetherWhole) {
  Bytes frame = buildResponseFrame(GetParam().payload);
  std::vector<size_t> cuts = GetParam().cuts;
  // The handler refers to the frame and the cuts, so both are declared before the exchange and
  // outlive its server.
  Exchange link([&](const TestRequest&) { return TestReply::split(frame, cuts); });
  Message_t response = link.client.request(3, Message_t());
  // Compares whole buffers, so a lost, repeated or misplaced piece shows, and so would length
  // bytes left in the payload.
  EXPECT_EQ(response.buffer(), GetParam().payload);
  EXPECT_EQ(response.readPos(), 0u);
}

// An integer and a two-letter string, 5 + 7 = 12 bytes. With the length field the frame is 16, so
// cuts at 1 to 15 send each byte alone.
const Bytes kSmall{1, 7, 0, 0, 0, 3, 2, 0, 0, 0, 'o', 'k'};

// The cuts fall inside the length field, right after it and inside the payload. The large frame
// goes out in pieces of 3, 997, 30, 2970 and 1014 bytes, so the length field itself arrives
// broken. The empty payload has a frame of four zero bytes, cut at 1 and 3.
INSTANTIATE_TEST_SUITE_P(
    Splits, LinkReassembly,
    ::testing::Values(SplitCase{"LengthFieldInHalves", kSmall, {2}},
                      SplitCase{"LengthFieldByteByByte", kSmall, {1, 2, 3}},
                      SplitCase{"AfterLengthField", kSmall, {4}},
                      SplitCase{
                          "EveryByte", kSmall, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      SplitCase{"LengthOnlyThenEmpty", {}, {1, 3}},
                      SplitCase{"LargeInOneSend", bigPayload(), {}},
                      SplitCase{"LargeInPieces", bigPayload(), {3, 1000, 1030, 4000}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

struct RequestFailureCase {
  std::string name;
  TestReply reply;
  std::string text;
};

void PrintTo(const RequestFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class LinkRequestFailure : public ::testing::TestWithParam<RequestFailureCase> {};

TEST_P(LinkRequestFailure, FailsWithText) {
  // A copy that the handler refers to; declared before the exchange so that it outlives the server
  // using it.
  TestReply reply = GetParam().reply;
  Exchange link([&](const TestRequest&) { return reply; });
  EXPECT_EQ(failureOf([&] { link.client.request(5, Message_t()); }), GetParam().text);
}

// A complete, valid frame: length 5, then the integer 9. The cases below break it by adding bytes
// after it.
const Bytes kFrame{5, 0, 0, 0, 1, 9, 0, 0, 0};

// Two kinds of failure. Bytes beyond the announced length, even a whole second frame, are an
// unexpected response, because one request has exactly one answer. A close before the announced
// length is reached is a receive error, wherever it falls. In the last case F0 FF FF FF, low byte
// first, announces 4294967280 bytes and three follow.
INSTANTIATE_TEST_SUITE_P(
    Replies, LinkRequestFailure,
    ::testing::Values(
        RequestFailureCase{"TrailingByte", TestReply::raw(concat(kFrame, {0})),
                           "Unexpected server response"},
        RequestFailureCase{"TwoFramesAtOnce", TestReply::raw(concat(kFrame, kFrame)),
                           "Unexpected server response"},
        RequestFailureCase{"ZeroLengthWithTrailingByte", TestReply::raw({0, 0, 0, 0, 1}),
                           "Unexpected server response"},
        RequestFailureCase{"ClosedBeforeResponse", TestReply::close(),
                           "Error receiving response from server"},
        RequestFailureCase{"ClosedInLengthField", TestReply::raw({5, 0}).thenClose(),
                           "Error receiving response from server"},
        RequestFailureCase{"ClosedInPayload", TestReply::raw({5, 0, 0, 0, 1, 9}).thenClose(),
                           "Error receiving response from server"},
        RequestFailureCase{"LengthNeverFilled",
                           TestReply::raw({0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3}).thenClose(),
                           "Error receiving response from server"}),
    [](const ::testing::TestParamInfo<RequestFailureCase>& info) { return info.param.name; });

TEST(LinkRequest, FailedLinkStaysFailedWithoutSignal) {
  Exchange link([](const TestRequest&) { return TestReply::close(); });
  // The server takes this request and then closes, so the send succeeds and the failure comes
  // while waiting for the answer.
  EXPECT_EQ(failureOf([&] { link.client.request(5, Message_t()); }),
            "Error receiving response from server");
  // Once the peer has reset the connection every send fails; it must fail as
  // an error, not end the process with SIGPIPE. The first failing send may
  // report the reset itself, the ones after it report a broken pipe.
  int sendFailures = 0;
  // Stops after three failed sends, or after ten attempts so that a link that never reaches that
  // state fails the test instead of hanging it.
  for (int attempt = 0; attempt < 10 && sendFailures < 3; ++attempt) {
    // Gives the peer's reset time to arrive; a send made before it can still succeed locally.
    std::this_thread::sleep_for(20ms);
    std::string text = failureOf([&] { link.client.request(5, Message_t()); });
    if (text == "Error sending message to server") {
      ++sendFailures;
    } else {
      // An attempt made before the reset is known may still fail at the receive. Any other text,
      // including the empty one of a request that succeeded, ends the test.
      ASSERT_EQ(text, "Error receiving response from server");
    }
  }
  EXPECT_EQ(sendFailures, 3);
  // Failing requests do not close the socket; the handle is kept as it is after a failed
  // handshake.
  EXPECT_NE(link.client.socketHandle(), -1);
}

TEST(LinkRequest, LockKeepsConcurrentExchangesWhole) {
  Exchange link([](const TestRequest& request) {
    Message_t reply;
    // Echoes the command, so a thread that received the other thread's answer would see the wrong
    // number.
    reply.appendInt(request.command);
    return TestReply::values(reply);
  });
  constexpr int kRounds = 100;
  auto worker = [&](int32_t command, bool* allMatched) {
    *allMatched = true;
    for (int i = 0; i < kRounds; ++i) {
      Message_t payload;
      // The text grows from 0 to 99 * 50 = 4950 bytes, so the two threads send frames of many
      // sizes over the one connection.
      payload.appendString(std::string(static_cast<size_t>(i) * 50, 'x'));
      // Each worker records a mismatch in its own flag, so the threads share nothing but the
      // client and the captured constants.
      if (link.client.request(command, payload).readInt() != command) *allMatched = false;
    }
  };
  bool firstMatched = false, secondMatched = false;
  std::thread first(worker, 11, &firstMatched);
  std::thread second(worker, 12, &secondMatched);
  // Both joins must come before the flags are read: they end the threads and make their writes
  // visible here.
  first.join();
  second.join();
  EXPECT_TRUE(firstMatched);
  EXPECT_TRUE(secondMatched);
  // Checks the sending side as well: frames whose bytes had mixed on the way would not parse as
  // whole requests at the server.
  for (const TestRequest& request : link.server.requests()) EXPECT_TRUE(request.wellFormed);
}

}  // namespace

// The `graphics` object through the real client against the test server: the
// request each drawing function sends, what happens before connect, wrong
// counts, non-Vector points, and link failures as script errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/client_run.h"
#include "support/test_server.h"

namespace {

// The two ends of the int32 range. The draw table expects them both for numbers passed through at
// the limits and for numbers beyond them that are clamped.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class ClosedPort {
 public:
  // The port number stays zero in the zeroed address, so the system picks a free one and
  // getsockname reads it back. The socket is bound but listen is not called, which is why a
  // connect to it is refused.
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order matters, since each call needs the one before it to have succeeded. bind takes the
    // size by value, while getsockname also writes the actual size back through the pointer.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot reserve a port";
    }
    port_ = ntohs(address.sin_port);
  }
  // The descriptor stays open for the object's whole life, because releasing it would let another
  // process take the port. Keep the object alive until the client run that uses its port has
  // finished.
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor and close it twice.
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Runs `script` as the robot's script after a prelude that defines PORT (and
// `extra` definitions).
ClientRun runGraphicsScript(const TestServer& server, const std::string& script,
                            const std::string& extra = "") {
  // The definitions go in a file of their own that is listed first, so PORT exists when gfx.js
  // starts and line numbers in errors from gfx.js count only the lines of the test's script.
  return runClient({"port.js", "gfx.js"},
                   {{"port.js", server.prelude() + extra}, {"gfx.js", script}});
}

const std::string kConnect = "graphics.connect('127.0.0.1', PORT);\n";

// A response the client must take whole and throw away.
TestReply unreadResponse(const TestRequest&) {
  // The reply carries a string and a double, yet the drawing calls that receive it are expected to
  // print a plain 0, so nothing of the payload may reach the script.
  Message_t values;
  values.appendString("ignored");
  values.appendDouble(1.5);
  return TestReply::values(values);
}

// Runs without a server, as nothing here connects. The lengths are the argument counts that the
// wrong-count test later misses by one each way. Assigning to graphics and deleting it must
// neither throw nor change anything, or the second line would differ.
TEST(GraphicsObject, FunctionsAndObjectShape) {
  ClientRun run =
      runClient({"gfx.js"},
                {{"gfx.js",
                  "print([graphics.connect.length, graphics.circle.length, graphics.line.length,\n"
                  "       graphics.rectangle.length, graphics.remove.length].join());\n"
                  "graphics = 1; delete graphics;\n"
                  "print(typeof graphics + ' ' + typeof graphics.circle);\n"
                  "quit();\n"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"2,7,7,9,1", "object function"}));
}

TEST(GraphicsObject, RemoveSendsThe13ByteFrame) {
  // The response arrives in pieces, its length field split too.
  TestServer server([](const TestRequest&) {
    // A length of 3 in four little-endian bytes, then three payload bytes. The first piece ends
    // after two bytes, inside the length, so a client that took a single read for the whole field
    // would get the length wrong.
    return TestReply::split({3, 0, 0, 0, 0xAA, 0xBB, 0xCC}, {2, 5});
  });
  ClientRun run = runGraphicsScript(server, kConnect + "print(graphics.remove(5));\nquit();\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"0"}));
  std::vector<TestConnection> connections = server.connections();
  // Stops the test here when the count is off, since indexing an empty vector below would be
  // undefined behaviour.
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].clientName, "Graphics");
  EXPECT_EQ(connections[0].clientKind, 1);
  std::vector<TestRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Command 4 and payload length 5, each in four little-endian bytes, then a tag byte of 1 for an
  // integer and the value 5 in four more: 4 + 4 + 1 + 4 = 13.
  EXPECT_EQ(requests[0].raw, (std::vector<uint8_t>{4, 0, 0, 0, 5, 0, 0, 0, 1, 5, 0, 0, 0}));
}

// One drawing call and the request it must produce. The values stand in the order they are sent,
// with each Vector spread out into its x and y.
struct DrawCase {
  std::string name;
  std::string call;
  int32_t command;
  TestValues values;
  // Each integer takes 5 bytes and each double 9, tag included. A circle has five integers and
  // three doubles, so 25 + 27 = 52. A number sent as the wrong kind would shift the size by 4.
  size_t payloadSize;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of a dump of its bytes, so it must stay in the same namespace as the type.
void PrintTo(const DrawCase& row, std::ostream* os) {
  *os << row.name;
}

class DrawCases : public ::testing::TestWithParam<DrawCase> {};

// Each case gets a fresh server and client and makes one call. The printed 0 shows that the call
// returned normally after its response, and the single request is then compared by command, size
// and values.
TEST_P(DrawCases, SendsValuesInArgumentOrder) {
  const DrawCase& row = GetParam();
  TestServer server(unreadResponse);
  ClientRun run = runGraphicsScript(server, kConnect + "print(" + row.call + ");\nquit();\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"0"}));
  std::vector<TestRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, row.command);
  EXPECT_EQ(requests[0].payload.buffer().size(), row.payloadSize);
  EXPECT_TRUE(requests[0].wellFormed);
  EXPECT_EQ(requests[0].values, row.values);
}

// The argument just before the last three is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
// NaN becomes 0, and 1e12 and -Infinity stop at the int32 limits instead of wrapping. Other
// arguments get the usual script conversion without a range check: '-1' becomes -1, true becomes
// 1, and a circle's third argument may be -5.
INSTANTIATE_TEST_SUITE_P(
    GraphicsObject, DrawCases,
    ::testing::Values(
        DrawCase{"Circle",
                 "graphics.circle(7, new Vector(1.5, -2.25), 3.5, 2.9, 10, 20, 30)",
                 1,
                 {7, 1.5, -2.25, 3.5, 2, 10, 20, 30},
                 52},
        DrawCase{"CircleTruncatesNegativeTowardZero",
                 "graphics.circle(7, new Vector(0, 0), 1, -2.9, 0, 0, 0)",
                 1,
                 {7, 0.0, 0.0, 1.0, -2, 0, 0, 0},
                 52},
        DrawCase{"Rectangle",
                 "graphics.rectangle(8, new Vector(1, 2), 3, 4.5, 5, -2.9, 11, 12, 13)",
                 2,
                 {8, 1.0, 2.0, 3.0, 4.5, 5.0, -2, 11, 12, 13},
                 70},
        DrawCase{"Line",
                 "graphics.line(9, new Vector(1, 2), new Vector(3, 4), 2.9, 5, 6, 7)",
                 3,
                 {9, 1.0, 2.0, 3.0, 4.0, 2, 5, 6, 7},
                 61},
        DrawCase{"Remove", "graphics.remove(5)", 4, {5}, 5},
        DrawCase{"ValuesPassUncheckedAndConverted",
                 "graphics.circle('-1', new Vector(-1e9, '0.5'), -5, true, -1, 2147483647, "
                 "-2147483648)",
                 1,
                 {-1, -1e9, 0.5, -5.0, 1, -1, kMax, kMin},
                 52},
        DrawCase{"TruncatedNaNIsZero",
                 "graphics.circle(1, new Vector(0, 0), 1, NaN, 0, 0, 0)",
                 1,
                 {1, 0.0, 0.0, 1.0, 0, 0, 0, 0},
                 52},
        DrawCase{"TruncatedSaturatesHigh",
                 "graphics.line(1, new Vector(0, 0), new Vector(0, 0), 1e12, 0, 0, 0)",
                 3,
                 {1, 0.0, 0.0, 0.0, 0.0, kMax, 0, 0, 0},
                 61},
        DrawCase{"TruncatedSaturatesLow",
                 "graphics.rectangle(1, new Vector(0, 0), 0, 0, 0, -Infinity, 0, 0, 0)",
                 2,
                 {1, 0.0, 0.0, 0.0, 0.0, 0.0, kMin, 0, 0, 0},
                 70}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// Converting argument 7 changes v.x from 1 to 99 as a side effect. The request must carry 99,
// which proves that the point is read only after the last number has been converted, although it
// is argument 2.
TEST(GraphicsObject, ConvertsInArgumentOrderAndReadsPointsLast) {
  TestServer server;
  ClientRun run = runGraphicsScript(
      server, kConnect +
                  "var v = new Vector(1, 2);\n"
                  "function arg(i, value) {\n"
                  "  return {valueOf: function () {\n"
                  "    print('arg ' + i);\n"
                  "    if (i == 7) v.x = 99;\n"
                  "    return value;\n"
                  "  }};\n"
                  "}\n"
                  "graphics.circle(arg(1, 3), v, arg(3, 4), arg(4, 5.5), arg(5, 6), arg(6, 7),\n"
                  "                arg(7, 8));\n"
                  "quit();\n");
  // There is no "arg 2" because that argument is the Vector itself.
  EXPECT_TRUE(linesMatch(run.output, {"arg 1", "arg 3", "arg 4", "arg 5", "arg 6", "arg 7"}));
  std::vector<TestRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].values, (TestValues{3, 99.0, 2.0, 4.0, 5, 6, 7, 8}));
}

// The fourth argument throws, so the five after it must stay unconverted and the script must catch
// its own exception. A NaN id for remove is a TypeError, unlike NaN in a truncated argument, which
// the draw table expects to become 0.
TEST(GraphicsObject, FailedConversionStopsBeforeLaterArgumentsAndSendsNothing) {
  TestServer server;
  ClientRun run = runGraphicsScript(
      server, kConnect +
                  "var later = {valueOf: function () { print('converted later'); return 1; }};\n"
                  "var bad = {valueOf: function () { throw new Error('no number'); }};\n"
                  "try {\n"
                  "  graphics.rectangle(1, new Vector(0, 0), 1, bad, later, later, later,\n"
                  "                     later, later);\n"
                  "} catch (e) { print('caught ' + e.message); }\n"
                  "try { graphics.remove(NaN); } catch (e) { print('caught ' + e.name); }\n"
                  "quit();\n");
  EXPECT_TRUE(linesMatch(run.output, {"caught no number", "caught TypeError"}));
  EXPECT_TRUE(server.requests().empty());
}

// Until a connect succeeds the drawing functions return 0 before checking anything: not the count,
// not a null point, and no valueOf is run, or "looked" would be printed. Five of the zeros come
// from such calls and the sixth from the remove after connecting.
TEST(GraphicsObject, NothingIsSentOrLookedAtBeforeConnect) {
  TestServer server;
  ClientRun run =
      runGraphicsScript(server,
                        "var looked = {valueOf: function () { print('looked'); return 1; }};\n"
                        "print(graphics.circle());\n"
                        "print(graphics.rectangle(1, new Vector(1, 2), 3, 4, 5, 6, 7, 8, 9));\n"
                        "print(graphics.line(looked));\n"
                        "print(graphics.remove(looked, looked));\n"
                        "print(graphics.circle(1, null, 1, 1, 1, 1, 1));\n" +
                            kConnect + "print(graphics.remove(5));\nquit();\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"0", "0", "0", "0", "0", "0"}));
  std::vector<TestRequest> requests = server.requests();
  // Only the remove made after connecting arrives; the earlier calls are not queued up and sent
  // later.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].values, (TestValues{5}));
}

TEST(GraphicsObject, WrongCountAfterConnectStopsSilentlyAndSendsNothing) {
  // Each call runs in its own timer callback, so one silent stop does not
  // hide the next.
  TestServer server;
  // Each function is called with one argument too few and one too many, for example 6 and 8 for
  // line. The callback must end with neither "returned" nor "caught", so the script cannot catch
  // the stop, and without "converted", so the count is checked before any conversion. The delays
  // of 10 ms per call keep the output in order, and "done" comes at 10 * 8 + 20 = 100 ms.
  ClientRun run = runGraphicsScript(
      server, kConnect +
                  "var v = new Vector(0, 0);\n"
                  "var n = {valueOf: function () { print('converted'); return 1; }};\n"
                  "var calls = [\n"
                  "  function () { graphics.line(n, v, v, n, n, n); },\n"
                  "  function () { graphics.line(n, v, v, n, n, n, n, n); },\n"
                  "  function () { graphics.circle(n, v, n, n, n, n); },\n"
                  "  function () { graphics.circle(n, v, n, n, n, n, n, n); },\n"
                  "  function () { graphics.rectangle(n, v, n, n, n, n, n, n); },\n"
                  "  function () { graphics.rectangle(n, v, n, n, n, n, n, n, n, n); },\n"
                  "  function () { graphics.remove(); },\n"
                  "  function () { graphics.remove(n, n); }\n"
                  "];\n"
                  "calls.forEach(function (call, i) {\n"
                  "  setTimeout(function () {\n"
                  "    print('call ' + i);\n"
                  "    try { call(); print('returned'); } catch (e) { print('caught ' + e); }\n"
                  "  }, 10 * i);\n"
                  "});\n"
                  "setTimeout(function () { print('done'); quit(); }, 10 * calls.length + 20);\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"call 0", "call 1", "call 2", "call 3", "call 4", "call 5",
                                      "call 6", "call 7", "done"}));
  EXPECT_TRUE(server.requests().empty());
}

// A call with something other than a Vector as a point, and the one line the script must print for
// it.
struct PointCase {
  std::string name;
  std::string call;  // `later` prints when converted
  std::string expected;
};

void PrintTo(const PointCase& row, std::ostream* os) {
  *os << row.name;
}

class NonVectorPoints : public ::testing::TestWithParam<PointCase> {};

// The point is checked before the numbers after it are converted. Otherwise "converted later"
// would be printed ahead of the error and the single expected line would not match.
TEST_P(NonVectorPoints, ThrowTypeErrorNamingTheArgument) {
  TestServer server;
  ClientRun run = runGraphicsScript(
      server, kConnect +
                  "var v = new Vector(0, 0);\n"
                  "var later = {valueOf: function () { print('converted later'); return 1; }};\n"
                  "try { " +
                  GetParam().call +
                  "; print('returned'); } catch (e) { print(e.name + ': ' + e.message); }\n"
                  "quit();\n");
  EXPECT_TRUE(linesMatch(run.output, {GetParam().expected}));
  EXPECT_TRUE(server.requests().empty());
}

// Arguments are counted from 1, so the second point of a line is argument 3. The message gives
// null and undefined as they are, other primitives by their type, and objects by a name such as
// Object or Array. Inheriting from Vector.prototype is not enough to pass as a Vector.
INSTANTIATE_TEST_SUITE_P(
    GraphicsObject, NonVectorPoints,
    ::testing::Values(
        PointCase{"PlainObject",
                  "graphics.circle(1, {x: 1, y: 2}, later, later, later, later, later)",
                  "TypeError: graphics.circle: expected a Vector for argument 2, got Object"},
        PointCase{"Null", "graphics.circle(1, null, later, later, later, later, later)",
                  "TypeError: graphics.circle: expected a Vector for argument 2, got null"},
        PointCase{"Undefined",
                  "graphics.rectangle(1, undefined, later, later, later, later, later, later, "
                  "later)",
                  "TypeError: graphics.rectangle: expected a Vector for argument 2, got undefined"},
        PointCase{"Number", "graphics.circle(1, 5, later, later, later, later, later)",
                  "TypeError: graphics.circle: expected a Vector for argument 2, got number"},
        PointCase{"InheritsFromVectorPrototype",
                  "graphics.rectangle(1, Object.create(Vector.prototype), later, later, later, "
                  "later, later, later, later)",
                  "TypeError: graphics.rectangle: expected a Vector for argument 2, got Object"},
        PointCase{"SecondPointOfLine", "graphics.line(1, v, 'p', later, later, later, later)",
                  "TypeError: graphics.line: expected a Vector for argument 3, got string"},
        PointCase{"FirstPointOfLine", "graphics.line(1, [], v, later, later, later, later)",
                  "TypeError: graphics.line: expected a Vector for argument 2, got Array"}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return info.param.name; });

TEST(GraphicsLinkFailures, FailedConnectIsAScriptErrorAndLeavesDrawingOff) {
  TestServer server;
  ClosedPort closed;
  ClientRun run = runGraphicsScript(server,
                                    "try { graphics.connect('127.0.0.1', CLOSED); }\n"
                                    "catch (e) { print(e.name + ': ' + e.message); }\n"
                                    "print(graphics.circle());\n"
                                    "print(robot.dead);\n"
                                    "graphics.connect('127.0.0.1', CLOSED);\n"
                                    "print('not reached');\n",
                                    "var CLOSED = " + std::to_string(closed.port()) + ";\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, {"Error: Unable to connect", "0", "false",
                                      "gfx.js:5: Error: Unable to connect"}));
}

// The first connect succeeds and the second reaches a server that answers the handshake with 0.
// The connect throws, but drawing stays on, so the next remove is really sent.
TEST(GraphicsLinkFailures, ConnectedStaysTrueAfterARejectedConnect) {
  TestServer first;
  TestServer rejecting;
  rejecting.setHandshakeReply(0);
  ClientRun run = runGraphicsScript(
      first,
      kConnect +
          "try { graphics.connect('127.0.0.1', REJECTING); } catch (e) { print(e.message); }\n"
          "print(graphics.remove(6));\n"
          "quit();\n",
      "var REJECTING = " + std::to_string(rejecting.port()) + ";\n");
  EXPECT_TRUE(linesMatch(run.output, {"Unexpected server response", "0"}));
  // The link was moved off the first server when the second connect began, so nothing may arrive
  // here.
  EXPECT_TRUE(first.requests().empty());
  // The link keeps the rejected socket, and drawing goes on over it.
  std::vector<TestRequest> requests = rejecting.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].values, (TestValues{6}));
}

// Differs from the rejected connect in that no socket is open afterwards. The remove still tries
// to send, because drawing stays on, and fails with an error the script can catch.
TEST(GraphicsLinkFailures, ConnectedStaysTrueAfterARefusedConnect) {
  TestServer server;
  ClosedPort closed;
  ClientRun run = runGraphicsScript(
      server,
      kConnect +
          "try { graphics.connect('127.0.0.1', CLOSED); } catch (e) { print(e.message); }\n"
          "try { graphics.remove(6); } catch (e) { print(e.name + ': ' + e.message); }\n"
          "quit();\n",
      "var CLOSED = " + std::to_string(closed.port()) + ";\n");
  // A remove that returned 0 unsent would mean the flag had been cleared.
  EXPECT_TRUE(
      linesMatch(run.output, {"Unable to connect", "Error: Error sending message to server"}));
  // The client must not fall back to the earlier connection, which had been working.
  EXPECT_TRUE(server.requests().empty());
}

// A server reply that breaks the exchange, and the error message the script must see for it.
struct ExchangeFailureCase {
  std::string name;
  TestReply reply;
  std::string message;
};

void PrintTo(const ExchangeFailureCase& row, std::ostream* os) {
  *os << row.name;
}

class ExchangeFailures : public ::testing::TestWithParam<ExchangeFailureCase> {};

TEST_P(ExchangeFailures, BecomeScriptErrorsAndSetNoFlag) {
  // A named copy, so that the handler can capture it by value and give the same reply to every
  // request.
  TestReply reply = GetParam().reply;
  TestServer server([reply](const TestRequest&) { return reply; });
  ClientRun run = runGraphicsScript(
      server, kConnect +
                  "try { graphics.remove(1); } catch (e) { print(e.name + ': ' + e.message); }\n"
                  "print(robot.dead);\n"
                  "setTimeout(function () { print('loop runs'); graphics.remove(2); }, 0);\n"
                  "setTimeout(function () { quit(); }, 50);\n");
  EXPECT_EQ(run.status, 0);
  // The last entry is a pattern that leaves the message open, as the second failure need not have
  // the same text as the first.
  EXPECT_TRUE(linesMatch(run.output, {"Error: " + GetParam().message, "false", "loop runs",
                                      "~gfx\\.js:4: Error: .*"}));
}

// Eight zero bytes make two complete empty responses, each with a length of 0. The client sent one
// request, so the extra four bytes are an error and not an answer to keep for the next call.
INSTANTIATE_TEST_SUITE_P(
    GraphicsLinkFailures, ExchangeFailures,
    ::testing::Values(ExchangeFailureCase{"ServerCloses", TestReply::close(),
                                          "Error receiving response from server"},
                      ExchangeFailureCase{"TwoFramesAtOnce",
                                          TestReply::raw({0, 0, 0, 0, 0, 0, 0, 0}),
                                          "Unexpected server response"}),
    [](const ::testing::TestParamInfo<ExchangeFailureCase>& info) { return info.param.name; });

}  // namespace

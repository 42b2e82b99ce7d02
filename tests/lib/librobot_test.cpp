// The helpers of the shipped librobot.js, run through the real client: vector
// and angle arithmetic, intercept aiming, the sighting tracker, the error
// reporting repeating timer, and connectToArena's choice of host and ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/frame_codec.h"
#include "support/client_run.h"

namespace {

// Empty because a row carries its own files and expected output. Each table below is fed to the
// single Output test by its own INSTANTIATE line, so a new group of cases needs a table and that
// line, not another test body.
class LibraryCases : public ::testing::TestWithParam<ClientCase> {};

TEST_P(LibraryCases, Output) {
  expectClientCase(GetParam());
}

// A row whose script prints results and quits; the shipped library is loaded.
ClientCase script(std::string name, std::string source, std::vector<std::string> expected) {
  // quit() goes on a line of its own, so a source that ends in a // comment cannot swallow it.
  return {std::move(name), {{"s.js", std::move(source) + "\nquit();"}}, {}, std::move(expected), 0,
          std::nullopt};
}

// Prints a Vector (or null) with 3 decimals.
const char* kShow =
    "function show(v) { print(v === null ? 'null' : v.x.toFixed(3) + ',' + v.y.toFixed(3)); }\n";

std::string withShow(const std::string& body) {
  return kShow + body;
}

// Results are compared as printed text, so toFixed hides rounding noise. Plain {x, y} objects are
// accepted as input, but results must be Vector instances. angleTo answers from 0 up to 2 pi, not
// from -pi to pi: from (10, 10), the point (10, 0) gives 4.7124, which is 3 pi / 2, and (0, 0)
// gives 3.9270, which is 5 pi / 4.
const ClientCase kVectorCases[] = {
    script("AddSubtractScale",
           withShow("var a = lib.vec(1, 2), b = new Vector(4, -6);"
                    "show(lib.add(a, b)); show(lib.subtract(a, b)); show(lib.scale(b, -0.5));"),
           {"5.000,-4.000", "-3.000,8.000", "-2.000,3.000"}),
    script("ResultsAreNewVectors",
           "var a = lib.vec(1, 2); var s = lib.add(a, {x: 0, y: 0});"
           "print(s instanceof Vector); print(s !== a); print(lib.scale({x: 1, y: 1}, 2) "
           "instanceof Vector);",
           {"true", "true", "true"}),
    script("LengthAndDistance",
           "print(lib.length({x: 3, y: -4})); print(lib.distance(lib.vec(1, 1), lib.vec(4, 5)));"
           "print(lib.length(lib.vec(0, 0)));",
           {"5", "5", "0"}),
    script("AngleToEveryQuadrant",
           "var o = lib.vec(10, 10); var pts = [[20, 10], [10, 20], [0, 10], [10, 0], [0, 0]];"
           "print(pts.map(function (p) { return lib.angleTo(o, lib.vec(p[0], p[1])).toFixed(4); "
           "}).join(' '));",
           {"0.0000 1.5708 3.1416 4.7124 3.9270"}),
    script("FromAngleRoundTrip",
           withShow("show(lib.fromAngle(Math.PI / 2, 10)); var o = lib.vec(5, 5);"
                    "var p = lib.add(o, lib.fromAngle(2.5, 30)); print(lib.angleTo(o, "
                    "p).toFixed(6)); print(lib.distance(o, p).toFixed(6));"),
           {"0.000,10.000", "2.500000", "30.000000"}),
};
INSTANTIATE_TEST_SUITE_P(Vectors, LibraryCases, ::testing::ValuesIn(kVectorCases), clientCaseName);

// Normalising keeps 0 and leaves out 2 pi: -7.5 + 4 pi is 5.0664, and 2 pi itself becomes 0. The
// input -1e-17 has its own check because adding 2 pi to it rounds to exactly 2 pi. Turns lie above
// -pi and up to pi inclusive: 0.1 to 6.2 is 6.1 - 2 pi = -0.1832, and a half turn stays +3.1416.
// The sweep compares normalised angles and also accepts a difference of 2 pi, since two nearly
// equal angles can land on opposite sides of the wrap.
const ClientCase kAngleCases[] = {
    script("NormaliseIntoZeroToTwoPi",
           "print([0, -0.5, 7, 2 * Math.PI, -2 * Math.PI, 4 * Math.PI + 1, -1e-17, -7.5]"
           ".map(function (a) { return lib.normaliseAngle(a).toFixed(4); }).join(' '));"
           "print(lib.normaliseAngle(-1e-17) < 2 * Math.PI);",
           {"0.0000 5.7832 0.7168 0.0000 0.0000 1.0000 0.0000 5.0664", "true"}),
    script("ShortestTurnTakesTheShortWay",
           "print([[0.1, 6.2], [6.2, 0.1], [0, 1], [1, 0], [0, Math.PI], [3, 3], [-10, 10]]"
           ".map(function (p) { return lib.shortestTurn(p[0], p[1]).toFixed(4); }).join(' '));",
           {"-0.1832 0.1832 1.0000 -1.0000 3.1416 0.0000 1.1504"}),
    script("ShortestTurnStaysInHalfOpenRange",
           "var ok = true; for (var i = -50; i <= 50; i++) { var t = lib.shortestTurn(0.3, i * "
           "0.37); if (!(t > -Math.PI && t <= Math.PI)) ok = false;"
           "if (Math.abs(lib.normaliseAngle(0.3 + t) - lib.normaliseAngle(i * 0.37)) > 1e-9 && "
           "Math.abs(Math.abs(lib.normaliseAngle(0.3 + t) - lib.normaliseAngle(i * 0.37)) - 2 * "
           "Math.PI) > 1e-9) ok = false; } print(ok);",
           {"true"}),
};
INSTANTIATE_TEST_SUITE_P(Angles, LibraryCases, ::testing::ValuesIn(kAngleCases), clientCaseName);

// Checks that a munition fired at the answer and the target arrive together.
const char* kMeets =
    "function meets(from, target, vel, speed, p) { var t = lib.distance(from, p) / speed;"
    "return lib.distance(lib.add(target, lib.scale(vel, t)), p) < 1e-6; }\n";

// A missing velocity counts as standing still. For the crossing target the flight time solves 100t
// = sqrt(100^2 + (10t)^2), so t is about 1.00504 and the aim point is (100, 10.050). Equal speeds
// are a case of their own, because the squared term of that equation vanishes: head on, the gap of
// 100 closes at 200 per second, so they meet after 0.5 s at x = 50, while a target running
// straight away at the same speed is never reached and gives null.
const ClientCase kInterceptCases[] = {
    script("StillTargetIsAimedAtDirectly",
           withShow("show(lib.intercept(lib.vec(0, 0), lib.vec(30, 40), lib.vec(0, 0), 100));"
                    "show(lib.intercept(lib.vec(0, 0), lib.vec(30, 40), undefined, 100));"),
           {"30.000,40.000", "30.000,40.000"}),
    script("CrossingTargetIsLed",
           withShow(std::string(kMeets) +
                    "var from = lib.vec(0, 0), target = lib.vec(100, 0), vel = lib.vec(0, 10);"
                    "var p = lib.intercept(from, target, vel, 100); show(p);"
                    "print(meets(from, target, vel, 100, p)); print(p.y > 0);"),
           {"100.000,10.050", "true", "true"}),
    script("ApproachingTargetIsMetEarly",
           std::string(kMeets) +
               "var from = lib.vec(0, 0), target = lib.vec(300, 0), vel = lib.vec(-50, 20);"
               "var p = lib.intercept(from, target, vel, 250);"
               "print(meets(from, target, vel, 250, p)); print(p.x < 300);",
           {"true", "true"}),
    script("FasterTargetRunningAwayCannotBeCaught",
           withShow("show(lib.intercept(lib.vec(0, 0), lib.vec(100, 0), lib.vec(200, 0), 150));"),
           {"null"}),
    script("TargetAsFastAsMunition",
           withShow("show(lib.intercept(lib.vec(0, 0), lib.vec(100, 0), lib.vec(-100, 0), 100));"
                    "show(lib.intercept(lib.vec(0, 0), lib.vec(100, 0), lib.vec(100, 0), 100));"),
           {"50.000,0.000", "null"}),
};
INSTANTIATE_TEST_SUITE_P(Intercept, LibraryCases, ::testing::ValuesIn(kInterceptCases),
                         clientCaseName);

// Velocity is the move divided by the time between sightings: (3, -4) in 0.5 s is (6, -8).
// predict() takes seconds ahead, not a clock time, so 2 gives 13 + 6 * 2 = 25. With a minimum gap
// of 0.1, the sighting at 0.01 updates the position but not the reference, so the next velocity is
// 2 / 0.2 = 10, measured from time 0. With a limit of 1, a gap of exactly 1 still counts and a gap
// of 4 starts afresh at zero velocity. update() answers in the order of its input, here 9 before
// 4.
const ClientCase kTrackerCases[] = {
    script("VelocityFromTwoSightings",
           withShow("var t = new lib.Tracker(); show(t.see(7, lib.vec(10, 10), 1.0));"
                    "show(t.see(7, lib.vec(13, 6), 1.5)); show(t.velocity(7));"
                    "show(t.lastPosition(7)); show(t.predict(7, 2));"),
           {"0.000,0.000", "6.000,-8.000", "6.000,-8.000", "13.000,6.000", "25.000,-10.000"}),
    script("CloseSightingsKeepTheOlderReference",
           withShow("var t = new lib.Tracker(0.1); t.see(1, lib.vec(0, 0), 0);"
                    "show(t.see(1, lib.vec(0.5, 0), 0.01)); show(t.lastPosition(1));"
                    "show(t.see(1, lib.vec(2, 0), 0.2));"),
           {"0.000,0.000", "0.500,0.000", "10.000,0.000"}),
    script("LostTargetStartsAfresh",
           withShow("var t = new lib.Tracker(0.05, 1); t.see(1, lib.vec(0, 0), 0);"
                    "t.see(1, lib.vec(10, 0), 1); show(t.velocity(1));"
                    "show(t.see(1, lib.vec(500, 0), 5)); print(t.age(1, 5.5));"),
           {"10.000,0.000", "0.000,0.000", "0.5"}),
    script("UnknownAndForgottenTargets",
           withShow("var t = new lib.Tracker(0.05, 1); show(t.lastPosition(3)); "
                    "show(t.velocity(3)); show(t.predict(3, 1)); print(t.age(3, 0));"
                    "t.see(3, lib.vec(1, 1), 0); t.see(4, lib.vec(2, 2), 2); t.forgetOld(2.5);"
                    "show(t.lastPosition(3)); show(t.lastPosition(4));"),
           {"null", "0.000,0.000", "null", "Infinity", "null", "2.000,2.000"}),
    script(
        "TracksAreSeparatePerId",
        withShow("var t = new lib.Tracker(); t.see(1, lib.vec(0, 0), 0); t.see(2, lib.vec(0, 0), "
                 "0); t.see(1, lib.vec(1, 0), 1); t.see(2, lib.vec(0, -3), 1);"
                 "show(t.velocity(1)); show(t.velocity(2));"),
        {"1.000,0.000", "0.000,-3.000"}),
    // update() takes what robot.sensedRobots gives: objects with id,
    // position, orientation, name and owner.
    script("UpdateGivesEachSensedRobotWithItsVelocity",
           withShow("function seen(id, x, y) { return {id: id, position: lib.vec(x, y), "
                    "orientation: 1.5, name: 'n' + id, owner: 'o'}; }"
                    "var t = new lib.Tracker(); t.update([seen(4, 0, 0), seen(9, 5, 5)], 0);"
                    "var out = t.update([seen(9, 5, 2), seen(4, 3, 4)], 1);"
                    "out.forEach(function (r) { print(r.id + ' ' + r.name + ' ' + r.owner + ' ' + "
                    "r.orientation + ' ' + r.speed); show(r.position); show(r.velocity); });"
                    "print(t.update([], 2).length);"),
           {"9 n9 o 1.5 3", "5.000,2.000", "0.000,-3.000", "4 n4 o 1.5 5", "3.000,4.000",
            "3.000,4.000", "0"}),
};
INSTANTIATE_TEST_SUITE_P(Tracker, LibraryCases, ::testing::ValuesIn(kTrackerCases), clientCaseName);

// console.log and friends print one line each; lib.on checks its arguments.
const ClientCase kConsoleCases[] = {
    script("ConsoleJoinsItsArgumentsLikeAPage",
           "console.log('a', 1, new Vector(1.5, -2), {x: 1, s: 'b'}, [1, [2]], null, undefined);"
           "console.info(); console.warn('w'); console.error('e', true); console.debug(0.5);"
           "print(console.log.length);",
           {"a 1 Vector(1.5, -2) {\"x\":1,\"s\":\"b\"} [1,[2]] null undefined", "", "w", "e true",
            "0.5", "1"}),
    script("OnRefusesUnknownEventsAndNonFunctions",
           "try { lib.on('hits', print); } catch (e) { print(e.message); }"
           "try { lib.on('hit', 5); } catch (e) { print(e.name + ': ' + e.message); }"
           "var off = lib.on('hit', print); print(typeof off); off(); lib.off('hit', print);",
           {"lib.on: no event \"hits\" (there are hit, sensed, wall, destroyed)",
            "TypeError: lib.on: the handler must be a function", "function"}),
};
// The unknown event name is refused with the list of known ones, so adding an event to the library
// changes the text expected here.
INSTANTIATE_TEST_SUITE_P(Console, LibraryCases, ::testing::ValuesIn(kConsoleCases), clientCaseName);

// every() runs the callback on a repeating timer; the rows end with quit().
ClientCase timerScript(std::string name, std::string source, std::vector<std::string> expected) {
  // Unlike script(), this appends no quit(): it would run as soon as the file had loaded, before
  // the first tick. Each source has to call quit() itself from a callback.
  return {std::move(name), {{"s.js", std::move(source)}}, {}, std::move(expected), 0, std::nullopt};
}

// Expected lines that begin with ~ are patterns, hence the escaped brackets and dots; the others
// are literal text. The name in a message is the label if one is given, else the function's own
// name, else "timer". In the label and anonymous rows the second tick calls quit() and then still
// throws, and that error is expected too. In the silent stop row, print() without arguments ends
// ticks 1 to 3 with no error message, yet only one notice may appear before tick 4 prints "done".
const ClientCase kEveryCases[] = {
    timerScript("ErrorsArePrintedAndTheTimerKeepsRunning",
                "var n = 0; lib.every(5, function steer() { n++; if (n === 3) { print('third'); "
                "quit(); return; } throw new Error('bad ' + n); });",
                {"~librobot: steer failed: Error: bad 1 \\(s\\.js:1\\)",
                 "~librobot: steer failed: Error: bad 2 \\(s\\.js:1\\)", "third"}),
    timerScript("LabelAndThrownNonErrors",
                "var n = 0; lib.every(5, function () { n++; if (n === 2) quit(); throw 'plain'; }, "
                "'aim');",
                {"librobot: aim failed: plain", "librobot: aim failed: plain"}),
    timerScript(
        "AnonymousCallbackIsCalledTimer",
        "var n = 0; lib.every(5, () => { if (++n === 2) quit(); null.x; });",
        {"~librobot: timer failed: TypeError: .*", "~librobot: timer failed: TypeError: .*"}),
    timerScript(
        "SilentStopIsNoticedOnce",
        "var n = 0; lib.every(5, function sense() { n++; if (n === 4) { print('done'); quit(); "
        "return; } print(); });",
        {"librobot: sense stopped without an error message (a function called with the "
         "wrong number of arguments?)",
         "done"}),
    timerScript("ReturnsTheTimerId",
                "var id = lib.every(5, function () {}); print(typeof id); clearInterval(id);"
                "setTimeout(function () { print('cleared'); quit(); }, 30);",
                {"number", "cleared"}),
};
INSTANTIATE_TEST_SUITE_P(Every, LibraryCases, ::testing::ValuesIn(kEveryCases), clientCaseName);

// ---- connectToArena -------------------------------------------------------

// Listens on an ephemeral 127.0.0.1 port, accepts one link, reads its
// handshake and accepts it; keeps the connection open until destroyed.
class HandshakeListener {
 public:
  // The socket is already listening when the constructor returns, so a client that connects before
  // serve() reaches accept() waits in the queue instead of being refused.
  HandshakeListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
    // getsockname() below finds out which one it chose.
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0) {
      throw std::runtime_error("listen failed");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses fd_ from its first line.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. On Linux, shutdown() wakes a thread still blocked in accept(), which
  // happens when no client ever came; without it join() would wait forever. The descriptors are
  // closed only after the join, so serve() cannot be left using a number that has been handed out
  // again, and peer_ is read once nothing else writes it.
  ~HandshakeListener() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    if (peer_ >= 0) close(peer_);
  }
  int port() const { return port_; }
  // The handshake taken, once the client has gone.
  std::string client() const { return client_; }

 private:
  // Runs on thread_. Each early return leaves client_ empty, so a test that expects a name fails
  // on the comparison instead of hanging.
  void serve() {
    peer_ = accept(fd_, nullptr, nullptr);
    if (peer_ < 0) return;
    // Limits each read to ten seconds, in the handshake loop and in the holding loop alike. A
    // client that goes quiet without closing therefore cannot block the destructor's join() for
    // good.
    timeval limit{10, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    HandshakeReader reader;
    uint8_t byte;
    // One byte at a time, so that nothing sent after the handshake is taken off the socket here.
    // It also means the count in used needs no handling.
    while (reader.status() == HandshakeReader::Status::kNeedMore && read(peer_, &byte, 1) == 1) {
      size_t used = 0;
      reader.feed(&byte, 1, &used);
    }
    if (reader.status() != HandshakeReader::Status::kComplete) return;
    // Stored before the accept byte is sent, so a client that sees its link accepted has already
    // been recorded. The kind is written as a number, giving text such as "Controller/4" or
    // "Graphics/1".
    client_ = reader.handshake().clientName + "/" + std::to_string(reader.handshake().clientKind);
    uint8_t accepted = kHandshakeAccepted;
    if (write(peer_, &accepted, 1) != 1) return;
    // Hold the link until the client closes it.
    while (read(peer_, &byte, 1) == 1) {
    }
  }

  int fd_ = -1;
  // Stays negative when no client connected, which tells the destructor there is no link to close.
  int peer_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string client_;
};

// A port with nothing listening on it: bound once, then released.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel chooses a free one. There is no listen() call, so the
  // socket never accepts a link even while it is open.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // From here the number is free again, and connecting to it is refused as long as no other
  // program picks it up. Two calls in a row may return the same number, so callers must not count
  // on the ports being different.
  close(fd);
  return ntohs(addr.sin_port);
}

// Builds the script that sets the globals connectToArena() takes its host and ports from; the
// tests list it ahead of s.js so that they exist before the call. For example, ports 4000 and 4001
// give "var ARENA_ROBOT_PORT = 4000; var ARENA_GRAPHICS_PORT = 4001;" after the host. The host is
// pasted between single quotes, so it must not contain one.
std::string prelude(const std::string& host, int robotPort, int graphicsPort) {
  return "var ARENA_HOST = '" + host + "'; var ARENA_ROBOT_PORT = " + std::to_string(robotPort) +
         "; var ARENA_GRAPHICS_PORT = " + std::to_string(graphicsPort) + ";\n";
}

TEST(ConnectToArena, UsesThePreludesHostAndPorts) {
  // Declared outside the block because the listeners, and the strings they hold, are gone when it
  // ends.
  std::string robotSide, graphicsSide;
  ClientRun run;
  {
    // Both listeners have to live until runClient() returns, as the client connects to them during
    // the run.
    HandshakeListener robotServer, graphicsServer;
    run =
        runClient({"prelude.js", "s.js"},
                  {{"prelude.js", prelude("127.0.0.1", robotServer.port(), graphicsServer.port())},
                   {"s.js",
                    "var c = connectToArena(); print(c.host + ' ' + (c.robotPort > 0) + ' ' + "
                    "(c.graphicsPort > 0) + ' ' + c.graphics); quit();"}});
    // Read only after the run, when the handshakes have been taken.
    robotSide = robotServer.client();
    graphicsSide = graphicsServer.client();
  }
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(linesMatch(run.output, {"127.0.0.1 true true true"}));
  // Tells the two links apart: had the ports been swapped, the script would still print three
  // times true, but these names would trade places.
  EXPECT_EQ(robotSide, "Controller/4");
  EXPECT_EQ(graphicsSide, "Graphics/1");
}

TEST(ConnectToArena, GoesOnWithoutGraphics) {
  ClientRun run;
  std::string robotSide;
  {
    HandshakeListener robotServer;
    // The robot port answers and the graphics port does not, so only the optional half of the
    // connection fails.
    run = runClient({"prelude.js", "s.js"},
                    {{"prelude.js", prelude("127.0.0.1", robotServer.port(), closedPort())},
                     {"s.js",
                      "var c = connectToArena(); print(c.graphics);"
                      "print(graphics.circle(1, new Vector(1, 1), 5, 1, 255, 0, 0)); quit();"}});
    robotSide = robotServer.client();
  }
  // The order follows the script: the warning comes out during connectToArena(), then c.graphics
  // prints false, then the circle call returns 0 instead of throwing, so a script that draws can
  // run on unchanged.
  EXPECT_TRUE(linesMatch(
      run.output, {"librobot: no graphics link, drawing is off: Unable to connect", "false", "0"}));
  EXPECT_EQ(robotSide, "Controller/4");
}

TEST(ConnectToArena, RobotLinkFailureIsThrown) {
  // The script catches the error itself, which shows that a failed robot link is an ordinary
  // exception, unlike the missing graphics link above that only prints a warning.
  ClientRun run = runClient(
      {"prelude.js", "s.js"},
      {{"prelude.js", prelude("127.0.0.1", closedPort(), closedPort())},
       {"s.js", "try { connectToArena(); } catch (e) { print('caught ' + e.message); } quit();"}});
  // The ports are matched as \d+ because the kernel picks different ones on each run.
  EXPECT_TRUE(
      linesMatch(run.output, {"~caught connectToArena: cannot connect the robot link to "
                              "127\\.0\\.0\\.1:\\d+ \\(Unable to connect\\): nothing answers on "
                              "127\\.0\\.0\\.1 ports \\d+ and \\d+: is the arena running\\? .*"}));
}

// The library's messages point at the player's own line: the connect
// failure, the wrong port (the graphics port answers), and a robot used
// before connecting, which the link-failure rule marked dead.
TEST(ConnectToArena, FailureNamesTheCallersLineHostAndPort) {
  ClientRun run = runClient({"prelude.js", "s.js"},
                            {{"prelude.js", prelude("127.0.0.1", closedPort(), closedPort())},
                             {"s.js", "// a comment\nconnectToArena();\n"}});
  EXPECT_TRUE(
      linesMatch(run.output, {"~s\\.js:2: Error: connectToArena: cannot connect the robot link to "
                              "127\\.0\\.0\\.1:\\d+ \\(Unable to connect\\): nothing answers .*"}));
}

TEST(ConnectToArena, WrongRobotPortIsToldFromAStoppedArena) {
  ClientRun run;
  {
    // Only the graphics port listens. That one difference from the test before must turn the
    // advice from "nothing answers" into the question about a wrong port.
    HandshakeListener graphicsServer;
    run = runClient({"prelude.js", "s.js"},
                    {{"prelude.js", prelude("127.0.0.1", closedPort(), graphicsServer.port())},
                     {"s.js", "connectToArena();\n"}});
  }
  EXPECT_TRUE(linesMatch(run.output, {"~s\\.js:1: Error: connectToArena: cannot connect the robot "
                                      "link to 127\\.0\\.0\\.1:\\d+ .*: the arena's graphics port "
                                      "\\d+ answers, so an arena runs there but not on robot port "
                                      "\\d+: is the port wrong\\?"}));
}

TEST(ConnectToArena, RobotUsedBeforeConnectingIsNamedAndRefused) {
  ClientRun run;
  {
    // The robot port does answer here, so the refusal can only come from the dead mark and not
    // from an unreachable arena.
    HandshakeListener robotServer;
    run = runClient({"prelude.js", "s.js"},
                    {{"prelude.js", prelude("127.0.0.1", robotServer.port(), closedPort())},
                     {"s.js",
                      "var p = robot.position;\nvar q = robot.position;\nprint(robot.dead);\n"
                      "connectToArena();\nprint('not reached');\n"}});
  }
  EXPECT_TRUE(linesMatch(
      run.output,
      {"true",
       "~s\\.js:4: librobot: robot\\.position \\(s\\.js:1\\) was used before connecting to the "
       "arena; it could not reach the arena, so the robot is marked dead for the rest of the "
       "run: connect before using robot",
       "~s\\.js:4: Error: connectToArena: the robot is already marked dead \\(see the warning "
       "above\\) .*"}));
}

// Once connected, the robot object has its own members again, with their
// shapes (arity, names) as the client defines them.
TEST(ConnectToArena, RobotMembersAreTheClientsOwnAfterConnecting) {
  ClientRun run;
  {
    HandshakeListener robotServer;
    // Looking at a member is not using it: the script reads the functions' lengths and fetches the
    // health getter without running it, so the robot is not marked dead and connecting works.
    // Afterwards connect and the getter must be different objects from the saved ones, while the
    // argument counts 2 and 4 stay the same on both sides.
    run = runClient({"prelude.js", "s.js"},
                    {{"prelude.js", prelude("127.0.0.1", robotServer.port(), closedPort())},
                     {"s.js",
                      "var before = robot.connect, getter = Object.getOwnPropertyDescriptor(robot, "
                      "'health').get;"
                      "print(robot.connect.length + ' ' + robot.purchaseWeapon.length + ' ' + "
                      "robot.connect.name);"
                      "connectToArena();"
                      "print((robot.connect !== before) + ' ' + "
                      "(Object.getOwnPropertyDescriptor(robot, 'health').get !== getter));"
                      "print(robot.connect.length + ' ' + robot.purchaseWeapon.length); quit();"}});
  }
  // The graphics warning falls between the two groups of results because the graphics port is
  // closed, and connectToArena() runs between the prints.
  EXPECT_TRUE(linesMatch(run.output, {"2 4 connect",
                                      "librobot: no graphics link, drawing is off: "
                                      "Unable to connect",
                                      "true true", "2 4"}));
}

}  // namespace

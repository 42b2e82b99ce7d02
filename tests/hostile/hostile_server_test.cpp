// The real client against a hostile server: every robot and graphics command
// is answered with a malformed reply of one kind (wrong tags, short bodies,
// huge string lengths, huge and negative counts, trailing frames, a close in
// the middle of a frame, a length that promises 4 GiB and then stops, junk
// and huge error texts, random bytes). Whatever arrives, the client runs its
// script to the end with the failures it defines (script Errors, the
// link-failure rule), exits with status 0, and its peak memory stays within a
// small bound of the largest reply it was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "link/frame_codec.h"
#include "robot/robot_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

// How a native meets a failed exchange.
enum class Handling {
  kScriptError,  // the failure's text reaches the script as an Error
  kRule,         // the link-failure rule: a neutral result, robot.dead turns true
  kGraphics,     // a graphics command: any payload is fine, a failed link an Error
};

struct Operation {
  const char* name;
  const char* call;  // a JavaScript expression
  Handling handling;
  const char* neutral;  // what the rule gives, as the script prints it
};

// Every native that makes an exchange.
const Operation kOperations[] = {
    {"createRobot", "robot.createRobot('n', 'o', 1, 2, 3)", Handling::kScriptError, ""},
    {"removeRobot", "robot.removeRobot()", Handling::kScriptError, ""},
    {"purchaseEngine", "robot.purchaseEngine(1, 2)", Handling::kScriptError, ""},
    {"purchaseSensor", "robot.purchaseSensor(1, 2, 3)", Handling::kScriptError, ""},
    {"purchaseBattery", "robot.purchaseBattery(1)", Handling::kScriptError, ""},
    {"purchaseTurret", "robot.purchaseTurret(1, 2)", Handling::kScriptError, ""},
    {"purchaseWeapon", "robot.purchaseWeapon(1, 2, 3, 4)", Handling::kScriptError, ""},
    {"purchaseSolarPanel", "robot.purchaseSolarPanel(1)", Handling::kScriptError, ""},
    {"enterSimulation", "robot.enterSimulation()", Handling::kScriptError, ""},
    {"money", "robot.money", Handling::kScriptError, ""},
    {"taunt", "robot.taunt('x')", Handling::kRule, "0"},
    {"fireWeapon", "robot.fireWeapon()", Handling::kRule, "0"},
    {"fieldSize", "robot.fieldSize", Handling::kRule, "10,10"},
    {"position", "robot.position", Handling::kRule, "0,0"},
    {"kills", "robot.kills", Handling::kRule, "0"},
    {"health", "robot.health", Handling::kRule, "0"},
    {"energy", "robot.energy", Handling::kRule, "0"},
    {"orientation", "robot.orientation", Handling::kRule, "0"},
    {"sensor", "robot.sensor", Handling::kRule, "0"},
    {"turret", "robot.turret", Handling::kRule, "0"},
    {"weaponCharge", "robot.weaponCharge", Handling::kRule, "0"},
    {"setSensor", "(robot.sensor = 1, 'set')", Handling::kRule, "set"},
    {"setTurret", "(robot.turret = 2, 'set')", Handling::kRule, "set"},
    {"setOrientation", "(robot.orientation = 3, 'set')", Handling::kRule, "set"},
    {"setThrottle", "(robot.throttle = 50, 'set')", Handling::kRule, "set"},
    {"killer", "robot.killer", Handling::kRule, "null"},
    {"sensedRobots", "robot.sensedRobots", Handling::kRule, "0"},
    {"sensedMunitions", "robot.sensedMunitions", Handling::kRule, "0"},
    {"circle", "graphics.circle(1, new Vector(1, 2), 3, 1, 255, 0, 0)", Handling::kGraphics, ""},
    {"line", "graphics.line(2, new Vector(1, 2), new Vector(3, 4), 1, 0, 255, 0)",
     Handling::kGraphics, ""},
    {"rectangle", "graphics.rectangle(3, new Vector(1, 2), 5, 6, 0.5, 1, 0, 0, 255)",
     Handling::kGraphics, ""},
    {"remove", "graphics.remove(1)", Handling::kGraphics, ""},
};

// Each operation on a fresh connection (a fault may have closed the last one),
// its outcome printed on one line; long texts are shortened to their start
// and length.
std::string hostileScript() {
  std::string script =
      "function show(v) {\n"
      "  if (v === null || v === undefined) return String(v);\n"
      "  if (Array.isArray(v)) return String(v.length);\n"
      "  if (v instanceof Vector) return v.x + ',' + v.y;\n"
      "  if (typeof v === 'object') return 'object';\n"
      "  return String(v);\n"
      "}\n"
      "function shorten(m) {\n"
      "  m = String(m);\n"
      "  return m.length > 60 ? m.slice(0, 8) + '...(' + m.length + ')' : m;\n"
      "}\n"
      "function attempt(name, graphicsLink, f) {\n"
      "  if (graphicsLink) graphics.connect('127.0.0.1', PORT);\n"
      "  else robot.connect('127.0.0.1', PORT);\n"
      "  try { print(name + ' ok ' + show(f())); }\n"
      "  catch (e) { print(name + ' error ' + shorten(e.message)); }\n"
      "}\n";
  for (const Operation& op : kOperations) {
    script += std::string("attempt('") + op.name + "', " +
              (op.handling == Handling::kGraphics ? "true" : "false") + ", function() { return " +
              op.call + "; });\n";
  }
  script += "print('dead ' + robot.dead);\nquit();\n";
  return script;
}

enum class Fault {
  kNone,
  kWrongTag,
  kShortBody,
  kHugeStringLength,
  kHugeCount,
  kNegativeCount,
  kTrailingFrame,
  kCloseMidFrame,
  kPromiseFourGiB,
  kJunkErrorText,
  kHugeErrorText,
  kRandomBytes,
};

// Bytes sent after a length field of 0xFFFFFFFF, before the server closes.
constexpr size_t kPromisedBodyBytes = 4u << 20;
constexpr size_t kHugeErrorBytes = 1u << 20;

Bytes payloadOf(const TestReply& reply) {
  return Bytes(reply.sends.at(0).begin() + kResponseHeaderSize, reply.sends.at(0).end());
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The hostile server: one kind of fault for every command, on every link.
class HostileServer {
 public:
  explicit HostileServer(Fault fault) : fault_(fault) {
    server_.setHandler([this](const TestRequest& request) { return answer(request); });
  }
  TestServer& server() { return server_; }
  size_t largestReply() const { return largestReply_; }

 private:
  TestReply answer(const TestRequest& request) {
    bool graphics = server_.connections().at(request.connection).clientKind == 1;
    TestReply reply = build(request, graphics);
    size_t bytes = 0;
    for (const Bytes& send : reply.sends) bytes += send.size();
    size_t seen = largestReply_.load();
    while (bytes > seen && !largestReply_.compare_exchange_weak(seen, bytes)) {
    }
    return reply;
  }

  TestReply build(const TestRequest& request, bool graphics) {
    Bytes good = graphics ? Bytes() : payloadOf(successReply(request));
    Message_t m;
    switch (fault_) {
      case Fault::kNone:
        return TestReply::payload(good);
      case Fault::kWrongTag:
        m.appendInt(7);
        return TestReply::values(m);
      case Fault::kShortBody:
        good.resize(good.size() / 2);
        return TestReply::payload(good);
      case Fault::kHugeStringLength: {
        Bytes bytes = {Message_t::kStringTag, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};
        return TestReply::payload(bytes);
      }
      case Fault::kHugeCount:
        m.appendString("");
        m.appendInt(0x7FFFFFFF);
        m.appendDouble(1.0);
        return TestReply::values(m);
      case Fault::kNegativeCount:
        m.appendString("");
        m.appendInt(-5);
        return TestReply::values(m);
      case Fault::kTrailingFrame: {
        Bytes frame = buildResponseFrame(good);
        return TestReply::raw(concat(frame, frame));
      }
      case Fault::kCloseMidFrame: {
        Bytes bytes = {100, 0, 0, 0};
        bytes.resize(bytes.size() + 10, 'x');
        return TestReply::raw(bytes).thenClose();
      }
      case Fault::kPromiseFourGiB: {
        Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF};
        bytes.resize(bytes.size() + kPromisedBodyBytes, 'x');
        return TestReply::raw(bytes).thenClose();
      }
      case Fault::kJunkErrorText:
        return TestReply::error(std::string("\0\xff\xfe junk \x01\x80", 12));
      case Fault::kHugeErrorText:
        return TestReply::error(std::string(kHugeErrorBytes, 'E'));
      case Fault::kRandomBytes: {
        std::lock_guard<std::mutex> hold(randomLock_);
        Bytes bytes(random_() % 48);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
        return TestReply::payload(bytes);
      }
    }
    return TestReply::close();
  }

  Fault fault_;
  std::atomic<size_t> largestReply_{0};
  std::mutex randomLock_;
  std::mt19937 random_{9};
  TestServer server_;  // last: its thread calls answer() until it is gone
};

struct FaultCase {
  std::string name;
  Fault fault;
  // The text every exchange fails with; empty when the outcome depends on
  // what each command reads.
  std::string failure;
  bool graphicsFail = false;  // the graphics link fails too (a transport fault)
};

void PrintTo(const FaultCase& row, std::ostream* os) {
  *os << row.name;
}

const std::set<std::string> kFailureTexts = {
    "Reached end of message",
    "Unexpected end of message",
    "The next value in the message is not an integer",
    "The next value in the message is not a double",
    "The next value in the message is not a string",
    "Unexpected server response",
    "Error receiving response from server",
};

// The lines a run prints when every exchange fails with `failure`.
std::vector<std::string> expectedLines(const FaultCase& row) {
  std::vector<std::string> lines;
  for (const Operation& op : kOperations) {
    std::string name = op.name;
    switch (op.handling) {
      case Handling::kScriptError:
        lines.push_back(name + " error " + row.failure);
        break;
      case Handling::kRule:
        lines.push_back(name + " ok " + op.neutral);
        break;
      case Handling::kGraphics:
        lines.push_back(name + (row.graphicsFail ? " error " + row.failure : " ok 0"));
        break;
    }
  }
  lines.push_back("dead true");
  return lines;
}

struct Measured {
  ClientRun run;
  size_t largestReply = 0;
};

Measured runAgainst(Fault fault) {
  HostileServer hostile(fault);
  ClientOptions options;
  options.timeout = std::chrono::seconds(60);
  Measured result;
  result.run =
      runClient({"port.js", "s.js"},
                {{"port.js", hostile.server().prelude()}, {"s.js", hostileScript()}}, options);
  result.largestReply = hostile.largestReply();
  return result;
}

// The peak of a run against a well-behaved server, measured once.
long baselinePeakKb() {
  static long peak = [] {
    Measured good = runAgainst(Fault::kNone);
    EXPECT_EQ(good.run.status, 0) << good.run.output;
    return good.run.peakRssKb;
  }();
  return peak;
}

class HostileServerTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in the sanitizer's quarantine and would count as
    // live memory; keep it small so the bound measures the client.
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string merged = std::string(options ? options : "") + ":quarantine_size_mb=8";
    setenv("ASAN_OPTIONS", merged.c_str(), 1);
#endif
  }
};

TEST_P(HostileServerTest, RunEndsAsWrittenWithBoundedMemory) {
  const FaultCase& row = GetParam();
  long baseline = baselinePeakKb();
  Measured hostile = runAgainst(row.fault);
  const ClientRun& run = hostile.run;
  ASSERT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;

  if (!row.failure.empty()) {
    EXPECT_TRUE(linesMatch(run.output, expectedLines(row)));
  } else {
    // Each command on its line, in order; the texts are the link's own.
    std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), std::size(kOperations) + 1) << run.output;
    for (size_t i = 0; i < std::size(kOperations); ++i) {
      const std::string name = kOperations[i].name;
      ASSERT_EQ(lines[i].rfind(name + " ", 0), 0u) << lines[i];
      std::string outcome = lines[i].substr(name.size() + 1);
      if (outcome.rfind("error ", 0) == 0 && row.fault != Fault::kRandomBytes &&
          row.fault != Fault::kJunkErrorText) {
        EXPECT_EQ(kFailureTexts.count(outcome.substr(6)), 1u) << lines[i];
      } else if (row.fault != Fault::kRandomBytes && row.fault != Fault::kJunkErrorText) {
        EXPECT_EQ(outcome.rfind("ok ", 0), 0u) << lines[i];
      }
    }
    if (row.fault != Fault::kRandomBytes) {
      EXPECT_EQ(lines.back(), "dead true");
    }
    if (row.fault == Fault::kHugeCount || row.fault == Fault::kNegativeCount) {
      EXPECT_NE(run.output.find("sensedRobots ok 0\n"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("sensedMunitions ok 0\n"), std::string::npos) << run.output;
    }
  }

  // A few copies of the largest reply (the growing receive buffer, the
  // message, a script string) and some slack for the engine's own heap.
  long boundKb = baseline + static_cast<long>(4 * hostile.largestReply / 1024) + 48 * 1024;
  EXPECT_LE(run.peakRssKb, boundKb)
      << "baseline " << baseline << " kB, largest reply " << hostile.largestReply << " bytes";
  RecordProperty("peak_rss_kb", static_cast<int>(run.peakRssKb));
  RecordProperty("baseline_rss_kb", static_cast<int>(baseline));
}

const FaultCase kFaults[] = {
    {"WrongTag", Fault::kWrongTag, "The next value in the message is not a string"},
    {"ShortBody", Fault::kShortBody, ""},
    {"HugeStringLength", Fault::kHugeStringLength, "Unexpected end of message"},
    {"HugeCount", Fault::kHugeCount, ""},
    {"NegativeCount", Fault::kNegativeCount, ""},
    {"TrailingFrame", Fault::kTrailingFrame, "Unexpected server response", true},
    {"CloseMidFrame", Fault::kCloseMidFrame, "Error receiving response from server", true},
    {"PromiseFourGiB", Fault::kPromiseFourGiB, "Error receiving response from server", true},
    {"JunkErrorText", Fault::kJunkErrorText, ""},
    {"HugeErrorText", Fault::kHugeErrorText, "EEEEEEEE...(1048576)"},
    {"RandomBytes", Fault::kRandomBytes, ""},
};

INSTANTIATE_TEST_SUITE_P(Client, HostileServerTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return info.param.name;
                         });

}  // namespace

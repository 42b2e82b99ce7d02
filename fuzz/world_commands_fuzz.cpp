// Fuzz target: wire-level commands into a World through the server's
// command dispatch, any code with any values, between ticks, on robot and
// graphics links that open and close. The input is a small program (see the
// op codes below). For one input in four two worlds run it side by side and
// must answer byte for byte alike (a seed and a command sequence fix the
// match); every robot reply must decode to the layout of its command's row
// (link/command_table.h) and nothing more, and the state must stay sane:
// robots on the field and with finite numbers, munitions finite, boards
// within their cap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena/server/command_dispatch.h"
#include "arena/world/world.h"
#include "link/command_table.h"
#include "link/protocol.h"
#include "support/fuzz_input.h"

namespace {

// Small inputs keep the target fast enough to go deep: few robots on a small
// field for a few seconds of match, so most of the time goes into the rules
// rather than into repeating ticks.
constexpr size_t kMaxOps = 48;
constexpr int64_t kMaxTicks = 48;
constexpr size_t kMaxRobotLinks = 6;
constexpr size_t kMaxGraphicsLinks = 2;
constexpr double kSlack = 1e-6;

// Every value of the layout must be there, of its kind. The reads that
// cannot fail quietly keep the cost of a reply to its bytes: no throw, and
// strings into one reused buffer.
void readLayout(Message_t& m, const char* layout) {
  static std::string text;
  for (const char* p = layout; *p; ++p) {
    int32_t integer = 0;
    double number = 0.0;
    switch (*p) {
      case 'i':
        FUZZ_CHECK(m.tryReadInt(integer));
        break;
      case 'd':
        FUZZ_CHECK(m.tryReadDouble(number));
        break;
      case 's':
        FUZZ_CHECK(m.tryReadString(text));
        break;
      case 'R':
      case 'M': {
        FUZZ_CHECK(m.tryReadInt(integer));
        FUZZ_CHECK(integer >= 0);
        for (int32_t i = 0; i < integer; ++i) {
          readLayout(m, *p == 'R' ? kSensedRobotLayout : kSensedMunitionLayout);
        }
        break;
      }
    }
  }
}

void checkRobotReply(int32_t code, Message_t& reply) {
  const CommandRow* row = findCommand(CommandLink::Robot, code);
  if (row && !row->errorText) {
    readLayout(reply, row->reply);
  } else {
    static std::string error;
    FUZZ_CHECK(reply.tryReadString(error));
    if (!row) FUZZ_CHECK(error == "Unknown command " + std::to_string(code));
    if (row && error.empty()) readLayout(reply, row->reply);
  }
  FUZZ_CHECK(reply.remaining() == 0);
}

void checkState(const World& world) {
  const WorldConfig& config = world.config();
  for (const Robot& robot : world.robots()) {
    FUZZ_CHECK(robot.moneyUnits >= 0);
    FUZZ_CHECK(robot.throttle >= -100.0 && robot.throttle <= 100.0);
    if (robot.phase != RobotPhase::InSimulation) continue;
    FUZZ_CHECK(std::isfinite(robot.position.x) && std::isfinite(robot.position.y));
    FUZZ_CHECK(robot.position.x >= -kSlack && robot.position.x <= config.fieldWidth + kSlack);
    FUZZ_CHECK(robot.position.y >= -kSlack && robot.position.y <= config.fieldHeight + kSlack);
    FUZZ_CHECK(std::isfinite(robot.heading) && std::isfinite(robot.speed));
    FUZZ_CHECK(std::isfinite(robot.turretDirection) && std::isfinite(robot.sensorDirection));
    FUZZ_CHECK(robot.health > 0.0 && robot.health <= rules::kStartHealth);
    FUZZ_CHECK(robot.energy >= 0.0 && robot.energy <= robot.batteryCapacity() + kSlack);
    FUZZ_CHECK(robot.weaponCharge >= 0.0 && robot.weaponCharge <= 1.0);
  }
  for (const Munition& munition : world.munitions()) {
    FUZZ_CHECK(std::isfinite(munition.position.x) && std::isfinite(munition.position.y));
  }
  for (const auto& board : world.shapeBoards()) {
    FUZZ_CHECK(board.second.shapes().size() <= ShapeBoard::kMaxShapes);
  }
}

// What each command reads, by its row; an unknown code's request is any bytes.
const char* requestLayout(CommandLink link, int32_t code) {
  const CommandRow* row = findCommand(link, code);
  return row ? row->request : "";
}

// Up to `count` bytes of the input as a string value, fewer when the input
// ends first.
void appendText(Message_t& m, FuzzInput& input, size_t count) {
  char text[256];
  const size_t size = std::min({count, input.remaining(), sizeof text});
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(input.byte());
  m.appendString(std::string_view(text, size));
}

// One value of the kind the command reads, mostly of a plausible size.
void appendValueOf(Message_t& m, char kind, FuzzInput& input) {
  const uint8_t size = input.byte();
  switch (kind) {
    case 'i':
      m.appendInt(size < 200 ? static_cast<int32_t>(input.byte()) : input.i32());
      break;
    case 'd':
      m.appendDouble(size < 200 ? static_cast<double>(input.u16()) / 64.0 - 256.0 : input.f64());
      break;
    default:
      appendText(m, input, size % 24);
      break;
  }
}

// A request payload into `m`: the values its command reads (most of the
// time, so that commands get past their decoding), typed values chosen by
// the input, or raw bytes.
void payloadFrom(FuzzInput& input, const char* layout, Message_t& m) {
  m.clear();
  uint8_t shape = input.byte();
  if (shape >= 240) {
    m = Message_t(input.bytes(input.below(64)));
    return;
  }
  if (shape >= 128) {
    for (const char* kind = layout; *kind; ++kind) appendValueOf(m, *kind, input);
    return;
  }
  size_t count = shape % 8;
  for (size_t i = 0; i < count; ++i) {
    switch (input.below(4)) {
      case 0:
        m.appendInt(input.i32());
        break;
      case 1:
        m.appendDouble(input.f64());
        break;
      case 2: {
        // A small double now and then, so purchases can succeed.
        m.appendDouble(static_cast<double>(input.u16()) / 64.0);
        break;
      }
      default:
        appendText(m, input, input.below(80));
        break;
    }
  }
}

// A link id: mostly one that was opened, sometimes any number.
uint32_t pickLink(FuzzInput& input, const std::vector<uint32_t>& open) {
  uint8_t choice = input.byte();
  if (choice >= 250 || open.empty()) return input.u32() % 64;
  return open[choice % open.size()];
}

void drop(std::vector<uint32_t>& links, uint32_t link) {
  for (size_t i = 0; i < links.size(); ++i) {
    if (links[i] == link) {
      links.erase(links.begin() + static_cast<long>(i));
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  WorldConfig config;
  config.seed = input.byte();
  config.timeLimit = input.byte() % 2 ? 0.0 : 30.0;
  // Small fields: crowded robots meet more of the rules per tick.
  config.fieldWidth = 40.0 + 8.0 * input.below(32);
  config.fieldHeight = 40.0 + 8.0 * input.below(32);
  World first(config);
  // The twin that must answer byte for byte alike runs on one input in four:
  // it doubles the cost of an input, and determinism shows on any of them.
  std::optional<World> second;
  RobotLinks firstLinks(first);
  std::optional<RobotLinks> secondLinks;
  if (size % 4 == 0) {
    second.emplace(config);
    secondLinks.emplace(*second);
  }
  int64_t ticks = 0;
  // Buffers reused from one command and one input to the next: allocations
  // are most of what a command costs under the sanitizers.
  static Message_t request, again, reply, twinReply;
  static std::vector<WorldEvent> events;
  static std::vector<uint32_t> robotLinks, graphicsLinks;
  robotLinks.clear();
  graphicsLinks.clear();

  for (size_t op = 0; op < kMaxOps && !input.empty(); ++op) {
    switch (input.below(8)) {
      case 0: {
        if (robotLinks.size() >= kMaxRobotLinks) break;
        uint32_t link = firstLinks.open();
        if (second) FUZZ_CHECK(secondLinks->open() == link);
        robotLinks.push_back(link);
        break;
      }
      case 1: {
        uint32_t link = pickLink(input, robotLinks);
        firstLinks.close(link);
        if (second) secondLinks->close(link);
        drop(robotLinks, link);
        break;
      }
      case 2:
      case 3:
      case 4: {
        uint32_t link = pickLink(input, robotLinks);
        uint8_t codeChoice = input.byte();
        int32_t code = codeChoice < 248 ? 1 + codeChoice % kLastRobotCommand : input.i32();
        payloadFrom(input, requestLayout(CommandLink::Robot, code), request);
        if (second) again = request;
        handleRobotCommand(firstLinks, link, code, request, reply);
        if (second) {
          handleRobotCommand(*secondLinks, link, code, again, twinReply);
          FUZZ_CHECK(twinReply.buffer() == reply.buffer());
        }
        checkRobotReply(code, reply);
        break;
      }
      case 5: {
        uint32_t link = pickLink(input, graphicsLinks);
        uint8_t codeChoice = input.byte();
        int32_t code = codeChoice < 248 ? 1 + codeChoice % 4 : input.i32();
        payloadFrom(input, requestLayout(CommandLink::Graphics, code), request);
        // The alpha that the arena takes after a shape's style, now and then.
        if (input.byte() >= 192) request.appendInt(input.byte());
        if (second) again = request;
        FUZZ_CHECK(handleGraphicsCommand(first, link, code, request).buffer().empty());
        if (second) FUZZ_CHECK(handleGraphicsCommand(*second, link, code, again).buffer().empty());
        break;
      }
      case 6: {
        if (input.byte() % 2 == 0) {
          if (graphicsLinks.size() >= kMaxGraphicsLinks) break;
          uint32_t link = first.openGraphicsLink();
          if (second) FUZZ_CHECK(second->openGraphicsLink() == link);
          graphicsLinks.push_back(link);
        } else {
          uint32_t link = pickLink(input, graphicsLinks);
          first.closeGraphicsLink(link);
          if (second) second->closeGraphicsLink(link);
          drop(graphicsLinks, link);
        }
        break;
      }
      default: {
        int64_t count = 1 + input.below(16);
        for (int64_t i = 0; i < count && ticks < kMaxTicks; ++i, ++ticks) {
          first.tick();
          if (second) second->tick();
        }
        break;
      }
    }
    checkState(first);
    first.takeEvents(events);
    if (second) second->takeEvents(events);
  }
  if (!second) return 0;
  FUZZ_CHECK(first.tickCount() == second->tickCount());
  FUZZ_CHECK(first.robots().size() == second->robots().size());
  for (size_t i = 0; i < first.robots().size(); ++i) {
    const Robot& a = first.robots()[i];
    const Robot& b = second->robots()[i];
    FUZZ_CHECK(a.phase == b.phase && a.health == b.health);
    FUZZ_CHECK(a.position.x == b.position.x && a.position.y == b.position.y);
  }
  return 0;
}

// Fuzz target: Controller_t reading the replies of the robot commands, the
// sensed lists (22, 23) and the killer (31) above all, from any payload. The
// input's first byte picks the command, the rest is the reply payload, sent
// as one response frame. A reply either fails with a known text (or the
// server's own error text) or is read whole: the records read re-encode to
// the bytes they came from, and a count never costs more memory than the
// reply could hold.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/controller.h"
#include "link/frame_codec.h"
#include "support/fuzz_input.h"
#include "support/packet_link.h"
#include "support/record_transport.h"

namespace {

bool startsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

Message_t okHeader() {
  Message_t m;
  m.appendString("");
  return m;
}

// The error text the reply opens with, when it opens with one.
bool leadingText(const std::vector<uint8_t>& payload, std::string* text) {
  Message_t m(payload);
  try {
    *text = m.readString();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool knownFailure(const std::string& text) {
  return text == "Reached end of message" || text == "Unexpected end of message" ||
         text == "The next value in the message is not an integer" ||
         text == "The next value in the message is not a double" ||
         text == "The next value in the message is not a string";
}

// Runs one operation and checks what it read against the payload.
void readReply(Controller_t& link, uint8_t choice, const std::vector<uint8_t>& payload) {
  Message_t read = okHeader();
  switch (choice % 6) {
    case 0: {
      std::vector<SensedRobot_t> robots = link.getSensedRobots();
      FUZZ_CHECK(robots.size() <= payload.size() / 42);
      read.appendInt(static_cast<int32_t>(robots.size()));
      for (const SensedRobot_t& r : robots) {
        read.appendInt(r.id);
        read.appendDouble(r.x);
        read.appendDouble(r.y);
        read.appendDouble(r.orientation);
        read.appendString(r.name);
        read.appendString(r.owner);
      }
      break;
    }
    case 1: {
      std::vector<SensedMunition_t> munitions = link.getSensedMunitions();
      FUZZ_CHECK(munitions.size() <= payload.size() / 23);
      read.appendInt(static_cast<int32_t>(munitions.size()));
      for (const SensedMunition_t& m : munitions) {
        read.appendInt(m.id);
        read.appendDouble(m.x);
        read.appendDouble(m.y);
      }
      break;
    }
    case 2: {
      int32_t id = 0;
      std::string name, owner;
      link.getKiller(id, name, owner);
      read.appendInt(id);
      read.appendString(name);
      read.appendString(owner);
      break;
    }
    case 3: {
      double first = 0, second = 0;
      link.getFieldSize(first, second);
      read = Message_t();  // the one reply without an error text
      read.appendDouble(first);
      read.appendDouble(second);
      break;
    }
    case 4: {
      std::pair<double, double> at = link.getPosition();
      read.appendDouble(at.first);
      read.appendDouble(at.second);
      break;
    }
    default:
      read.appendInt(link.fireWeapon());
      break;
  }
  // Reading the values a second time from what was consumed gives the same
  // bytes: nothing was invented or skipped.
  FUZZ_CHECK(startsWith(payload, read.buffer()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t choice = input.byte();
  std::vector<uint8_t> payload = input.rest();
  std::vector<uint8_t> frame = buildResponseFrame(payload);
  FuzzInput noCuts(nullptr, 0);

  // The frame in receives of the link's size; a read past it would wait.
  const std::vector<std::vector<uint8_t>> records = cutIntoPieces(frame, noCuts, 1);
  Controller_t link(std::make_unique<RecordTransport>(records, false));
  try {
    readReply(link, choice, payload);
  } catch (const std::runtime_error& failure) {
    std::string text;
    bool hasText = choice % 6 != 3 && leadingText(payload, &text) && !text.empty();
    // The text goes through runtime_error, which ends it at a zero byte.
    FUZZ_CHECK(hasText ? failure.what() == std::string(text.c_str())
                       : knownFailure(failure.what()));
  }
  return 0;
}

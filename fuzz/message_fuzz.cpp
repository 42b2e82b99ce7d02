// Fuzz target: Message_t reads of every kind over any bytes. The input's
// first bytes choose the order of reads (integer, double, string), the rest
// is the message. Every value read is appended to a second message, which
// must then hold exactly the bytes consumed: a read may fail, but it never
// returns a value the bytes do not hold, nor runs past the end. A twin of
// the message read with the quiet reads must agree read for read: the same
// values, failing at the same reads and leaving the same read position.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/message.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  size_t readCount = input.below(32);
  std::vector<uint8_t> kinds = input.bytes(readCount);
  std::vector<uint8_t> body = input.rest();

  Message_t message(body);
  Message_t quiet(body);
  Message_t rebuilt;
  std::string quietText;
  for (uint8_t kind : kinds) {
    uint32_t before = message.readPos();
    FUZZ_CHECK(quiet.readPos() == before);
    int32_t quietInt = 0;
    double quietDouble = 0.0;
    bool quietOk = false;
    switch (kind % 3) {
      case 0:
        quietOk = quiet.tryReadInt(quietInt);
        break;
      case 1:
        quietOk = quiet.tryReadDouble(quietDouble);
        break;
      default:
        quietOk = quiet.tryReadString(quietText);
        break;
    }
    try {
      switch (kind % 3) {
        case 0: {
          const int32_t value = message.readInt();
          FUZZ_CHECK(quietOk && quietInt == value);
          rebuilt.appendInt(value);
          break;
        }
        case 1: {
          const double value = message.readDouble();
          FUZZ_CHECK(quietOk && std::memcmp(&quietDouble, &value, sizeof value) == 0);
          rebuilt.appendDouble(value);
          break;
        }
        default: {
          std::string value = message.readString();
          FUZZ_CHECK(value.size() <= body.size());
          FUZZ_CHECK(quietOk && quietText == value);
          rebuilt.appendString(value);
          break;
        }
      }
      FUZZ_CHECK(quiet.readPos() == message.readPos());
    } catch (const std::runtime_error& failure) {
      FUZZ_CHECK(!quietOk && quiet.readPos() == message.readPos());
      const std::string text = failure.what();
      FUZZ_CHECK(text == "Reached end of message" || text == "Unexpected end of message" ||
                 text == "The next value in the message is not an integer" ||
                 text == "The next value in the message is not a double" ||
                 text == "The next value in the message is not a string");
      // "Reached end" is only for a read that starts at the very end.
      FUZZ_CHECK((text == "Reached end of message") == (before == body.size()));
      break;
    }
    FUZZ_CHECK(message.readPos() <= body.size());
    FUZZ_CHECK(message.remaining() == body.size() - message.readPos());
  }
  // What was read re-encodes to exactly what was consumed (a failed read may
  // have taken its tag and a string's length, nothing more).
  const std::vector<uint8_t>& again = rebuilt.buffer();
  FUZZ_CHECK(again.size() <= message.readPos());
  FUZZ_CHECK(std::equal(again.begin(), again.end(), body.begin()));
  FUZZ_CHECK(message.readPos() - again.size() <= 5);
  return 0;
}

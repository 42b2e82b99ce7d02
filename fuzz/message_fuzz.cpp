// Fuzz target: Message_t reads of every kind over any bytes. The input's
// first bytes choose the order of reads (integer, double, string), the rest
// is the message. Every value read is appended to a second message, which
// must then hold exactly the bytes consumed: a read may fail, but it never
// returns a value the bytes do not hold, nor runs past the end.
#include <algorithm>
#include <cstdint>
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
  Message_t rebuilt;
  for (uint8_t kind : kinds) {
    uint32_t before = message.readPos();
    try {
      switch (kind % 3) {
        case 0:
          rebuilt.appendInt(message.readInt());
          break;
        case 1:
          rebuilt.appendDouble(message.readDouble());
          break;
        default: {
          std::string value = message.readString();
          FUZZ_CHECK(value.size() <= body.size());
          rebuilt.appendString(value);
          break;
        }
      }
    } catch (const std::runtime_error& failure) {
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

// One pass over the bytes, counting lines and columns as it goes.
#include "host/ascii_text.h"

std::optional<TextPosition> firstNonAsciiByte(std::string_view text) {
  TextPosition at;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) {
      at.byte = byte;
      return at;
    }
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return std::nullopt;
}

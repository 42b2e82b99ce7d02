// Replacing control characters in client texts before they are logged.
#include "arena/server/printable_text.h"

std::string printableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return out;
}

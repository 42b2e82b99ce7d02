// Byte-limited text cutting.
#include "arena/world/text_limits.h"

namespace {
bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
bool isLead(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
}
}  // namespace

std::string cutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[limit] is the first byte cut off. When it continues a character,
  // find that character's lead byte (at most three bytes back) and cut there.
  size_t end = limit;
  if (isContinuation(text[end])) {
    size_t start = end;
    while (start > 0 && end - start < 3 && isContinuation(text[start - 1])) --start;
    if (start > 0 && isLead(text[start - 1])) end = start - 1;
  }
  return std::string(text.substr(0, end));
}

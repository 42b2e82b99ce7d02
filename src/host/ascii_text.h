// Finding where a text first leaves 7-bit ASCII, for the encoder, which can
// carry only bytes below 128.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct TextPosition {
  size_t line = 1;    // 1-based, counted by '\n'
  size_t column = 1;  // 1-based, in bytes (every byte before it is ASCII)
  unsigned char byte = 0;
};

// The position of the first byte of 128 or more, or nothing for plain ASCII.
std::optional<TextPosition> firstNonAsciiByte(std::string_view text);

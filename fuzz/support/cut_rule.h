// The rule by which the fuzz targets cut a byte stream into reads or
// records: each cut's length comes from a control byte, mostly short cuts
// and now and then a long one, at most `maxPieces` of them and none longer
// than kLinkChunk. Kept apart so that the targets that copy their pieces
// and those that only point into the stream cut alike, and their seeds
// mean the same cuts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/fuzz_input.h"

// The link's receive size: a record larger than this would be cut short.
inline constexpr size_t kLinkChunk = 1024;

// The length of the next piece, given how many pieces there are already and
// how many bytes are left (> 0); the last piece takes what is left in chunks.
inline size_t nextCutLength(FuzzInput& control, size_t piecesSoFar, size_t maxPieces, size_t left) {
  size_t length = kLinkChunk;
  if (piecesSoFar + 1 < maxPieces && !control.empty()) {
    uint8_t choice = control.byte();
    length = choice < 224 ? 1 + choice % 16 : 1 + (choice - 224) * 33;
  }
  if (length > left) length = left;
  if (length > kLinkChunk) length = kLinkChunk;
  return length;
}

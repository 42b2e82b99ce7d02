// Message_t: encoding and decoding of the tagged values of a payload. Every
// multi-byte number is written and read one byte at a time, so the wire stays
// little-endian whatever the host's byte order.
#include "link/message.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Room for `extra` more bytes, growing by doubling: a payload is built value
// by value, with an allocation now and then rather than one per byte.
void makeRoom(std::vector<uint8_t>& out, size_t extra) {
  if (out.size() + extra > out.capacity())
    out.reserve(std::max(out.capacity() * 2, out.size() + extra));
}

uint64_t getUint64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

void putUint32(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}

uint32_t getUint32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Message_t::appendInt(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const uint8_t bytes[5] = {kIntegerTag, static_cast<uint8_t>(bits),
                            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                            static_cast<uint8_t>(bits >> 24)};
  buffer_.insert(buffer_.end(), bytes, bytes + 5);
}

void Message_t::appendDouble(double value) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "double must be 64-bit IEEE 754");
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[9] = {kDoubleTag, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
  buffer_.insert(buffer_.end(), bytes, bytes + 9);
}

void Message_t::appendString(std::string_view value) {
  const auto size = static_cast<uint32_t>(value.size());
  const uint8_t head[5] = {kStringTag, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  makeRoom(buffer_, sizeof head + value.size());
  buffer_.insert(buffer_.end(), head, head + 5);
  buffer_.insert(buffer_.end(), value.begin(), value.end());
}

// Checks and consumes the tag; leaves readPos alone when it fails.
void Message_t::readTag(Tag tag, const char* mismatch) {
  if (readPos_ >= buffer_.size()) throw std::runtime_error("Reached end of message");
  if (buffer_[readPos_] != tag) throw std::runtime_error(mismatch);
  ++readPos_;
}

uint32_t Message_t::readRaw32() {
  if (remaining() < 4) throw std::runtime_error("Unexpected end of message");
  uint32_t value = getUint32(buffer_.data() + readPos_);
  readPos_ += 4;
  return value;
}

int32_t Message_t::readInt() {
  readTag(kIntegerTag, "The next value in the message is not an integer");
  return static_cast<int32_t>(readRaw32());
}

double Message_t::readDouble() {
  readTag(kDoubleTag, "The next value in the message is not a double");
  if (remaining() < 8) throw std::runtime_error("Unexpected end of message");
  uint64_t bits = getUint64(buffer_.data() + readPos_);
  readPos_ += 8;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Message_t::readString() {
  readTag(kStringTag, "The next value in the message is not a string");
  uint32_t length = readRaw32();
  // Checked against what is actually held before anything is copied.
  if (length > remaining()) throw std::runtime_error("Unexpected end of message");
  std::string value(reinterpret_cast<const char*>(buffer_.data() + readPos_), length);
  readPos_ += length;
  return value;
}

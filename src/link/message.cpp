// Message_t: encoding and decoding of the tagged values of a payload. Every
// multi-byte number is written and read one byte at a time, so the wire stays
// little-endian whatever the host's byte order.
#include "link/message.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The first allocation of a payload that is being built: most replies and
// requests fit, so a message costs one allocation instead of one per
// doubling from a handful of bytes.
constexpr size_t kFirstCapacity = 64;

// Room for `extra` more bytes, growing by doubling: a payload is built value
// by value, with an allocation now and then rather than one per byte.
void makeRoom(std::vector<uint8_t>& out, size_t extra) {
  if (out.size() + extra > out.capacity())
    out.reserve(std::max(std::max(out.capacity() * 2, out.size() + extra), kFirstCapacity));
}

uint64_t getUint64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

constexpr const char* kCutShort = "Unexpected end of message";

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

// Inline, so that the fixed-size values copy their few bytes directly.
inline void Message_t::append(const uint8_t* bytes, size_t size) {
  makeRoom(buffer_, size);
  const size_t at = buffer_.size();
  buffer_.resize(at + size);
  if (size > 0) std::memcpy(buffer_.data() + at, bytes, size);
}

void Message_t::appendInt(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const uint8_t bytes[5] = {kIntegerTag, static_cast<uint8_t>(bits),
                            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                            static_cast<uint8_t>(bits >> 24)};
  append(bytes, sizeof bytes);
}

void Message_t::appendDouble(double value) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "double must be 64-bit IEEE 754");
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[9] = {kDoubleTag, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
  append(bytes, sizeof bytes);
}

void Message_t::appendString(std::string_view value) {
  const auto size = static_cast<uint32_t>(value.size());
  const uint8_t head[5] = {kStringTag, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  makeRoom(buffer_, sizeof head + value.size());
  append(head, sizeof head);
  append(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// Checks and consumes the tag; leaves readPos alone when it fails.
const char* Message_t::readTag(Tag tag, const char* mismatch) {
  if (readPos_ >= buffer_.size()) return "Reached end of message";
  if (buffer_[readPos_] != tag) return mismatch;
  ++readPos_;
  return nullptr;
}

const char* Message_t::takeInt(int32_t& value) {
  if (const char* failure = readTag(kIntegerTag, "The next value in the message is not an integer"))
    return failure;
  if (remaining() < 4) return kCutShort;
  value = static_cast<int32_t>(getUint32(buffer_.data() + readPos_));
  readPos_ += 4;
  return nullptr;
}

const char* Message_t::takeDouble(double& value) {
  if (const char* failure = readTag(kDoubleTag, "The next value in the message is not a double"))
    return failure;
  if (remaining() < 8) return kCutShort;
  const uint64_t bits = getUint64(buffer_.data() + readPos_);
  readPos_ += 8;
  std::memcpy(&value, &bits, sizeof value);
  return nullptr;
}

const char* Message_t::takeString(std::string& value) {
  if (const char* failure = readTag(kStringTag, "The next value in the message is not a string"))
    return failure;
  if (remaining() < 4) return kCutShort;
  const uint32_t length = getUint32(buffer_.data() + readPos_);
  readPos_ += 4;
  // Checked against what is actually held before anything is copied.
  if (length > remaining()) return kCutShort;
  value.assign(reinterpret_cast<const char*>(buffer_.data() + readPos_), length);
  readPos_ += length;
  return nullptr;
}

int32_t Message_t::readInt() {
  int32_t value = 0;
  if (const char* failure = takeInt(value)) throw std::runtime_error(failure);
  return value;
}

double Message_t::readDouble() {
  double value = 0.0;
  if (const char* failure = takeDouble(value)) throw std::runtime_error(failure);
  return value;
}

std::string Message_t::readString() {
  std::string value;
  if (const char* failure = takeString(value)) throw std::runtime_error(failure);
  return value;
}

bool Message_t::tryReadInt(int32_t& value) {
  return takeInt(value) == nullptr;
}

bool Message_t::tryReadDouble(double& value) {
  return takeDouble(value) == nullptr;
}

bool Message_t::tryReadString(std::string& value) {
  return takeString(value) == nullptr;
}

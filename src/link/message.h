// Message_t: the typed value buffer of the server link. A payload is a flat
// run of tagged values (integer, double, string), little-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Message_t {
 public:
  enum Tag : uint8_t { kIntegerTag = 1, kDoubleTag = 2, kStringTag = 3 };

  Message_t() = default;
  Message_t(const uint8_t* bytes, size_t size) : buffer_(bytes, bytes + size) {}
  explicit Message_t(std::vector<uint8_t> bytes) : buffer_(std::move(bytes)) {}

  // Empties the message for reuse: the buffer keeps its capacity, so a
  // caller that builds one payload after another allocates once.
  void clear() {
    buffer_.clear();
    readPos_ = 0;
  }

  void appendInt(int32_t value);
  void appendDouble(double value);
  void appendString(std::string_view value);

  // Reads fail with std::runtime_error carrying the message format's texts.
  int32_t readInt();
  double readDouble();
  std::string readString();

  // The same reads for callers that only need to know that a value is
  // missing or of another kind (the arena refusing a malformed request):
  // false instead of a throw, the read position left exactly where the
  // throwing read leaves it, `value` untouched.
  bool tryReadInt(int32_t& value);
  bool tryReadDouble(double& value);
  bool tryReadString(std::string& value);

  // Bytes left after the read position: callers check counts against it
  // before allocating anything on a peer's word.
  size_t remaining() const { return buffer_.size() - readPos_; }
  uint32_t readPos() const { return readPos_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

 private:
  // Each returns the failure's text, or nullptr once the value is read.
  const char* readTag(Tag tag, const char* mismatch);
  const char* takeInt(int32_t& value);
  const char* takeDouble(double& value);
  const char* takeString(std::string& value);
  void append(const uint8_t* bytes, size_t size);

  std::vector<uint8_t> buffer_;
  uint32_t readPos_ = 0;
};

// Little-endian helpers shared by the framing code.
void putUint32(std::vector<uint8_t>& out, uint32_t value);
uint32_t getUint32(const uint8_t* bytes);

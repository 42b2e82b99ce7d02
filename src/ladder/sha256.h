// SHA-256 (FIPS 180-4), for token hashes and robot versions' content
// hashes; written here since the ladder needs nothing else of a crypto
// library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ladder {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  std::array<uint8_t, 32> digest();  // ends the hash

 private:
  void block(const uint8_t* data);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

// Lower-case hex of the SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace ladder

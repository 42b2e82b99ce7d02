// Byte codecs the ladder's protocol needs: base64 (binary in JSON: the
// recording), gzip (recordings travel and are kept compressed), fresh
// random tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ladder {

std::string base64Encode(std::string_view bytes);
// nullopt when `text` is not base64.
std::optional<std::string> base64Decode(std::string_view text);

std::string gzipCompress(std::string_view bytes);
// nullopt when `bytes` is not gzip data or unpacks past `limit` bytes.
std::optional<std::string> gzipDecompress(std::string_view bytes, size_t limit);
bool isGzip(std::string_view bytes);

// `prefix` and 32 random bytes from the system's generator, in hex.
std::string randomToken(const std::string& prefix);

}  // namespace ladder

// base64, gzip through zlib, and tokens from /dev/urandom.
#include "ladder/codecs.h"

#include <sys/random.h>
#include <zlib.h>

#include <stdexcept>

namespace ladder {

namespace {
// Turns bytes into text or smaller bytes and back, and makes random tokens. The functions share no
// state beyond this alphabet, whose index is the six-bit value of a character; base64Decode works
// out the same mapping by ranges. The decoders answer malformed input with nullopt, while
// compression and token making throw when zlib or the system fails them.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    // The cast keeps bytes from 0x80 up from being sign-extended over their neighbours. "Ma" gives
    // n = 0x4D6100, which splits into 19, 22, 4 and a pad: "TWE=".
    uint32_t n = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[at + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += at + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Strict: whitespace, other alphabets and missing padding are all refused. Empty text decodes to
// an empty string.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[at + k];
      int v;
      if (c >= 'A' && c <= 'Z') {
        v = c - 'A';
      } else if (c >= 'a' && c <= 'z') {
        v = c - 'a' + 26;
      } else if (c >= '0' && c <= '9') {
        v = c - '0' + 52;
      } else if (c == '+') {
        v = 62;
      } else if (c == '/') {
        v = 63;
      } else if (c == '=' && at + 4 == text.size() && k >= 2) {
        v = 0;
        pad += 1;
      } else {
        return std::nullopt;
      }
      // Nothing but padding may follow padding, so "TQ=A" is refused.
      if (pad > 0 && c != '=') return std::nullopt;
      n = n << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>((n >> 16) & 255);
    // Each pad drops one byte from the end: "TWE=" yields two bytes, "TQ==" one.
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

std::string gzipCompress(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper, which browsers undo for Content-Encoding: gzip.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: cannot start");
  }
  // The bound is asked for after deflateInit2 so that it counts the gzip wrapper; with that much
  // room a single Z_FINISH call can complete the stream.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int code = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so zlib's state is already freed when this throws.
  if (code != Z_STREAM_END) throw std::runtime_error("gzip: cannot compress");
  return out;
}

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// Output of exactly `limit` bytes is accepted. The size is checked after each chunk, so a small
// input that expands hugely is dropped at most one chunk past the limit.
std::optional<std::string> gzipDecompress(std::string_view bytes, size_t limit) {
  if (!isGzip(bytes)) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[65536];
  int code = Z_OK;
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    code = inflate(&z, Z_NO_FLUSH);
    // Input that ends early lands here too: inflate can make no progress and returns Z_BUF_ERROR.
    if (code != Z_OK && code != Z_STREAM_END) break;
    out.append(chunk, sizeof chunk - z.avail_out);
    if (out.size() > limit) {
      // Any code other than Z_STREAM_END would do; it makes the check after the loop return
      // nullopt.
      code = Z_MEM_ERROR;
      break;
    }
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string randomToken(const std::string& prefix) {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from `got` until all 32
    // are filled.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw std::runtime_error("no random bytes from the system");
    got += static_cast<size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string token = prefix;
  for (unsigned char b : bytes) {
    // High half first, so 0xa7 becomes "a7" and the 32 bytes add 64 characters to the prefix.
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

}  // namespace ladder

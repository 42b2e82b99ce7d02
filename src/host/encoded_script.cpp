// The encoded script format. Each byte below 128 becomes four symbols, highest
// bits first, written into the '#' slots of a robot drawing that repeats for
// as long as the script needs. A script holding any other byte is refused.
#include "host/encoded_script.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "host/ascii_text.h"
#include "host/encoded_picture.h"

namespace {

// Symbols for the 2-bit values 0, 1, 2, 3.
constexpr char encodeAlphabet[4] = {'o', 'X', '@', '*'};

// Each byte's 2-bit value, or -1 for the picture's other characters.
struct SymbolTable {
  int8_t value[256];
  constexpr SymbolTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int v = 0; v < 4; ++v)
      value[static_cast<unsigned char>(encodeAlphabet[v])] = static_cast<int8_t>(v);
  }
};
constexpr SymbolTable kSymbols;

int symbolValue(char c) {
  return kSymbols.value[static_cast<unsigned char>(c)];
}

// Copies the picture from `counter` up to its next '#' slot, wrapping at its
// end, in whole runs rather than character by character.
void writePictureUpToSlot(size_t& counter, std::FILE* out) {
  for (;;) {
    const size_t at = counter % kEncodePictureSize;
    const char* start = encodePicture + at;
    const void* slot = std::memchr(start, '#', kEncodePictureSize - at);
    const size_t run = slot ? static_cast<const char*>(slot) - start : kEncodePictureSize - at;
    std::fwrite(start, 1, run, out);
    counter += run;
    if (slot) return;
  }
}

// The next symbol's value from [pos, end), or 0 once the bytes run out.
int readSymbol(std::string_view::const_iterator& pos, std::string_view::const_iterator end) {
  while (pos != end) {
    int v = symbolValue(*pos++);
    if (v >= 0) return v;
  }
  return 0;
}

}  // namespace

std::string decodeScript(std::string_view bytes) {
  std::string script;
  if (bytes.size() < 2) return script;
  auto pos = bytes.begin() + 2;
  while (pos != bytes.end()) {
    int byte = 0;
    for (int i = 0; i < 4; ++i) byte = byte * 4 + readSymbol(pos, bytes.end());
    if (byte != 0 && byte < 128) script.push_back(static_cast<char>(byte));
  }
  return script;
}

bool encodeScript(const char* fileName, std::FILE* out, std::FILE* err) {
  std::FILE* in = std::fopen(fileName, "r");
  std::string bytes;
  if (in) {
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  }
  // A directory opens but cannot be read: it is no script file either.
  if (!in || (std::ferror(in) && bytes.empty())) {
    if (in) std::fclose(in);
    std::printf("Unable to open script file '%s'\n", fileName);
    return false;
  }
  // A cut-short read must not pass for a complete encoding.
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed) return false;
  // The format carries 7-bit bytes only: a script that is cut short at the
  // first other byte would run as a different script, so nothing is written.
  if (std::optional<TextPosition> at = firstNonAsciiByte(bytes)) {
    std::fflush(stdout);
    std::fprintf(err,
                 "%s:%zu:%zu: cannot encode byte 0x%02X: encoded scripts carry only 7-bit "
                 "ASCII\n",
                 fileName, at->line, at->column, static_cast<unsigned>(at->byte));
    return false;
  }
  std::fputs("#\n", out);
  size_t counter = 0;
  for (unsigned char c : bytes) {
    for (int shift = 6; shift >= 0; shift -= 2) {
      writePictureUpToSlot(counter, out);
      std::fputc(encodeAlphabet[(c >> shift) & 3], out);
      ++counter;
    }
  }
  // A failed write must not pass for a complete encoding.
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

// Fuzz target: decodeScript over any bytes, and the round trip through the
// encoder. Decoding never fails and yields only script bytes (1 to 127), at
// most one per four symbols; the encoder refuses an input holding a byte
// above 127 and writes nothing, and otherwise encoding the input as a script
// file and decoding the result gives the input back without its zero bytes.
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/encoded_script.h"
#include "support/fuzz_input.h"

namespace {

// A file in memory holding `bytes`; its name is valid while the descriptor is open.
int memoryFile(const uint8_t* bytes, size_t size, std::string* name) {
  int fd = ::memfd_create("script", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, bytes + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<size_t>(n);
  }
  *name = "/proc/self/fd/" + std::to_string(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string decoded = decodeScript(bytes);
  FUZZ_CHECK(decoded.size() <= (size < 2 ? 0 : (size - 2 + 3) / 4));
  for (char c : decoded) FUZZ_CHECK(c > 0);

  std::string name;
  int fd = memoryFile(data, size, &name);
  char* encoded = nullptr;
  size_t encodedSize = 0;
  FILE* out = ::open_memstream(&encoded, &encodedSize);
  FUZZ_CHECK(out != nullptr);
  // The refusal's message would fill the log, one line per input.
  static FILE* const quiet = std::fopen("/dev/null", "w");
  FUZZ_CHECK(quiet != nullptr);
  const bool encodedOk = encodeScript(name.c_str(), out, quiet);
  std::fclose(out);
  ::close(fd);

  bool ascii = true;
  std::string expected;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 128) ascii = false;
    if (data[i] != 0) expected.push_back(static_cast<char>(data[i]));
  }
  FUZZ_CHECK(encodedOk == ascii);
  if (ascii) {
    FUZZ_CHECK(decodeScript(std::string_view(encoded, encodedSize)) == expected);
  } else {
    FUZZ_CHECK(encodedSize == 0);
  }
  std::free(encoded);
  return 0;
}

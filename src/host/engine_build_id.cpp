// The GNU build id note of the loaded engine library changes with every build
// of it, where the version string may not (a distribution's patched rebuild).
#include "host/engine_build_id.h"

#include <elf.h>
#include <jsapi.h>
#include <link.h>

#include <cstring>
#include <string>

namespace {

// Finds the engine's build id by walking the loaded objects with dl_iterate_phdr, looking for the
// one whose memory contains an engine function. This struct carries that function's address into
// the callback and the hex text back out. findBuildId returns 0 to move on to the next object and
// 1 to end the walk, so hex still empty afterwards means no id was found, and engineBuildId fails.
struct BuildIdSearch {
  const void* engineSymbol;
  std::string hex;
};

std::string toHex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // The high half comes first: byte 0xAF gives "af".
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

// Reads the build id of the loaded object that holds `engineSymbol`.
int findBuildId(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  auto symbol = reinterpret_cast<ElfW(Addr)>(search->engineSymbol);
  bool holdsSymbol = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && symbol >= start && symbol < start + segment.p_memsz) {
      holdsSymbol = true;
    }
  }
  if (!holdsSymbol) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    auto* note = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    const unsigned char* end = note + segment.p_memsz;
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      auto* header = reinterpret_cast<const ElfW(Nhdr)*>(note);
      // Name and descriptor are each padded to a multiple of 4, so a 5-byte name takes 8 bytes and
      // the next field starts after the padding.
      size_t nameSize = (header->n_namesz + 3) & ~size_t(3);
      size_t descSize = (header->n_descsz + 3) & ~size_t(3);
      const unsigned char* name = note + sizeof(ElfW(Nhdr));
      const unsigned char* desc = name + nameSize;
      // A descriptor that would run past the segment ends the scan before any of its bytes are
      // read.
      if (desc + header->n_descsz > end) break;
      if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        search->hex = toHex(desc, header->n_descsz);
        return 1;
      }
      note = desc + descSize;
    }
  }
  // No other object can hold the symbol, so the walk ends here even without an id.
  return 1;
}

}  // namespace

bool engineBuildId(JS::BuildIdCharVector* id) {
  BuildIdSearch search{reinterpret_cast<const void*>(&JS_GetImplementationVersion), {}};
  dl_iterate_phdr(findBuildId, &search);
  if (search.hex.empty()) return false;
  std::string text = std::string(JS_GetImplementationVersion()) + "/" + search.hex;
  return id->append(text.data(), text.size());
}

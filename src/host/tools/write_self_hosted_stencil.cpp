// Build step: compiles the engine's self-hosted code once and writes the
// resulting stencil as a C++ source file, so the client decodes it at start-up
// instead of compiling it again on every run.
#include <js/Initialization.h>
#include <jsapi.h>

#include <cstdio>
#include <vector>

#include "host/engine_build_id.h"

namespace {

std::vector<uint8_t> stencil;

bool keepStencil(JSContext*, JS::SelfHostedCache bytes) {
  stencil.assign(bytes.data(), bytes.data() + bytes.size());
  return true;
}

bool writeSource(const char* path) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) return false;
  std::fprintf(out, "// Generated at build time: the engine's self-hosted stencil.\n");
  std::fprintf(out, "#include <cstddef>\n#include <cstdint>\n\n");
  std::fprintf(out, "extern const size_t selfHostedStencilSize = %zu;\n", stencil.size());
  std::fprintf(out, "alignas(16) extern const uint8_t selfHostedStencil[] = {\n");
  for (size_t i = 0; i < stencil.size(); ++i) {
    std::fprintf(out, "%u,%s", stencil[i], (i % 24 == 23) ? "\n" : "");
  }
  // An empty stencil (no build id on this system) still needs one element.
  std::fprintf(out, "0};\n");
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  if (!JS_Init()) return 1;
  JS::BuildIdCharVector probe;
  bool haveBuildId = engineBuildId(&probe);
  JS::SetProcessBuildIdOp(engineBuildId);
  JSContext* cx = JS_NewContext(8 * 1024 * 1024);
  bool ok = cx && JS::InitSelfHostedCode(cx, nullptr, haveBuildId ? keepStencil : nullptr);
  if (cx) JS_DestroyContext(cx);
  JS_ShutDown();
  if (!ok) return 1;
  return writeSource(argv[1]) ? 0 : 1;
}

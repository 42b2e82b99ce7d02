// Times the engine's own start (JS_Init, one context, the self-hosted code)
// two ways: compiling the self-hosted code from its source, as the client does
// now, and decoding it from a stencil saved by an earlier run. The gap is what
// caching the stencil would take off the client's start-up.
//   engine_start_probe --compile       compile, as the client does
//   engine_start_probe --write FILE    compile and save the stencil to FILE
//   engine_start_probe --read FILE     decode the stencil from FILE
// Prints one JSON line with the milliseconds taken and the size of the
// stencil read or written (0 with --compile).
#include <js/BuildId.h>
#include <js/Initialization.h>
#include <jsapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string outputPath;
size_t savedBytes = 0;  // --write: the size of the stencil written

// A saved stencil is only taken back by the same engine build.
bool buildId(JS::BuildIdCharVector* id) {
  const char* version = JS_GetImplementationVersion();
  return id->append(version, std::strlen(version));
}

bool saveStencil(JSContext*, JS::SelfHostedCache stencil) {
  std::ofstream out(outputPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(stencil.data()),
            static_cast<std::streamsize>(stencil.size()));
  if (out) savedBytes = stencil.size();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "--compile" && argc == 2) ||
        ((mode == "--write" || mode == "--read") && argc == 3))) {
    std::fprintf(stderr, "usage: engine_start_probe --compile | --write FILE | --read FILE\n");
    return 2;
  }
  const bool reading = mode == "--read";
  const auto start = std::chrono::steady_clock::now();

  std::vector<uint8_t> stencil;  // must outlive the runtime
  if (reading) {
    std::ifstream in(argv[2], std::ios::binary);
    stencil.assign(std::istreambuf_iterator<char>(in), {});
    if (stencil.empty()) return 1;
  } else if (mode == "--write") {
    outputPath = argv[2];
  }
  if (!JS_Init()) return 1;
  JS::SetProcessBuildIdOp(buildId);
  JSContext* cx = JS_NewContext(8 * 1024 * 1024);
  bool ok =
      cx &&
      (reading ? JS::InitSelfHostedCode(cx, JS::SelfHostedCache(stencil.data(), stencil.size()))
               : JS::InitSelfHostedCode(cx, nullptr, outputPath.empty() ? nullptr : saveStencil));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (cx) JS_DestroyContext(cx);
  JS_ShutDown();
  if (!ok) return 1;
  // The stencil's size: the one read, or the one written.
  std::printf("{\"mode\": \"%s\", \"ms\": %.3f, \"stencil_bytes\": %zu}\n", mode.c_str() + 2, ms,
              reading ? stencil.size() : savedBytes);
  return 0;
}

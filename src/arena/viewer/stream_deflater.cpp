// One page's deflate stream.
#include "arena/viewer/stream_deflater.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// zlib's default level; a smaller memory level than its default keeps a
// page's state near 160 KiB at little cost in size.
constexpr int kLevel = 6;
constexpr int kWindowBits = -15;  // raw deflate, the whole 32 KiB window
constexpr int kMemoryLevel = 6;

}  // namespace

struct StreamDeflater::State {
  z_stream stream{};
};

StreamDeflater::StreamDeflater() : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->stream, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("viewer: cannot start the stream's compression");
  }
}

StreamDeflater::~StreamDeflater() {
  deflateEnd(&state_->stream);
}

std::string StreamDeflater::compress(std::string_view message) {
  z_stream& z = state_->stream;
  std::string out;
  auto run = [&](const char* data, size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      const size_t used = out.size();
      out.resize(used + deflateBound(&z, static_cast<uLong>(size)) + 64);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(out.size() - used);
      const int status = deflate(&z, flush);
      if (status != Z_OK && status != Z_BUF_ERROR) {
        throw std::runtime_error("viewer: the stream's compression failed");
      }
      out.resize(out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  run(message.data(), message.size(), Z_NO_FLUSH);
  run("\n", 1, Z_SYNC_FLUSH);
  return out;
}

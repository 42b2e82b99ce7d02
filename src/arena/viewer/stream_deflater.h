// The compression of one page's stream when the page asks for it
// (ViewerHub::kDeflateQuery): every message, with a newline after it, goes
// through one raw deflate stream that lives as long as the page, flushed to
// a byte boundary at the end of each message, so each binary WebSocket
// message holds exactly one message and the page inflates them in order
// through one DecompressionStream("deflate-raw"). Unlike the WebSocket
// layer's per-message compression, which starts every message afresh, the
// stream keeps its window across messages, and a snapshot compresses
// against the ones before it, which it mostly repeats.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class StreamDeflater {
 public:
  StreamDeflater();
  ~StreamDeflater();
  StreamDeflater(const StreamDeflater&) = delete;
  StreamDeflater& operator=(const StreamDeflater&) = delete;

  // The compressed bytes of `message` and its newline. Throws
  // std::runtime_error should zlib fail.
  std::string compress(std::string_view message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

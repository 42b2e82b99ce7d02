// PieceStream: a connection stream (arena/server/connection_stream.h) that
// hands a Connection the fuzz target's pieces, each as one read or, when the
// read's buffer is shorter, as several reads like a TCP socket gives them,
// then the end of the stream. What the connection writes is kept, in order.
// Completions are posted to the event loop, never run inside the call, as a
// socket's are; no kernel socket, so a run costs no system calls for it.
// The pieces point into the target's input instead of copying it: under
// the address sanitizer every allocation costs a stack trace.
#pragma once

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arena/server/connection_stream.h"
#include "support/cut_rule.h"
#include "support/fuzz_input.h"

// One read's bytes, inside a buffer that outlives the stream.
struct Piece {
  const uint8_t* data;
  size_t size;
};

// Cuts `size` bytes at `bytes` by the cut rule (support/cut_rule.h) into
// `pieces`, which is emptied first and keeps its capacity.
inline void cutIntoPieces(const uint8_t* bytes, size_t size, FuzzInput& control, size_t maxPieces,
                          std::vector<Piece>& pieces) {
  pieces.clear();
  size_t pos = 0;
  while (pos < size) {
    const size_t length = nextCutLength(control, pieces.size(), maxPieces, size - pos);
    pieces.push_back({bytes + pos, length});
    pos += length;
  }
}

class PieceStream final : public ConnectionStream {
 public:
  // `pieces` and `written` outlive the stream.
  PieceStream(boost::asio::io_context& io, const std::vector<Piece>& pieces,
              std::vector<uint8_t>& written)
      : io_(io), pieces_(pieces), written_(written) {}

  boost::asio::any_io_executor executor() override { return io_.get_executor(); }

  void readSome(boost::asio::mutable_buffer buffer, Handler handler) override {
    if (closed_) return complete(std::move(handler), boost::asio::error::operation_aborted, 0);
    if (next_ == pieces_.size()) return complete(std::move(handler), boost::asio::error::eof, 0);
    const Piece& piece = pieces_[next_];
    const size_t take = std::min(buffer.size(), piece.size - offset_);
    if (take > 0) std::memcpy(buffer.data(), piece.data + offset_, take);
    offset_ += take;
    if (offset_ == piece.size) {
      ++next_;
      offset_ = 0;
    }
    complete(std::move(handler), {}, take);
  }

  void write(const std::vector<boost::asio::const_buffer>& buffers, Handler handler) override {
    if (closed_) return complete(std::move(handler), boost::asio::error::operation_aborted, 0);
    size_t total = 0;
    for (const boost::asio::const_buffer& buffer : buffers) {
      const auto* bytes = static_cast<const uint8_t*>(buffer.data());
      written_.insert(written_.end(), bytes, bytes + buffer.size());
      total += buffer.size();
    }
    complete(std::move(handler), {}, total);
  }

  void close() override { closed_ = true; }
  std::string peer() const override { return "fuzz"; }

 private:
  void complete(Handler handler, boost::system::error_code error, size_t size) {
    boost::asio::post(io_, [handler = std::move(handler), error, size] { handler(error, size); });
  }

  boost::asio::io_context& io_;
  const std::vector<Piece>& pieces_;
  std::vector<uint8_t>& written_;
  size_t next_ = 0;    // the piece the next read starts in
  size_t offset_ = 0;  // bytes of it already read
  bool closed_ = false;
};

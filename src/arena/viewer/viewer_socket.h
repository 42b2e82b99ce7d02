// One page's WebSocket stream. The arena only writes to it: whatever the page
// sends is read and thrown away (control frames keep the link alive), so no
// page can change the simulation; the one exception is a page on this
// machine when the match takes --control requests (pause, step, speed).
// Memory per page is bounded: a snapshot that a slow page has not taken yet
// is replaced by the newer one, ordered messages are capped in bytes, shape
// changes that pile up are replaced by every shape afresh, and a page whose
// write has not finished for the hub's stall time is dropped. A page that
// asks for it (ViewerHub::kDeflateQuery) gets the stream as one deflate
// stream; any other client that offers permessage-deflate gets each message
// deflated on its own; the rest get the plain stream.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "arena/viewer/stream_deflater.h"

class ViewerHub;

class ViewerSocket : public std::enable_shared_from_this<ViewerSocket> {
 public:
  static constexpr size_t kMaxQueuedBytes = 1 << 20;
  static constexpr size_t kMaxIncomingBytes = 4096;
  static constexpr size_t kMaxQueuedShapeBytes = 4 << 20;
  // permessage-deflate, for clients other than the page: zlib's default
  // level and memory, which find a little more of the repeats inside one
  // snapshot than the WebSocket layer's smaller default (about 256 KiB per
  // client that compresses).
  static constexpr int kDeflateLevel = 6;
  static constexpr int kDeflateMemoryLevel = 8;
  static constexpr size_t kWriteBufferBytes = 64 * 1024;

  ViewerSocket(boost::asio::ip::tcp::socket socket, std::shared_ptr<ViewerHub> hub);

  // Completes the WebSocket handshake of `request` and starts streaming.
  void start(boost::beast::http::request<boost::beast::http::string_body> request);

  void offerSnapshot(const std::shared_ptr<const std::string>& message);
  void offerEvent(const std::shared_ptr<const std::string>& message);
  void offerShapes(const std::shared_ptr<const std::string>& message);
  // Sends what is queued, then closes the stream politely.
  void finish();
  // Closes the stream at once.
  void close() { drop(); }

  // The hub takes control requests and the page is on this machine.
  bool mayControl() const;

 private:
  void onAccepted(boost::beast::error_code error);
  void readAndDiscard();
  void pump();
  bool stalled() const;
  void drop();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::unique_ptr<StreamDeflater> deflater_;  // the page asked for a deflate stream
  std::shared_ptr<ViewerHub> hub_;
  boost::beast::flat_buffer incoming_;
  std::deque<std::shared_ptr<const std::string>> events_;
  size_t queuedBytes_ = 0;
  std::shared_ptr<const std::string> snapshot_;
  std::deque<std::shared_ptr<const std::string>> shapes_;
  size_t shapeBytes_ = 0;
  // The page has no shapes yet, or missed some: it gets all of them next.
  bool needsAllShapes_ = true;
  bool open_ = false;  // handshake done
  bool writing_ = false;
  bool finishing_ = false;
  bool dropped_ = false;
  bool local_ = false;  // the page's end is a loopback address
  std::chrono::steady_clock::time_point writeStarted_;
};

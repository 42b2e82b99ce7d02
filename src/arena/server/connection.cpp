// Reading, framing and writing for one client connection.
#include "arena/server/connection.h"

#include <algorithm>

namespace asio = boost::asio;

// Turns one client's bytes into a handshake and then whole requests, and sends the answers back in
// order. After start, each completed read goes through takeHandshake or takeRequests, complete
// frames reach the owner through dispatch, and answers leave through send and writeNext. One read
// and one write at most are outstanding, tracked by reading_ and writing_. A false from the
// parsing methods means stop: the connection is closed, refused or holding a request. Completion
// handlers keep the object alive and can run after close, so they test closed_ first.
Connection::Connection(Socket socket, uint32_t id, ConnectionOwner& owner,
                       const ConnectionLimits& limits)
    : Connection(std::make_unique<TcpStream>(std::move(socket)), id, owner, limits) {}

Connection::Connection(std::unique_ptr<ConnectionStream> stream, uint32_t id,
                       ConnectionOwner& owner, const ConnectionLimits& limits)
    : stream_(std::move(stream)),
      deadline_(stream_->executor()),
      id_(id),
      owner_(owner),
      limits_(limits),
      handshake_(limits.maxNameLength),
      budget_(limits.frameBudget),
      lastProgress_(std::chrono::steady_clock::now()) {
  peer_ = stream_->peer();
  // Without a shared budget a private one with the largest possible limit stands in, so the frame
  // code can use budget_ without testing for null.
  if (!budget_) budget_ = std::make_shared<FrameBudget>(static_cast<size_t>(-1));
}

// Must be called once a shared_ptr owns the connection: both calls use shared_from_this, which is
// why the constructor does not make them.
void Connection::start() {
  armDeadline(limits_.handshakeTimeout, "handshake not completed in time");
  readSome();
}

void Connection::armDeadline(std::chrono::steady_clock::duration limit, const char* reason) {
  // Cancelling a timer cannot recall a handler that is already queued to run. Each arming or
  // disarming therefore raises the generation, and a handler carrying an older number does
  // nothing.
  const uint64_t generation = ++deadlineGeneration_;
  deadline_.expires_after(limit);
  deadline_.async_wait(
      [self = shared_from_this(), generation, reason](const boost::system::error_code& error) {
        if (error || self->closed_ || generation != self->deadlineGeneration_) return;
        if (self->closeAfterWrite_) return;  // refused: closes once the reply is out
        self->close(reason);
      });
}

void Connection::close(const std::string& reason) {
  if (closed_) return;
  // Set before anything else, so that a close called again from connectionClosed returns at once
  // and the owner is told only once.
  closed_ = true;
  ++deadlineGeneration_;
  deadline_.cancel();
  stream_->close();
  outQueue_.clear();
  queuedBytes_ = 0;
  dropFrame();
  owner_.connectionClosed(*this, reason);
}

void Connection::serveHeld() {
  if (closed_ || !held_) return;
  held_ = false;
  std::vector<uint8_t> payload;
  // Both buffers move into locals because dispatch may hold the request again and takeRequests may
  // hold a later one. Those paths assign to heldPayload_ and backlog_, which must not be the very
  // ranges being read.
  payload.swap(heldPayload_);
  std::vector<uint8_t> backlog;
  backlog.swap(backlog_);
  if (!dispatch(heldCode_, payload.data(), payload.size())) {
    // Held again: nothing behind the request was looked at, so the whole backlog goes back
    // unchanged.
    if (held_) backlog_ = std::move(backlog);
    return;
  }
  if (!backlog.empty() && !takeRequests(backlog.data(), backlog.size())) return;
  if (queuedBytes_ >= limits_.pauseReadingAt) {
    readPaused_ = true;
    return;
  }
  // A read started during the hold may still be outstanding, and a second one would fill the same
  // readBuffer_.
  if (!reading_) readSome();
}

void Connection::readSome() {
  reading_ = true;
  auto handler = [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
    self->onRead(error, size);
  };
  // The rest of a long frame goes straight to its place. Only a rest longer
  // than the read buffer: a read never takes bytes beyond the frame, so a
  // short rest goes through the buffer with whatever follows it.
  const size_t have = frameFilled_ >= kRequestHeaderSize ? frameFilled_ - kRequestHeaderSize : 0;
  // With 20000 payload bytes expected and 8000 here, the remaining 12000 exceed the 8192-byte
  // buffer and are read in place; with 12000 here, the remaining 8000 go through readBuffer_. The
  // choice is stored because serveHeld can begin a frame from the backlog while a read into
  // readBuffer_ is still outstanding.
  readingIntoFrame_ = !held_ && framePayload_ && frameFilled_ >= kRequestHeaderSize &&
                      framePayloadSize_ - have >= readBuffer_.size();
  if (readingIntoFrame_) {
    stream_->readSome(asio::buffer(framePayload_.get() + have, framePayloadSize_ - have),
                      std::move(handler));
    return;
  }
  stream_->readSome(asio::buffer(readBuffer_), std::move(handler));
}

void Connection::onRead(const boost::system::error_code& error, size_t size) {
  reading_ = false;
  if (closed_) return;
  if (held_ && !error) {
    // Kept for after the held request; reading on notices a disconnect.
    backlog_.insert(backlog_.end(), readBuffer_.data(), readBuffer_.data() + size);
    // At the limit reading stops altogether, and serveHeld starts it again after the held request
    // is answered.
    if (backlog_.size() < limits_.pauseReadingAt) readSome();
    return;
  }
  if (error) {
    if (error == asio::error::eof) {
      close(frameFilled_ == 0 ? "disconnected" : "disconnected in the middle of a request");
    } else {
      close("read failed: " + error.message());
    }
    return;
  }
  // A request held for later still lets reading go on, to notice a
  // disconnect; what arrives meanwhile waits in the backlog.
  auto readOnWhileHeld = [this] {
    if (held_ && !closed_ && backlog_.size() < limits_.pauseReadingAt) readSome();
  };
  if (readingIntoFrame_) {
    readingIntoFrame_ = false;
    frameFilled_ += size;
    if (frameFilled_ == kRequestHeaderSize + framePayloadSize_ && !finishFrame()) {
      readOnWhileHeld();
      return;
    }
  } else {
    const uint8_t* data = readBuffer_.data();
    if (!accepted_) {
      if (!takeHandshake(data, size)) return;
    }
    // Bytes left over from the read that completed the handshake are already requests and are
    // handled in the same pass.
    if (size > 0 && !takeRequests(data, size)) {
      readOnWhileHeld();
      return;
    }
  }
  if (queuedBytes_ >= limits_.pauseReadingAt) {
    readPaused_ = true;  // writeNext reads on once the answers have gone
    return;
  }
  readSome();
}

bool Connection::takeHandshake(const uint8_t*& data, size_t& size) {
  if (closeAfterWrite_) return false;  // refused: ignore whatever else arrives
  size_t consumed = 0;
  HandshakeReader::Status status = handshake_.feed(data, size, &consumed);
  data += consumed;
  size -= consumed;
  if (status == HandshakeReader::Status::kNeedMore) return true;
  bool accept = status == HandshakeReader::Status::kComplete &&
                owner_.acceptHandshake(*this, handshake_.handshake());
  // The owner may have closed the connection from within acceptHandshake.
  if (closed_) return false;
  ++deadlineGeneration_;
  deadline_.cancel();
  if (!accept) {
    // No further read is started after a refusal; writeNext sees this flag when the queue has
    // emptied and closes then, so the client still gets its 0 byte.
    closeAfterWrite_ = true;
    send({0});
    return false;
  }
  accepted_ = true;
  lastProgress_ = std::chrono::steady_clock::now();
  send({kHandshakeAccepted});
  return !closed_;
}

// Returns true once every byte is used up, either dispatched or stored as the start of an
// unfinished frame. On false, held_ tells a held request from a closed connection.
bool Connection::takeRequests(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (frameFilled_ == 0 && size >= kRequestHeaderSize) {
      RequestHeader header = parseRequestHeader(data);
      // A negative length reads as a huge unsigned one and fails the same test.
      if (header.payloadLength > limits_.maxRequestPayload) return refuseFrame();
      size_t frameSize = kRequestHeaderSize + header.payloadLength;
      if (size >= frameSize) {
        if (!dispatch(header.command, data + kRequestHeaderSize, header.payloadLength)) {
          // The rest is copied because it lies in a buffer that the next read overwrites.
          if (held_) backlog_.assign(data + frameSize, data + size);
          return false;
        }
        lastProgress_ = std::chrono::steady_clock::now();
        data += frameSize;
        size -= frameSize;
        continue;
      }
    }
    if (!continueFrame(data, size)) {
      if (held_) backlog_.assign(data, data + size);
      return false;
    }
  }
  return true;
}

bool Connection::continueFrame(const uint8_t*& data, size_t& size) {
  // Armed at the frame's first byte only, so a client that trickles bytes cannot extend its time.
  if (frameFilled_ == 0) armDeadline(limits_.frameTimeout, "request frame not completed in time");
  if (frameFilled_ < kRequestHeaderSize) {
    const size_t take = std::min(kRequestHeaderSize - frameFilled_, size);
    std::copy(data, data + take, frameHeader_.begin() + frameFilled_);
    frameFilled_ += take;
    data += take;
    size -= take;
    if (frameFilled_ < kRequestHeaderSize) return true;
    pendingHeader_ = parseRequestHeader(frameHeader_.data());
    if (pendingHeader_.payloadLength > limits_.maxRequestPayload) return refuseFrame();
    // Reserved before allocating. On refusal framePayloadSize_ is still 0, so the dropFrame inside
    // close gives back nothing that was never counted.
    if (!budget_->reserve(pendingHeader_.payloadLength)) {
      close("dropped: the server holds too many unfinished requests");
      return false;
    }
    framePayloadSize_ = pendingHeader_.payloadLength;
    // Not zeroed: the pages of a long frame cost memory only as its bytes
    // arrive.
    framePayload_.reset(new uint8_t[std::max<size_t>(framePayloadSize_, 1)]);
  }
  const size_t have = frameFilled_ - kRequestHeaderSize;
  // Takes no more than this frame lacks; bytes of the next frame stay in data for the loop in
  // takeRequests.
  const size_t take = std::min(framePayloadSize_ - have, size);
  std::copy(data, data + take, framePayload_.get() + have);
  frameFilled_ += take;
  data += take;
  size -= take;
  // An empty payload whose header was split gives 0 < 0 here and is finished at once, without
  // waiting for another read.
  if (have + take < framePayloadSize_) return true;
  return finishFrame();
}

bool Connection::finishFrame() {
  ++deadlineGeneration_;
  deadline_.cancel();
  // The payload, size and code are taken out before dropFrame clears the frame. Its budget is thus
  // returned exactly once, even if dispatch closes the connection, and the bytes outlive the
  // dispatch.
  std::unique_ptr<uint8_t[]> payload = std::move(framePayload_);
  const size_t size = framePayloadSize_;
  const int32_t code = pendingHeader_.command;
  dropFrame();
  lastProgress_ = std::chrono::steady_clock::now();
  return dispatch(code, payload.get(), size);
}

void Connection::dropFrame() {
  // finishFrame has already moved framePayload_ away, so a complete header also counts as a sign
  // that the size must be released.
  if (frameFilled_ >= kRequestHeaderSize || framePayload_) budget_->release(framePayloadSize_);
  framePayload_.reset();
  framePayloadSize_ = 0;
  frameFilled_ = 0;
}

bool Connection::refuseFrame() {
  close("request frame too long or with a negative length");
  return false;
}

bool Connection::dispatch(int32_t code, const uint8_t* payload, size_t size) {
  Message_t request(payload, size);
  // Asked on every attempt, including those from serveHeld, so the owner may hold the same request
  // repeatedly.
  if (owner_.holdRequest(*this, code, request)) {
    if (closed_) return false;
    held_ = true;
    heldCode_ = code;
    // Copied because the payload belongs to the caller and is gone or overwritten after the
    // return.
    heldPayload_.assign(payload, payload + size);
    return false;
  }
  response_.clear();
  owner_.handleRequest(*this, code, request, response_);
  if (closed_) return false;
  send(buildResponseFrame(response_));
  // send closes the connection when the queue passes maxQueuedBytes, so success has to be tested
  // again.
  return !closed_;
}

void Connection::send(std::vector<uint8_t> bytes) {
  if (closed_) return;
  queuedBytes_ += bytes.size();
  outQueue_.push_back(std::move(bytes));
  if (queuedBytes_ > limits_.maxQueuedBytes) {
    close("dropped: does not read its responses");
    return;
  }
  // While a write is under way the bytes only wait; its completion handler calls writeNext, which
  // keeps the answers in order.
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (closed_) return;
  if (outQueue_.empty()) {
    writing_ = false;
    if (closeAfterWrite_) close("handshake refused");
    return;
  }
  writing_ = true;
  // Every answer waiting goes out in one write: one write per answer would
  // cost a client that sends many requests at once a turn of the loop each.
  // The deque keeps its elements in place as more are queued meanwhile.
  constexpr size_t kMaxBuffersPerWrite = 256;
  writeBuffers_.clear();
  for (const std::vector<uint8_t>& bytes : outQueue_) {
    if (writeBuffers_.size() == kMaxBuffersPerWrite) break;
    // The buffers only point at the bytes, so each answer must stay in outQueue_ until the write
    // completes. 600 waiting answers go out as 256, 256 and 88 if no more arrive.
    writeBuffers_.push_back(asio::buffer(bytes));
  }
  stream_->write(writeBuffers_,
                 [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                   if (self->closed_) return;
                   if (error) {
                     self->close("write failed: " + error.message());
                     return;
                   }
                   // Removes just the answers this write carried; those queued meanwhile stand
                   // behind them and go out next.
                   for (size_t i = 0; i < self->writeBuffers_.size(); ++i) {
                     self->queuedBytes_ -= self->outQueue_.front().size();
                     self->outQueue_.pop_front();
                   }
                   if (self->readPaused_ && self->queuedBytes_ < self->limits_.pauseReadingAt) {
                     self->readPaused_ = false;
                     if (!self->reading_) self->readSome();
                   }
                   self->writeNext();
                 });
}

// CommsClient_t: one link to the simulation server. It introduces itself
// with a handshake (client name and kind) and then carries synchronous
// exchanges: one framed request out, one framed response back. The bytes go
// through its transport, a blocking TCP socket unless it is given another.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "link/frame_codec.h"
#include "link/message.h"

struct CommsConnection_t;
class LinkTransport_t;

class CommsClient_t {
 public:
  CommsClient_t(std::string clientName, int32_t clientKind);
  CommsClient_t(std::string clientName, int32_t clientKind,
                std::unique_ptr<LinkTransport_t> transport);
  CommsClient_t(const CommsClient_t&) = delete;
  CommsClient_t& operator=(const CommsClient_t&) = delete;
  virtual ~CommsClient_t();

  // Connects and completes the handshake; throws std::runtime_error with the
  // link's failure texts. Only the low 16 bits of the port are used.
  void connect(const std::string& host, int32_t port);
  // A link the match runner handed down, already connected to the arena
  // listening on `port`: the first connect to that port takes it instead
  // of opening a socket (the handshake is the same).
  void inheritLink(int descriptor, uint16_t port) {
    inheritedFd_ = descriptor;
    inheritedPort_ = port;
  }

  // One exchange: sends the command with its payload and returns the response
  // payload. Throws std::runtime_error on any failure.
  Message_t request(int32_t command, const Message_t& payload);

  // Sends a request whose answer is known beforehand (expectPostedAnswer)
  // without waiting for it. The answers are taken by takeAnswers, or by
  // the next request, which finds them ahead of its own. Throws
  // std::runtime_error with the same texts as request.
  void post(int32_t command, const Message_t& payload);
  // Receives every answer still due to posted requests; an answer other
  // than the known one is "Unexpected server response".
  void takeAnswers();
  // What the server answers every posted request (default: nothing).
  void expectPostedAnswer(const Message_t& answer);

 protected:
  std::unique_ptr<CommsConnection_t> connection_;

 private:
  // Receives the answers due to posted requests, keeping in the
  // connection's answer bytes whatever came after them.
  static void takeDue(CommsConnection_t& link);

  int inheritedFd_ = -1;
  uint16_t inheritedPort_ = 0;
};

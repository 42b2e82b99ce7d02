// CommsConnection_t: the state behind one CommsClient_t. Private to the link
// library; only the link and its tests look inside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_transport.h"

class CommsClient_t;

struct CommsConnection_t {
  CommsConnection_t() = default;
  CommsConnection_t(const CommsConnection_t&) = delete;
  CommsConnection_t& operator=(const CommsConnection_t&) = delete;

  std::string clientName;
  int32_t clientKind = 0;
  CommsClient_t* ownerClient = nullptr;  // set at construction, not read by the link
  // The byte stream; closing it is the transport's destructor's job.
  std::unique_ptr<LinkTransport_t> transport;
  std::mutex lock;  // held for the whole of one request
  // Requests posted whose answers have not been taken yet, and the bytes of
  // those answers received so far.
  size_t unanswered = 0;
  std::vector<uint8_t> answerBytes;
  // The response frame that answers every posted request.
  std::vector<uint8_t> postedAnswer = std::vector<uint8_t>(4, 0);
};

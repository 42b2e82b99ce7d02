// CommsConnection_t: the state behind one CommsClient_t. Private to the link
// library; only the link and its tests look inside.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CommsClient_t;

struct CommsConnection_t {
  CommsConnection_t() = default;
  CommsConnection_t(const CommsConnection_t&) = delete;
  CommsConnection_t& operator=(const CommsConnection_t&) = delete;
  // Shuts the socket down in both directions and closes it, if one is held.
  ~CommsConnection_t();

  std::string clientName;
  int32_t clientKind = 0;
  CommsClient_t* ownerClient = nullptr;  // set at construction, not read by the link
  int socketHandle = -1;                 // -1 when no socket is held
  std::mutex lock;                       // held for the whole of one request
};

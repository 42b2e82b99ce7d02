// RecordTransport: the server end of a client link kept in memory. The link
// (CommsClient_t or Controller_t) is given this transport instead of a
// socket; each record the target serves reaches the link's receive call as
// exactly one receive, the way a SOCK_SEQPACKET pair delivers it, without a
// system call per record. What the link sends is accepted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/link_transport.h"
#include "support/fuzz_input.h"

class RecordTransport : public LinkTransport_t {
 public:
  // `records`: what the server sends, one receive each (non-empty, at most
  // the link's receive size); they must outlive the transport. `endsStream`: after the last record
  // the link sees the end of the stream; without it, a receive past the last record would wait
  // forever on a real socket, and is a finding here.
  RecordTransport(const std::vector<std::vector<uint8_t>>& records, bool endsStream)
      : records_(records), endsStream_(endsStream) {}

  void open(const std::string&, int32_t) override {}
  bool sendAll(const uint8_t*, size_t) override { return true; }

  ptrdiff_t receiveSome(uint8_t* data, size_t size) override {
    if (next_ == records_.size()) {
      FUZZ_CHECK(endsStream_);
      return 0;
    }
    const std::vector<uint8_t>& record = records_[next_++];
    // A longer record would be cut short by a datagram receive.
    FUZZ_CHECK(!record.empty() && record.size() <= size);
    std::memcpy(data, record.data(), record.size());
    return static_cast<ptrdiff_t>(record.size());
  }

 private:
  const std::vector<std::vector<uint8_t>>& records_;
  size_t next_ = 0;
  bool endsStream_;
};

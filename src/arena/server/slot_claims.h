// Which robot link holds which slot of a match. The runner gives each client
// a token of its own; a join must show its slot's token, so no other link
// can take a slot, and a slot is taken once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Message_t;

// N fresh random tokens, one per slot (slot K's at index K - 1).
std::vector<std::string> makeSlotTokens(size_t count);

class SlotClaims {
 public:
  explicit SlotClaims(std::vector<std::string> tokens);

  size_t slotCount() const { return tokens_.size(); }
  // The slot for `connectionId`, or 0 with `error` set.
  int32_t claim(uint32_t connectionId, int32_t slot, const std::string& token, std::string& error);
  // 0: the link holds no slot.
  int32_t slotOf(uint32_t connectionId) const;
  bool claimed(int32_t slot) const { return taken_.at(slot - 1); }

 private:
  std::vector<std::string> tokens_;
  std::vector<bool> taken_;
  std::map<uint32_t, int32_t> slotByConnection_;
};

// The fields of a join request; false when they are missing or malformed.
struct JoinRequest {
  int32_t slot = 0;
  std::string token;
  double clientSeconds = 0.0;
};
bool readJoinRequest(Message_t& request, JoinRequest& join);

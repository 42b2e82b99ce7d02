// Slot tokens and their checks.
#include "arena/server/slot_claims.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include "link/message.h"

// Hands out one random token per slot and records which connection holds which slot. claim writes
// that record only after every check has passed, so a refused claim changes nothing, and no code
// here gives a slot back.
std::vector<std::string> makeSlotTokens(size_t count) {
  std::random_device device;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < count; ++i) {
    std::string token;
    for (int word = 0; word < 4; ++word) {
      char hex[9];
      // Zero padding makes every word exactly eight digits, so a token always has 32; hex has room
      // for the eight and the terminator.
      std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
      token += hex;
    }
    tokens.push_back(token);
  }
  return tokens;
}

SlotClaims::SlotClaims(std::vector<std::string> tokens)
    : tokens_(std::move(tokens)), taken_(tokens_.size(), false) {}

int32_t SlotClaims::claim(uint32_t connectionId, int32_t slot, const std::string& token,
                          std::string& error) {
  if (slotOf(connectionId) != 0) {
    error = "Slot already joined";
    return 0;
  }
  // The range tests come first because they keep slot - 1 a valid index for the token comparison.
  if (slot < 1 || static_cast<size_t>(slot) > tokens_.size() || token != tokens_[slot - 1]) {
    error = "No such slot";
    return 0;
  }
  if (taken_[slot - 1]) {
    error = "Slot already taken";
    return 0;
  }
  taken_[slot - 1] = true;
  slotByConnection_[connectionId] = slot;
  return slot;
}

int32_t SlotClaims::slotOf(uint32_t connectionId) const {
  auto found = slotByConnection_.find(connectionId);
  return found == slotByConnection_.end() ? 0 : found->second;
}

bool readJoinRequest(Message_t& request, JoinRequest& join) {
  try {
    // A read that throws midway leaves earlier fields of join overwritten, so join counts only
    // when the result is true.
    join.slot = request.readInt();
    join.token = request.readString();
    join.clientSeconds = request.readDouble();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

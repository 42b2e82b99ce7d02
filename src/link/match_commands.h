// The two robot-link commands that only the arena's match runner's clients
// send (their codes are in link/protocol.h). They lie outside the range
// 1..31 of the robot protocol, so no client that does not know them can send
// them by accident, and a server that does not know them answers "Unknown
// command N".
//
//   64 join slot   request:  int slot, string token, double clientSeconds
//                  response: string error, double arenaSeconds, double tickSeconds
//       Sent once, right after the robot link's handshake, by a client that
//       the match runner started (it finds its slot in its environment and
//       reads its token once, at start-up, from the descriptor named
//       there, which it then closes). Binds the link to its slot: the robot's id, spawn spot
//       and turn order follow from the slot. In a lockstep match the answer
//       comes at the client's first turn, at arena time
//       max(arena time, clientSeconds); the client's clock reads arenaSeconds
//       from then on. In real time the answer comes at once.
//
//   65 wait until  request:  double arenaSeconds
//                  response: string error, double arenaSeconds
//       Lockstep only. Ends the client's turn; the answer comes when the
//       arena's virtual clock has reached the time asked for and it is the
//       client's turn again, carrying the time now. A time in the past wakes
//       at once. Errors: not a lockstep client, a time that is not a finite
//       number, and the match being over (also the answer to a wait still
//       pending when the match ends).
//
//   66 wait for turn  request:  double arenaSeconds, int wantedReads,
//                               int graphicsSent
//                     response: string error, double arenaSeconds, turn state
//       Wait until for a lockstep client that the runner told it may use
//       turn states. wantedReads holds readBit(code) of each read (a row of
//       link/command_table.h marked turnRead) the client wants; the turn
//       state is a count, then per wanted read in code order its code and,
//       as a string, the very reply that read would get at the start of the
//       turn. Within the turn the client answers those reads itself until a
//       command that may change them (the row's `stales`) goes out.
//       graphicsSent counts the requests the client has sent so far on a
//       graphics link the runner handed down (0 otherwise): the turn ends
//       only once the arena has served that many, so the client need not
//       wait for their answers before it waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/protocol.h"

namespace match_commands {

constexpr int32_t kJoinSlot = commandCode(MatchCommand::JoinSlot);
constexpr int32_t kWaitUntil = commandCode(MatchCommand::WaitUntil);
constexpr int32_t kWaitForTurn = commandCode(MatchCommand::WaitForTurn);

// The environment that the match runner gives its clients.
constexpr const char* kSlotVariable = "ARENA_SLOT";              // 1, 2, ...
constexpr const char* kTokenFdVariable = "ARENA_SLOT_TOKEN_FD";  // where to read the token
// The token itself, for a client started by hand (the match runner never
// puts it in the environment, where a process that can read the client's
// /proc could find it).
constexpr const char* kTokenVariable = "ARENA_SLOT_TOKEN";
constexpr const char* kLockstepVariable = "ARENA_LOCKSTEP";       // "1": arena time
constexpr const char* kRandomSeedVariable = "ARENA_RANDOM_SEED";  // Math.random's seed
// Lockstep only, each "1" or absent: the client may ask for turn states
// (wait for turn), and may send graphics without waiting for each answer,
// taking the answers before its turn ends.
constexpr const char* kTurnStateVariable = "ARENA_TURN_STATE";
constexpr const char* kGraphicsPipelineVariable = "ARENA_GRAPHICS_PIPELINE";
// "FD:PORT": a link to the arena already connected on inherited descriptor
// FD, which the first connect to PORT takes instead of opening a socket.
constexpr const char* kRobotLinkVariable = "ARENA_ROBOT_LINK";
constexpr const char* kGraphicsLinkVariable = "ARENA_GRAPHICS_LINK";
// "1": the client runs in its diagnostics mode (robot --diagnose).
constexpr const char* kDiagnoseVariable = "ARENA_DIAGNOSE";

}  // namespace match_commands

// What a client learns from that environment: its slot, the token that
// proves it, whether the match runs on arena time and the seed of its
// Math.random. The defaults are an ordinary client's.
struct MatchClientSettings {
  int32_t slot = 0;  // 0: not a match runner's client
  std::string token;
  bool lockstep = false;
  std::optional<uint64_t> randomSeed;
  bool turnState = false;
  bool graphicsPipeline = false;
  bool localLinks = false;  // both links were handed down
};

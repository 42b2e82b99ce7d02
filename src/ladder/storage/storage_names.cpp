// The names that states and kinds are stored and shown under.
#include "ladder/storage/storage.h"

namespace ladder {

const char* versionStateName(VersionState state) {
  switch (state) {
    case VersionState::Qualifying:
      return "qualifying";
    case VersionState::Qualified:
      return "qualified";
    case VersionState::Failed:
      return "failed";
    case VersionState::Retired:
      return "retired";
  }
  return "qualifying";
}

std::optional<VersionState> versionStateNamed(const std::string& name) {
  for (VersionState state : {VersionState::Qualifying, VersionState::Qualified,
                             VersionState::Failed, VersionState::Retired}) {
    if (name == versionStateName(state)) return state;
  }
  return std::nullopt;
}

const char* matchKindName(MatchKind kind) {
  return kind == MatchKind::Qualification ? "qualification" : "ladder";
}

const char* matchStateName(MatchState state) {
  switch (state) {
    case MatchState::Queued:
      return "queued";
    case MatchState::Leased:
      return "leased";
    case MatchState::Done:
      return "done";
    case MatchState::Failed:
      return "failed";
  }
  return "queued";
}

}  // namespace ladder

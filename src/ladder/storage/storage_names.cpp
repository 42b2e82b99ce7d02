// The names that states and kinds are stored and shown under, and the
// stored forms every backend shares (stored_columns.h).
#include "ladder/storage/stored_columns.h"

namespace ladder {

// Maps version states, match states and match kinds to their stored words and back, and packs a
// list of workers into one text column. The reverse lookups compare against the forward functions'
// own output, so each word is spelled in one place. An unknown word ends differently by type:
// nullopt for a version state, an exception for a match state, Ladder for a match kind.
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
  // A state left out of this list would still be written by name but read back as nullopt.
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

std::string avoidColumn(const std::vector<std::string>& workers) {
  if (workers.empty()) return "";
  // The leading comma delimits the first worker on both sides like the rest, so ",a," cannot match
  // inside "ba".
  std::string text = ",";
  for (const std::string& w : workers) text += w + ",";
  return text;
}

std::vector<std::string> avoidOf(const std::string& column) {
  std::vector<std::string> workers;
  // Starts past the leading comma: ",a,b," has its next commas at 2 and 4, giving "a" and "b". An
  // empty column skips the loop.
  size_t at = 1;
  while (at < column.size()) {
    size_t end = column.find(',', at);
    if (end == std::string::npos) break;
    workers.push_back(column.substr(at, end - at));
    at = end + 1;
  }
  return workers;
}

MatchState matchStateNamed(const std::string& name) {
  for (MatchState state :
       {MatchState::Queued, MatchState::Leased, MatchState::Done, MatchState::Failed}) {
    if (name == matchStateName(state)) return state;
  }
  throw StorageError("unknown match state " + name);
}

MatchKind matchKindNamed(const std::string& name) {
  return name == matchKindName(MatchKind::Qualification) ? MatchKind::Qualification
                                                         : MatchKind::Ladder;
}

}  // namespace ladder

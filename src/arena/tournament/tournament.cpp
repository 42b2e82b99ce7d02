// Paths, command lines and the manifest of a tournament.
#include "arena/tournament/tournament.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Derives every file name and command line of a match from its number, seed and robots, and
// converts the tournament to and from its manifest. The match's stem is the common root: results,
// recording and log differ only in what follows it. Loading reads the schedule and options back,
// after which the same methods produce paths under the folder the caller gives. The kind and
// version here are written on saving and must match on loading.
constexpr const char* kManifestKind = "arena-tournament";
constexpr int kManifestVersion = 1;

}  // namespace

std::vector<std::string> Tournament::scriptsOf(const ScheduledMatch& match) const {
  std::vector<std::string> list;
  // at() throws on an index outside the scripts instead of reading past the end.
  for (int robot : match.robots) list.push_back(scripts.at(robot));
  return list;
}

std::string Tournament::stemOf(const ScheduledMatch& match) const {
  char text[32];
  // Four digits is a minimum width: 7 gives match-0007 and 12345 gives match-12345, so names stay
  // distinct beyond 9999.
  std::snprintf(text, sizeof text, "match-%04d", match.number);
  return text;
}

std::string Tournament::resultsPath(const ScheduledMatch& match) const {
  return (fs::path(outDir) / kMatchesFolder / (stemOf(match) + ".json")).string();
}

std::string Tournament::recordingPath(const ScheduledMatch& match) const {
  return (fs::path(outDir) / kMatchesFolder / (stemOf(match) + recordingSuffix)).string();
}

std::string Tournament::logPath(const ScheduledMatch& match) const {
  return (fs::path(outDir) / kMatchesFolder / (stemOf(match) + ".log")).string();
}

// Joined with a plain slash rather than fs::path, so the manifest text is the same on every
// platform.
std::string Tournament::relativeRecording(const ScheduledMatch& match) const {
  return std::string(kMatchesFolder) + "/" + stemOf(match) + recordingSuffix;
}

// Looks at the disk rather than at recordingSuffix, and prefers the compressed file if both exist.
// The error_code overload makes a missing or unreadable path count as absent instead of throwing.
std::optional<std::string> Tournament::recordingInFolder(const ScheduledMatch& match) const {
  for (const char* extension : {".jsonl.gz", ".jsonl"}) {
    const std::string relative = std::string(kMatchesFolder) + "/" + stemOf(match) + extension;
    std::error_code error;
    if (fs::is_regular_file(fs::path(outDir) / relative, error)) return relative;
  }
  return std::nullopt;
}

// Returns separate unquoted words, ready for an argument list; planLine adds the quoting. The
// recording option appears only for matches that the recording choice selects.
std::vector<std::string> Tournament::matchCommand(const ScheduledMatch& match) const {
  std::vector<std::string> command{arenaProgram, "--match"};
  for (const std::string& script : scriptsOf(match)) command.push_back(script);
  command.insert(command.end(), {"--seed", std::to_string(match.seed)});
  command.insert(command.end(), matchArguments.begin(), matchArguments.end());
  command.insert(command.end(),
                 {"--robot-port", "0", "--graphics-port", "0", "--results", resultsPath(match)});
  if (recordsMatch(recordings, match))
    command.insert(command.end(), {"--record", recordingPath(match)});
  return command;
}

std::string Tournament::planLine(const ScheduledMatch& match) const {
  std::string line;
  for (const std::string& word : matchCommand(match)) {
    if (!line.empty()) line += ' ';
    line += shellQuote(word);
  }
  // The redirections are added after quoting, because the shell must read them as operators. Only
  // the log's path is quoted.
  return line + " >" + shellQuote(logPath(match)) + " 2>&1";
}

std::string Tournament::replayCommand(const ScheduledMatch& match) const {
  const std::optional<std::string> kept = recordingInFolder(match);
  // With no recording on disk this falls back to the path a recording would have, so the command
  // is still well formed.
  const std::string path = kept ? (fs::path(outDir) / *kept).string() : recordingPath(match);
  return shellQuote(arenaProgram) + " --replay " + shellQuote(path) + " --http 0";
}

std::string shellQuote(const std::string& word) {
  // An empty word must be quoted, or the shell would drop the argument altogether.
  bool plain = !word.empty();
  for (char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '/' || c == '.' || c == '_' || c == '-' || c == '=' || c == ':' || c == ',' ||
                c == '+';
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each one closes the quoting, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Names and scripts are paired by index, so both lists must have the same length. The results
// path, recording name and command are derived from other fields; of these, loading looks only at
// the recording name, for its extension.
json manifestJson(const Tournament& t) {
  json robots = json::array();
  for (size_t i = 0; i < t.scripts.size(); ++i) {
    robots.push_back({{"name", t.names[i]}, {"script", t.scripts[i]}});
  }
  json matches = json::array();
  for (const ScheduledMatch& match : t.schedule) {
    matches.push_back(
        {{"number", match.number},
         {"robots", match.robots},
         {"seed", match.seed},
         {"results", std::string(kMatchesFolder) + "/" + t.stemOf(match) + ".json"},
         {"recording",
          recordsMatch(t.recordings, match) ? json(t.relativeRecording(match)) : json(nullptr)},
         {"command", t.planLine(match)}});
  }
  return {{"kind", kManifestKind},
          {"version", kManifestVersion},
          {"format", formatName(t.format)},
          {"matchesPerPairing", t.matches},
          {"seed", t.seed},
          {"lockstep", t.lockstep},
          {"recordMatches", t.recordings.text()},
          {"arena", t.arenaProgram},
          {"matchArguments", t.matchArguments},
          {"robots", robots},
          {"matches", matches}};
}

// The folder comes from the caller, not the manifest, so paths follow a folder that has been
// moved. Every failure returns nullopt, and JSON errors are caught here rather than passed on.
std::optional<Tournament> tournamentFromManifest(const json& manifest, const std::string& outDir,
                                                 std::string& problem) {
  try {
    if (!manifest.is_object() || manifest.value("kind", std::string()) != kManifestKind) {
      problem = "not a tournament manifest";
      return std::nullopt;
    }
    // A missing version reads as 0, which does not match and is refused.
    if (manifest.value("version", 0) != kManifestVersion) {
      problem = "a tournament manifest of another version";
      return std::nullopt;
    }
    Tournament t;
    t.format = manifest.at("format").get<std::string>() == "melee" ? TournamentFormat::Melee
                                                                   : TournamentFormat::Pairs;
    t.matches = manifest.at("matchesPerPairing").get<int>();
    t.seed = manifest.at("seed").get<uint64_t>();
    t.lockstep = manifest.at("lockstep").get<bool>();
    t.arenaProgram = manifest.at("arena").get<std::string>();
    t.matchArguments = manifest.at("matchArguments").get<std::vector<std::string>>();
    t.outDir = outDir;
    for (const json& robot : manifest.at("robots")) {
      t.names.push_back(robot.at("name").get<std::string>());
      t.scripts.push_back(robot.at("script").get<std::string>());
    }
    // Absent from the manifest of a tournament that recorded every match.
    const std::string choice = manifest.value("recordMatches", std::string("all"));
    std::vector<std::string> words;
    const size_t space = choice.find(' ');
    // Splits at the first space only, so the rest stays one word even if it contains spaces.
    // Without a space, npos makes substr take the whole text.
    words.push_back(choice.substr(0, space));
    if (space != std::string::npos) words.push_back(choice.substr(space + 1));
    // Needs t.names, so the robots must be read before this point.
    std::optional<RecordingChoice> recordings = parseRecordingChoice(words, t.names, problem);
    if (!recordings) return std::nullopt;
    t.recordings = *recordings;
    for (const json& entry : manifest.at("matches")) {
      // Older tournaments recorded plain text; the name says which.
      const auto recording = entry.find("recording");
      if (recording != entry.end() && recording->is_string()) {
        const std::string name = recording->get<std::string>();
        const std::string plain = ".jsonl";
        // Compares the end of the name, so match-0007.jsonl matches and match-0007.jsonl.gz does
        // not. One plain name sets the suffix for the whole tournament.
        if (name.size() >= plain.size() &&
            name.compare(name.size() - plain.size(), plain.size(), plain) == 0) {
          t.recordingSuffix = plain;
        }
      }
      ScheduledMatch match;
      match.number = entry.at("number").get<int>();
      match.robots = entry.at("robots").get<std::vector<int>>();
      match.seed = entry.at("seed").get<uint64_t>();
      // Robot indices are checked against the scripts read above, so that scriptsOf cannot throw
      // later for a loaded schedule.
      for (int robot : match.robots) {
        if (robot < 0 || robot >= static_cast<int>(t.scripts.size())) {
          problem = "a match names a robot that the manifest does not list";
          return std::nullopt;
        }
      }
      t.schedule.push_back(std::move(match));
    }
    return t;
  } catch (const json::exception& failure) {
    // Reached when a required key is absent or a value has the wrong type, since at(), get() and
    // value() throw json exceptions for these.
    problem = std::string("malformed tournament manifest: ") + failure.what();
    return std::nullopt;
  }
}

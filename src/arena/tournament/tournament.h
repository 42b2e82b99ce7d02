// A tournament as one value: its robots, schedule and match options, the
// files each match writes under the output folder, the command line that
// plays each match, and the manifest (tournament.json) that lets
// `--tournament-report` rebuild the results from the folder alone.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "arena/tournament/recording_choice.h"
#include "arena/tournament/schedule.h"

struct Tournament {
  std::vector<std::string> scripts;  // absolute paths, one per robot
  std::vector<std::string> names;    // unique display names, same order
  TournamentFormat format = TournamentFormat::Pairs;
  int matches = 1;  // per pairing (pairs) or in all (melee)
  uint64_t seed = 1;
  bool lockstep = false;
  std::string arenaProgram;                 // the arena that plays each match
  std::vector<std::string> matchArguments;  // options every match gets
  std::string outDir;                       // absolute
  std::vector<ScheduledMatch> schedule;
  RecordingChoice recordings;  // which matches keep their recording
  // A recording's file name after the match's stem: compressed, but in the
  // folder of a tournament from before compression, as its manifest says.
  std::string recordingSuffix = ".jsonl.gz";

  std::vector<std::string> scriptsOf(const ScheduledMatch& match) const;
  std::string stemOf(const ScheduledMatch& match) const;  // "match-0007"
  std::string resultsPath(const ScheduledMatch& match) const;
  std::string recordingPath(const ScheduledMatch& match) const;
  std::string logPath(const ScheduledMatch& match) const;
  // Relative to outDir, as the report links them.
  std::string relativeRecording(const ScheduledMatch& match) const;
  // The recording the match left in the folder, relative to outDir: the
  // compressed one (.jsonl.gz) or the plain one (.jsonl), whichever is
  // there; none when the match kept no recording.
  std::optional<std::string> recordingInFolder(const ScheduledMatch& match) const;

  // The arena's argument list for one match (program first).
  std::vector<std::string> matchCommand(const ScheduledMatch& match) const;
  // The same as one shell line, its output sent to the match's log.
  std::string planLine(const ScheduledMatch& match) const;
  // How to watch a match's recording (the kept one, when there is one).
  std::string replayCommand(const ScheduledMatch& match) const;
};

// The folder under outDir that holds the matches' files.
constexpr const char* kMatchesFolder = "matches";
constexpr const char* kManifestFile = "tournament.json";

nlohmann::json manifestJson(const Tournament& tournament);
// The tournament a manifest describes, with outDir set to `outDir`; nullopt
// with `problem` set when the text is not a manifest.
std::optional<Tournament> tournamentFromManifest(const nlohmann::json& manifest,
                                                 const std::string& outDir, std::string& problem);

// `word` quoted for a POSIX shell when it needs to be.
std::string shellQuote(const std::string& word);

// Playing a tournament's matches through the pool, with the progress
// display, and reading each one's results as it finishes.
#include "arena/tournament/play_matches.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

#include "arena/match/client_box.h"
#include "arena/match/client_outcome.h"
#include "arena/match/core_places.h"
#include "arena/match/speedups.h"
#include "arena/tournament/match_pool.h"
#include "arena/tournament/progress.h"

namespace fs = std::filesystem;

namespace {

std::string describeMatch(const Tournament& t, const MatchRecord& record, double seconds) {
  char wall[32];
  std::snprintf(wall, sizeof wall, ", %.1f s", seconds);
  std::string text = "match " + std::to_string(record.match.number) + "/" +
                     std::to_string(t.schedule.size()) + " (seed " +
                     std::to_string(record.match.seed) + wall + "):";
  if (record.failed) return text + " nobody entered";
  std::vector<const SlotResult*> byPlace;
  for (const SlotResult& slot : record.slots) byPlace.push_back(&slot);
  // Placed robots come first, by place. Unplaced ones all hold place 0 and so compare equal, and
  // the stable sort leaves them, like robots that share a place, in slot order.
  std::stable_sort(byPlace.begin(), byPlace.end(), [](const SlotResult* a, const SlotResult* b) {
    return a->placed != b->placed ? a->placed : a->place < b->place;
  });
  for (const SlotResult* slot : byPlace) {
    text += " " + (slot->placed ? std::to_string(slot->place) + "." : std::string("-")) + " " +
            t.names[slot->robot];
    // The healthy ends go without saying.
    const std::optional<ClientResult> result = resultNamed(slot->result);
    // A result text that names no known ClientResult, such as that of a match without a client
    // list, adds nothing either.
    if (result && !healthyResult(*result)) {
      text += " (" + slot->result + ")";
    }
  }
  if (record.cutShort) text += "; cut short, " + cutShortNote(record, t.names);
  return text;
}

}  // namespace

TournamentResults playMatches(const Tournament& t, const std::vector<ScheduledMatch>& matches,
                              int jobs, double wallLimit, bool verbose, std::ostream& out) {
  std::vector<MatchJob> jobList;
  for (const ScheduledMatch& match : matches) {
    // The index is the match's position in the whole schedule, not in `matches`: when a resumed
    // tournament plays only match 42, its job has index 41, and the callback below finds it again
    // as t.schedule[41].
    jobList.push_back(MatchJob{match.number - 1, t.matchCommand(match), t.logPath(match)});
  }
  PoolSettings settings;
  settings.jobs = jobs;
  if (speedupOn(Speedup::CorePlacement)) settings.places = corePlaces(jobs);
  // One trial of the box's namespaces for the whole tournament instead of
  // one in every match: each is a namespace set-up and teardown, which the
  // kernel serialises across the machine.
  if (ClientBox::namespacesWork()) {
    settings.environment.push_back(std::string(kNamespacesFoundVariable) + "=1");
  }
  if (wallLimit > 0) {
    // Each match cuts itself short at its wall-clock limit and is scored;
    // only one that does not (a hung arena) is stopped here, and missing.
    settings.allowance = std::chrono::milliseconds(
        static_cast<int64_t>((wallLimit + kWallLimitBackstopSeconds) * 1000));
  }
  out << "tournament: " << matches.size();
  if (matches.size() != t.schedule.size()) out << " of " << t.schedule.size();
  out << (matches.size() != t.schedule.size() ? " matches left to play" : " matches") << " of "
      << t.names.size() << " robots (" << formatName(t.format) << ", seed " << t.seed << ", "
      << (t.lockstep ? "lockstep" : "real time") << "), " << jobs << " at a time, in " << t.outDir
      << std::endl;

  // The total is the number of matches in this run, so a resumed tournament's bar starts from
  // zero, while the verbose lines number the matches within the whole schedule.
  Progress progress(out, isatty(STDOUT_FILENO) != 0, verbose, static_cast<int>(matches.size()));
  // Both maps are keyed by schedule index, so that the results can be put in the order of
  // `matches` at the end, whichever match finishes first.
  std::map<int, MatchRecord> records;
  std::map<int, std::string> missing;
  TournamentResults results;
  MatchPool pool(settings);
  bool complete = pool.run(
      jobList,
      [&](const MatchJob& job, const JobResult& result) {
        const ScheduledMatch& match = t.schedule[job.index];
        const std::string name = std::string(kMatchesFolder) + "/" + t.stemOf(match) + ".json";
        // An interrupted match enters neither map and does not advance the progress; the loop at
        // the end therefore names it as not played.
        if (result.end == JobEnd::Interrupted) {
          // Its results would be those of a match cut short.
          std::error_code ignored;
          // The overload with an error code does not throw when the file cannot be removed.
          fs::remove(t.resultsPath(match), ignored);
          if (!keepsRecordingWithoutResults(t.recordings, match)) {
            fs::remove(t.recordingPath(match), ignored);
          }
          return;
        }
        MatchRecord record;
        std::string problem;
        MatchFile read = readMatchFile(t, match, record, problem);
        // A readable file is not enough: if the process was stopped or did not start, its results
        // are not used and the match is listed as missing.
        const bool usable = read == MatchFile::Read && result.end == JobEnd::Finished;
        // Whether a recording is kept can depend on the standings only when there is a usable
        // record; otherwise the match alone decides.
        if (usable ? !keepsRecording(t.recordings, record, t.names)
                   : !keepsRecordingWithoutResults(t.recordings, match)) {
          std::error_code ignored;
          fs::remove(t.recordingPath(match), ignored);
        }
        if (usable) {
          // Described before the record is moved into the map, since the move may leave its slots
          // empty.
          progress.matchFinished(describeMatch(t, record, result.seconds));
          records[job.index] = std::move(record);
          return;
        }
        // How the job ended is asked before what its file held, so a match that timed out is
        // reported as such even if it left a file. The exit status is given only when the file was
        // neither read nor skipped.
        std::string why =
            result.end == JobEnd::TimedOut        ? "stopped: did not end at its wall-clock limit"
            : result.end == JobEnd::FailedToStart ? "could not be started"
            : read == MatchFile::Skipped
                ? "unusable results (" + problem + ")"
                : "no results (exit status " + std::to_string(result.exitStatus) + ")";
        missing[job.index] =
            name + ": " + why + ", see " + kMatchesFolder + "/" + t.stemOf(match) + ".log";
        progress.matchFinished("match " + std::to_string(match.number) + "/" +
                               std::to_string(t.schedule.size()) + ": " + why);
      },
      [&] { progress.tick(); });
  progress.finish();

  results.interrupted = !complete;
  // Each match asked for ends up either among the records or among the missing, in the order of
  // `matches`.
  for (const ScheduledMatch& match : matches) {
    int index = match.number - 1;
    if (records.count(index)) {
      results.records.push_back(std::move(records[index]));
    } else if (missing.count(index)) {
      results.missing.push_back(missing[index]);
    } else {
      results.missing.push_back(std::string(kMatchesFolder) + "/" + t.stemOf(match) +
                                ".json: " + kNotPlayed);
    }
  }
  return results;
}

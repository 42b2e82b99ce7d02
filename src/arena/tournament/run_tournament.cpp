// Setting a tournament up, playing or planning it, and writing its results.
#include "arena/tournament/run_tournament.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "arena/match/prelude.h"
#include "arena/tournament/match_arguments.h"
#include "arena/tournament/play_matches.h"
#include "arena/tournament/report_html.h"
#include "arena/tournament/report_server.h"
#include "arena/tournament/tournament.h"
#include "arena/tournament/tournament_results.h"
#include "arena/world/printable_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
// The status a shell reports for a program ended by SIGINT: 128 + 2.
constexpr int kStatusInterrupted = 130;
constexpr int kDefaultPairMatches = 4;
constexpr int kDefaultMeleeMatches = 12;

std::string selfPath() {
  std::error_code error;
  // The link gives the full path of the running program. If it cannot be read, the bare name is
  // used, which leaves finding it to the PATH.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("arena") : self.string();
}

// The first word of a match's plan line that holds a control character:
// a newline would end the line there (and start another command), and the
// other controls have no business in a path either. Everything else is
// quoted by shellQuote.
std::optional<std::string> wordNoPlanLineCarries(const Tournament& t) {
  auto carried = [](const std::string& word) {
    // The cast matters where char is signed: a byte of a UTF-8 letter such as 0xC3 would be
    // negative there, and so count as below 0x20.
    return std::none_of(word.begin(), word.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  };
  for (const ScheduledMatch& match : t.schedule) {
    std::vector<std::string> words = t.matchCommand(match);
    words.push_back(t.logPath(match));
    for (const std::string& word : words) {
      if (!carried(word)) return word;
    }
  }
  return std::nullopt;
}

// `word` quoted, with its control characters written as escapes, for a
// message.
std::string visible(const std::string& word) {
  return "\"" + printableText(word) + "\"";
}

uint64_t randomSeed() {
  std::random_device device;
  // Two 32-bit draws make 64 bits, of which the low 53 are kept. Each integer below 2^53 has an
  // exact double, so the seed survives a JSON reader that holds numbers as doubles.
  return (static_cast<uint64_t>(device()) << 32 | device()) & ((1ull << 53) - 1);
}

std::string defaultOutDir() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "tournament-%Y%m%d-%H%M%S", &local);
  std::string dir = stamp;
  // The stamp is only exact to the second, so a second tournament started within it gets "-2", the
  // next "-3". The folder is not created here.
  for (int n = 2; fs::exists(dir); ++n) dir = std::string(stamp) + "-" + std::to_string(n);
  return dir;
}

std::optional<nlohmann::json> readJsonFile(const std::string& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad input gives a discarded value, which is tested next, and ends
  // as a message in `problem`.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) {
    problem = path + " is not valid JSON";
    return std::nullopt;
  }
  return doc;
}

// How many match results are missing, then those that are missing for a
// reason of their own (a match that failed, a file that was unusable), a
// few by name; the matches that were simply never played are only counted,
// and results.json names every one.
std::string missingText(const Tournament& t, const TournamentResults& results) {
  if (results.missing.empty()) return {};
  constexpr size_t kNamedAtMost = 10;
  std::ostringstream text;
  text << "tournament: " << results.missing.size() << " of " << t.schedule.size()
       << " match results missing";
  const std::string notPlayed = kNotPlayed;
  std::vector<std::string> named;
  for (const std::string& entry : results.missing) {
    // An entry counts as unplayed when it ends with kNotPlayed. The size is tested first because
    // the subtraction is unsigned and would wrap for a shorter entry, making compare throw.
    const bool unplayed =
        entry.size() >= notPlayed.size() &&
        entry.compare(entry.size() - notPlayed.size(), notPlayed.size(), notPlayed) == 0;
    if (!unplayed) named.push_back(entry);
  }
  // With 15 missing, 3 of them never played, 12 are named: the text says "(3 not played)", lists
  // ten and ends with "and 2 more".
  if (named.size() < results.missing.size()) {
    text << " (" << results.missing.size() - named.size() << " not played)";
  }
  text << "\n";
  for (size_t k = 0; k < named.size() && k < kNamedAtMost; ++k) {
    text << "tournament:   " << named[k] << "\n";
  }
  if (named.size() > kNamedAtMost) {
    text << "tournament:   and " << named.size() - kNamedAtMost << " more, named in results.json\n";
  }
  return text.str();
}

std::string resumeCommand(const Tournament& t) {
  // Both paths are quoted, so the command can be pasted into a shell even when they contain
  // spaces.
  return shellQuote(t.arenaProgram) + " --resume " + shellQuote(t.outDir);
}

// results.json and report.html, then the ranking on `out`.
int writeOutputs(const Tournament& t, const TournamentResults& results,
                 const TournamentAnalysis& analysis, std::ostream& out, std::ostream& err) {
  std::string error;
  const fs::path dir(t.outDir);
  // The replace handler turns bytes that are not valid UTF-8, which a file name may contain, into
  // the replacement character. The default handler would throw and lose the results.
  std::string json = resultsJson(t, results, analysis)
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "\n";
  // The report is not attempted once results.json has failed, so `error` tells of the first
  // failure. Nothing is printed to `out` until both files are written.
  if (!writeFileAtomically((dir / "results.json").string(), json, error) ||
      !writeFileAtomically((dir / "report.html").string(), reportHtml(t, results, analysis),
                           error)) {
    err << "arena: " << error << std::endl;
    return kStatusFailed;
  }
  for (const std::string& file : results.skipped) out << "tournament: skipped " << file << "\n";
  out << missingText(t, results);
  out << formatCutShort(t, results);
  out << "tournament: ranking\n" << formatRanking(t, analysis);
  out << "tournament: results in " << (dir / "results.json").string() << ", report in "
      << (dir / "report.html").string() << std::endl;
  if (!results.missing.empty()) {
    out << "tournament: to play the " << results.missing.size()
        << (results.missing.size() == 1 ? " missing match: " : " missing matches: ")
        << resumeCommand(t) << std::endl;
  }
  // With no match played the status is a failure although both files were written.
  // reportFromFolder looks at analysis.played for this reason.
  return analysis.played == 0 ? kStatusFailed : 0;
}

// The tournament in `dirGiven` as its manifest describes it; nullopt, with
// the reason on `err` under `option`'s name, when there is none.
std::optional<Tournament> tournamentInFolder(const std::string& dirGiven, const char* option,
                                             std::ostream& err) {
  const std::string dir = fs::absolute(dirGiven).lexically_normal().string();
  std::string problem;
  std::optional<nlohmann::json> manifest =
      readJsonFile((fs::path(dir) / kManifestFile).string(), problem);
  std::optional<Tournament> t;
  // Whichever step fails leaves its reason in `problem`, so one message below covers an unreadable
  // manifest and an unusable one. It names the folder as the user typed it.
  if (manifest) t = tournamentFromManifest(*manifest, dir, problem);
  if (!t) err << "arena: " << option << " " << dirGiven << ": " << problem << std::endl;
  return t;
}

// Holds the tournament's folder for one arena while it plays there: a
// second one (another --resume, say) would play the same matches into the
// same files.
class FolderLock {
 public:
  // The lock is taken on the manifest, so that file must exist before a FolderLock is made. An
  // flock belongs to the open file, which a started program would share through an inherited
  // descriptor; O_CLOEXEC keeps a match from holding the lock after this arena has ended.
  explicit FolderLock(const Tournament& t)
      : fd_(open((fs::path(t.outDir) / kManifestFile).c_str(), O_RDONLY | O_CLOEXEC)) {
    // LOCK_NB makes a second arena give up at once instead of waiting for the first to finish. A
    // failed open also counts as not held.
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock. Copies are forbidden below because two objects
    // would close the same descriptor.
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

int jobsOf(const TournamentOptions& options) {
  // hardware_concurrency may return 0 when the number is unknown; at least one job is then used.
  return options.jobs > 0 ? options.jobs
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Plays the matches of `t` that `done` (what its folder held) lacks, then
// writes the outputs of the whole tournament. A fresh tournament is one
// with nothing done, so a resumed one goes the same way to the same files.
int playRest(const Tournament& t, const TournamentResults& done, const TournamentOptions& options,
             std::ostream& out, std::ostream& err) {
  // Held until the function returns, so it covers the writing of the outputs as well as the play.
  FolderLock lock(t);
  if (!lock.held()) {
    err << "arena: " << t.outDir << " is being played by another arena right now" << std::endl;
    return kStatusUsage;
  }
  // Matches are recognised by their number in the schedule, so a record in `done` stands for the
  // match with the same number.
  std::set<int> have;
  for (const MatchRecord& record : done.records) have.insert(record.match.number);
  std::vector<ScheduledMatch> rest;
  std::set<std::string> replaced;  // the results files of `rest`, which are played afresh
  for (const ScheduledMatch& match : t.schedule) {
    if (have.count(match.number)) continue;
    rest.push_back(match);
    // The ending ".json:" closes the name, so that a stem ending in 1 does not also fit one that
    // goes on as 10. The skipped entries are compared with these beginnings below.
    replaced.insert(std::string(kMatchesFolder) + "/" + t.stemOf(match) + ".json:");
  }
  // `rest` may be empty, when a finished tournament is resumed. The outputs are still written
  // again from what was done.
  TournamentResults results =
      playMatches(t, rest, jobsOf(options), wallLimitOf(t.matchArguments), options.verbose, out);
  if (results.interrupted) out << "tournament: interrupted; the ranking so far" << std::endl;
  results.records.insert(results.records.end(), done.records.begin(), done.records.end());
  // New records stand before the old ones at this point; sorting by number restores the schedule's
  // order. The two groups share no number, since `rest` left out whatever `done` had.
  std::stable_sort(
      results.records.begin(), results.records.end(),
      [](const MatchRecord& a, const MatchRecord& b) { return a.match.number < b.match.number; });
  // A note about an unusable file is dropped when its match was in `rest`, as it describes the
  // file of the earlier run. Notes on other files are carried over into the new results.
  for (const std::string& file : done.skipped) {
    const bool ofReplayed =
        std::any_of(replaced.begin(), replaced.end(),
                    [&](const std::string& n) { return file.compare(0, n.size(), n) == 0; });
    if (!ofReplayed) results.skipped.push_back(file);
  }
  // An interrupted run still writes its files and ranking from the matches that finished. Its
  // status then gives way to the one for an interruption.
  int status = writeOutputs(t, results, analyse(t, results), out, err);
  return results.interrupted ? kStatusInterrupted : status;
}

int resumeFolder(const TournamentOptions& options, std::ostream& out, std::ostream& err) {
  std::optional<Tournament> t = tournamentInFolder(options.resumeDir, "--resume", err);
  if (!t) return kStatusUsage;
  TournamentResults done = readResultsFolder(*t);
  // Only the message depends on this test. playRest is called either way, and with all records
  // present it just renews results.json and report.html.
  if (done.records.size() == t->schedule.size()) {
    out << "tournament: every match in " << t->outDir << " has its results; none to play"
        << std::endl;
  }
  return playRest(*t, done, options, out, err);
}

int reportFromFolder(const std::string& dirGiven, const ViewerOptions& viewer,
                     const std::string& listenAddress, std::ostream& out, std::ostream& err) {
  std::optional<Tournament> t = tournamentInFolder(dirGiven, "--tournament-report", err);
  if (!t) return kStatusUsage;
  TournamentResults results = readResultsFolder(*t);
  const TournamentAnalysis analysis = analyse(*t, results);
  const int status = writeOutputs(*t, results, analysis, out, err);
  // A report without a ranking is still worth a look; one not written is not.
  const bool written = status == 0 || analysis.played == 0;
  if (!viewer.serving() || !written) return status;
  // Once the report is served, the server's status becomes the command's, so a stop by signal
  // gives 0 even if no match had been played.
  return serveTournamentReport(*t, results, analysis, viewer, listenAddress, out, err);
}

}  // namespace

int runTournamentCommand(const TournamentOptions& options, const MatchConfig& match,
                         const ViewerOptions& viewer, const std::string& listenAddress,
                         std::ostream& out, std::ostream& err) {
  // The modes are tested in a fixed order: resuming, then reporting, then a new tournament. The
  // checks on scripts further down therefore do not apply to a folder that already has its
  // manifest.
  if (!options.resumeDir.empty()) return resumeFolder(options, out, err);
  if (!options.reportDir.empty()) {
    if (!options.scripts.empty()) {
      err << "arena: --tournament and --tournament-report cannot be combined" << std::endl;
      return kStatusUsage;
    }
    return reportFromFolder(options.reportDir, viewer, listenAddress, out, err);
  }
  if (match.clients.active()) {
    err << "arena: --tournament and --match cannot be combined" << std::endl;
    return kStatusUsage;
  }
  if (options.scripts.size() < 2) {
    err << "arena: a tournament needs at least two robot scripts" << std::endl;
    return kStatusUsage;
  }
  for (const std::string& script : options.scripts) {
    std::error_code error;
    std::ifstream in(script, std::ios::binary);
    // Both tests are needed: a directory can be opened as a stream on Linux without being a
    // regular file, and a regular file may lack read permission.
    if (!fs::is_regular_file(script, error) || !in) {
      err << "arena: cannot read robot script " << script << std::endl;
      return kStatusUsage;
    }
  }

  Tournament t;
  for (const std::string& script : options.scripts) {
    // Absolute paths keep naming the same scripts when a plan's lines are run from another
    // directory.
    t.scripts.push_back(fs::absolute(script).lexically_normal().string());
  }
  t.names = clientNames(options.scripts);
  // Any format other than "melee" is played as pairs.
  t.format = options.format == "melee" ? TournamentFormat::Melee : TournamentFormat::Pairs;
  t.matches = options.matches > 0                   ? options.matches
              : t.format == TournamentFormat::Melee ? kDefaultMeleeMatches
                                                    : kDefaultPairMatches;
  // The seed must be settled before makeSchedule, which takes it together with the format, the
  // number of scripts and the matches set above. A random one is kept in `t` like a given one.
  t.seed = match.seed ? *match.seed : randomSeed();
  t.arenaProgram = selfPath();
  t.schedule = makeSchedule(t.format, static_cast<int>(t.scripts.size()), t.matches, t.seed);
  std::string badChoice;
  std::optional<RecordingChoice> recordings =
      parseRecordingChoice(options.recordMatches, t.names, badChoice);
  if (!recordings) {
    err << "arena: " << badChoice << std::endl;
    return kStatusUsage;
  }
  t.recordings = *recordings;

  // What every match is given, the same for the matches played here and
  // for a plan's lines.
  MatchConfig forEachMatch = match;
  t.lockstep = !options.realTime;
  forEachMatch.lockstep.enabled = t.lockstep;
  if (!t.lockstep) {
    const LockstepOptions defaults;
    // The limit is compared with a default-made LockstepOptions, so a user who passes exactly the
    // default value gets no note.
    if (match.lockstep.thinkLimitMs != defaults.thinkLimitMs) {
      out << "tournament: note: --think-limit applies to lockstep matches only; ignored"
          << std::endl;
    }
    // A negative budget means that none was given; 0 is a given one and brings the note.
    if (match.lockstep.thinkBudgetSeconds >= 0) {
      out << "tournament: note: --think-budget applies to lockstep matches only; ignored"
          << std::endl;
    }
  }
  // Every match, on every path, cuts itself short at this limit and is
  // scored as it stands then.
  if (forEachMatch.clients.wallLimitSeconds <= 0) {
    forEachMatch.clients.wallLimitSeconds = defaultMatchWallLimit(match.world.timeLimit);
  }
  // The arguments are made only after lockstep and the wall limit have been settled in
  // forEachMatch, as later changes to it would not reach them. playRest reads the limit back from
  // here with wallLimitOf.
  t.matchArguments = matchArguments(forEachMatch);

  const std::string outDir = options.outDir.empty() ? defaultOutDir() : options.outDir;
  t.outDir = fs::absolute(outDir).lexically_normal().string();
  if (viewer.serving()) {
    // No match of a tournament is watched live; its recordings are.
    out << "tournament: note: --http serves no match of a tournament; to watch the replays "
           "afterwards: "
        << shellQuote(t.arenaProgram) << " --tournament-report " << shellQuote(t.outDir)
        << " --http " << viewer.httpPort << std::endl;
  }
  if (!options.planFile.empty()) {
    // Tested before a folder or manifest is made, so a refused plan leaves nothing behind on disk.
    if (std::optional<std::string> word = wordNoPlanLineCarries(t)) {
      err << "arena: --plan: a plan has one line per match, and " << visible(*word)
          << " has a control character that no line can carry (rename it, or play the "
             "tournament without --plan)"
          << std::endl;
      return kStatusUsage;
    }
  }
  std::error_code error;
  // Only a manifest makes a folder taken. An existing folder without one is accepted, and
  // create_directories does not mind that it exists.
  if (fs::exists(fs::path(t.outDir) / kManifestFile, error)) {
    err << "arena: " << outDir << " already holds a tournament; choose another --out folder"
        << std::endl;
    return kStatusUsage;
  }
  fs::create_directories(fs::path(t.outDir) / kMatchesFolder, error);
  if (error) {
    err << "arena: cannot make " << outDir << ": " << error.message() << std::endl;
    return kStatusUsage;
  }
  std::string problem;
  // The manifest has to be written before playRest, whose FolderLock opens it. It is written for a
  // plan too, since --tournament-report reads it once the plan's lines have been run.
  if (!writeFileAtomically((fs::path(t.outDir) / kManifestFile).string(),
                           manifestJson(t).dump(2) + "\n", problem)) {
    err << "arena: " << problem << std::endl;
    return kStatusFailed;
  }

  // A plan ends the command here without playing anything. Its file is written to the path as
  // given, relative to the current directory and not to the tournament's folder.
  if (!options.planFile.empty()) {
    std::string plan;
    for (const ScheduledMatch& m : t.schedule) plan += t.planLine(m) + "\n";
    if (!writeFileAtomically(options.planFile, plan, problem)) {
      err << "arena: " << problem << std::endl;
      return kStatusFailed;
    }
    out << "tournament: plan of " << t.schedule.size() << " matches written to " << options.planFile
        << " (one command line each; output under " << t.outDir << ")\n"
        << "tournament: run it, e.g. with: parallel < " << shellQuote(options.planFile)
        << "\ntournament: then: " << shellQuote(t.arenaProgram) << " --tournament-report "
        << shellQuote(t.outDir) << std::endl;
    return 0;
  }

  // Empty results mean that nothing is done yet, so `rest` becomes the whole schedule.
  return playRest(t, TournamentResults{}, options, out, err);
}

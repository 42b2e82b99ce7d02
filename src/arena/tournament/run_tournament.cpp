// Setting a tournament up, playing or planning it, and writing its results.
#include "arena/tournament/run_tournament.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "arena/match/prelude.h"
#include "arena/tournament/match_arguments.h"
#include "arena/tournament/play_matches.h"
#include "arena/tournament/report_html.h"
#include "arena/tournament/tournament.h"
#include "arena/tournament/tournament_results.h"
#include "arena/world/printable_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
constexpr int kStatusInterrupted = 130;
constexpr int kDefaultPairMatches = 4;
constexpr int kDefaultMeleeMatches = 12;

std::string selfPath() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("arena") : self.string();
}

// The first word of a match's plan line that holds a control character:
// a newline would end the line there (and start another command), and the
// other controls have no business in a path either. Everything else is
// quoted by shellQuote.
std::optional<std::string> wordNoPlanLineCarries(const Tournament& t) {
  auto carried = [](const std::string& word) {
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
  return (static_cast<uint64_t>(device()) << 32 | device()) & ((1ull << 53) - 1);
}

std::string defaultOutDir() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "tournament-%Y%m%d-%H%M%S", &local);
  std::string dir = stamp;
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
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) {
    problem = path + " is not valid JSON";
    return std::nullopt;
  }
  return doc;
}

// results.json and report.html, then the ranking on `out`.
int writeOutputs(const Tournament& t, const TournamentResults& results, std::ostream& out,
                 std::ostream& err) {
  TournamentAnalysis analysis = analyse(t, results);
  std::string error;
  const fs::path dir(t.outDir);
  std::string json = resultsJson(t, results, analysis)
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "\n";
  if (!writeFileAtomically((dir / "results.json").string(), json, error) ||
      !writeFileAtomically((dir / "report.html").string(), reportHtml(t, results, analysis),
                           error)) {
    err << "arena: " << error << std::endl;
    return kStatusFailed;
  }
  for (const std::string& file : results.skipped) out << "tournament: skipped " << file << "\n";
  if (!results.missing.empty()) {
    out << "tournament: " << results.missing.size() << " of " << t.schedule.size()
        << " match results missing:";
    for (const std::string& file : results.missing) out << " " << file;
    out << "\n";
  }
  out << formatCutShort(t, results);
  out << "tournament: ranking\n" << formatRanking(t, analysis);
  out << "tournament: results in " << (dir / "results.json").string() << ", report in "
      << (dir / "report.html").string() << std::endl;
  return analysis.played == 0 ? kStatusFailed : 0;
}

int reportFromFolder(const std::string& dirGiven, std::ostream& out, std::ostream& err) {
  const std::string dir = fs::absolute(dirGiven).lexically_normal().string();
  std::string problem;
  std::optional<nlohmann::json> manifest =
      readJsonFile((fs::path(dir) / kManifestFile).string(), problem);
  std::optional<Tournament> t;
  if (manifest) t = tournamentFromManifest(*manifest, dir, problem);
  if (!t) {
    err << "arena: --tournament-report " << dirGiven << ": " << problem << std::endl;
    return kStatusUsage;
  }
  TournamentResults results = readResultsFolder(*t);
  return writeOutputs(*t, results, out, err);
}

}  // namespace

int runTournamentCommand(const TournamentOptions& options, const MatchConfig& match,
                         std::ostream& out, std::ostream& err) {
  if (!options.reportDir.empty()) {
    if (!options.scripts.empty()) {
      err << "arena: --tournament and --tournament-report cannot be combined" << std::endl;
      return kStatusUsage;
    }
    return reportFromFolder(options.reportDir, out, err);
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
    if (!fs::is_regular_file(script, error) || !in) {
      err << "arena: cannot read robot script " << script << std::endl;
      return kStatusUsage;
    }
  }

  Tournament t;
  for (const std::string& script : options.scripts) {
    t.scripts.push_back(fs::absolute(script).lexically_normal().string());
  }
  t.names = clientNames(options.scripts);
  t.format = options.format == "melee" ? TournamentFormat::Melee : TournamentFormat::Pairs;
  t.matches = options.matches > 0                   ? options.matches
              : t.format == TournamentFormat::Melee ? kDefaultMeleeMatches
                                                    : kDefaultPairMatches;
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
    if (match.lockstep.thinkLimitMs != defaults.thinkLimitMs) {
      out << "tournament: note: --think-limit applies to lockstep matches only; ignored"
          << std::endl;
    }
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
  const double wallLimit = forEachMatch.clients.wallLimitSeconds;
  t.matchArguments = matchArguments(forEachMatch);

  const std::string outDir = options.outDir.empty() ? defaultOutDir() : options.outDir;
  t.outDir = fs::absolute(outDir).lexically_normal().string();
  if (!options.planFile.empty()) {
    if (std::optional<std::string> word = wordNoPlanLineCarries(t)) {
      err << "arena: --plan: a plan has one line per match, and " << visible(*word)
          << " has a control character that no line can carry (rename it, or play the "
             "tournament without --plan)"
          << std::endl;
      return kStatusUsage;
    }
  }
  std::error_code error;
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
  if (!writeFileAtomically((fs::path(t.outDir) / kManifestFile).string(),
                           manifestJson(t).dump(2) + "\n", problem)) {
    err << "arena: " << problem << std::endl;
    return kStatusFailed;
  }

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

  int jobs = options.jobs > 0 ? options.jobs
                              : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  TournamentResults results = playMatches(t, jobs, wallLimit, options.verbose, out);
  if (results.interrupted) out << "tournament: interrupted; the ranking so far" << std::endl;
  int status = writeOutputs(t, results, out, err);
  return results.interrupted ? kStatusInterrupted : status;
}

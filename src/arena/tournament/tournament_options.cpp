// Declaring the tournament's options.
#include "arena/tournament/tournament_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>

#include "arena/tournament/tournament.h"

// Binds command-line options to the fields of the caller's TournamentOptions, which CLI11 fills in
// while it parses, so `options` must outlive the parse and a field keeps its struct default when
// its option is absent. Range and membership checks refuse a bad value during parsing. The one
// rule that spans several options, what may stand beside --resume, cannot be checked per option,
// so a callback tests it once parsing is complete.
void declareTournamentOptions(CLI::App& app, TournamentOptions& options) {
  // The -1 lifts the upper limit: one or more scripts may follow, up to the next option.
  app.add_option("--tournament", options.scripts,
                 "Play a tournament of these robot scripts: many matches, run in parallel as "
                 "their own arena processes, then one ranking with intervals, results.json and "
                 "report.html in the --out folder")
      ->type_name("SCRIPT...")
      ->expected(1, -1);
  app.add_option("--format", options.format,
                 "Tournament format: pairs (every pair meets, from both slot orders) or melee "
                 "(every robot in every match)")
      ->check(CLI::IsMember({"pairs", "melee"}))
      ->capture_default_str();
  // The range starts at 1, so the 0 that stands for the format's default can only mean that the
  // option was not given. The same holds for --jobs below.
  app.add_option("--matches", options.matches,
                 "Tournament matches per pairing (pairs; default 4) or in all (melee; default 12)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--jobs", options.jobs,
                 "Tournament matches played at once (default: the number of cores)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--out", options.outDir,
                 "Tournament folder for results.json, report.html and every match's files "
                 "(default: a new tournament-DATE-TIME folder here)")
      ->type_name("DIR");
  app.add_option("--plan", options.planFile,
                 "Write the tournament as one POSIX shell command line per match to FILE "
                 "(every word quoted; paths with control characters are refused), and its "
                 "manifest to the --out folder, without playing it")
      ->type_name("FILE");
  app.add_flag("--verbose", options.verbose, "Tournament: a line per finished match");
  app.add_option("--tournament-report", options.reportDir,
                 "Build results.json and report.html of the tournament in DIR from the match "
                 "results found there, naming the missing ones; with --http PORT, then serve "
                 "the report, whose replay links open the viewer on each recording, until "
                 "Ctrl-C")
      ->type_name("DIR");

  // Two words are allowed because losses-of takes a robot's name as a second one. What the words
  // say is not checked here.
  app.add_option("--record-matches", options.recordMatches,
                 "Tournament matches whose recording (matches/match-NNNN.jsonl.gz) is kept: all, "
                 "none, first-N (matches 1 to N) or losses-of NAME (the matches that robot lost; "
                 "a planned tournament records every match and its report links only those)")
      ->type_name("CHOICE")
      ->expected(1, 2)
      ->capture_default_str();
  app.add_flag("--real-time", options.realTime,
               "Tournament matches run on the wall clock instead of in lockstep");
  CLI::Option* resume =
      app.add_option("--resume", options.resumeDir,
                     "Play the matches of the tournament in DIR that have no results yet (after "
                     "a Ctrl-C, or of a plan), as its tournament.json says, then write its "
                     "results as one uninterrupted run would; only --jobs and --verbose may be "
                     "given with it")
          ->type_name("DIR");
  // Checked once every option has been read: the robots, the seed and
  // every match option are the manifest's, and a value given here would be
  // silently ignored.
  app.parse_complete_callback([&app, resume] {
    if (resume->count() == 0) return;
    // This walks whatever the app holds when the callback runs, including options declared
    // elsewhere. A new option is therefore refused beside --resume until it is added to
    // kResumeCompanions.
    for (const CLI::Option* option : app.get_options()) {
      if (option == resume || option->count() == 0) continue;
      // CLI11 returns the name with its dashes, so the entries of kResumeCompanions need them too.
      const std::string name = option->get_name();
      if (std::find(std::begin(kResumeCompanions), std::end(kResumeCompanions), name) !=
          std::end(kResumeCompanions)) {
        continue;
      }
      // Thrown from within the parse, so it reaches the caller like any other parse error. With
      // `--resume DIR --matches 8` the message names --matches; only the first offending option is
      // named.
      throw CLI::ValidationError(
          "--resume", "the tournament's robots, seed and match options come from DIR's " +
                          std::string(kManifestFile) + "; " + name +
                          " cannot be given with it (only --jobs and --verbose can)");
    }
  });
}

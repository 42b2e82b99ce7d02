// The ladder executable: declares the commands and their options (CLI11)
// and runs the one given.
#include <CLI/CLI.hpp>
#include <iostream>

#include "ladder/commands.h"

// Builds the whole command tree first, parses the arguments once, then hands the filled variables
// to the one command that was named. Options are bound by reference to locals of this function, so
// parsing writes straight into the option structs and plain variables that the commands receive
// afterwards. Declaration, parsing and dispatch must stay in that order. What a command returns
// becomes the process's exit code, and its normal and error output go to the two standard streams.
int main(int argc, char** argv) {
  using namespace ladder;
  CLI::App app{
      "Robot ladder: players submit robots, matches run without end, ratings with "
      "intervals and every replay published"};
  // Exactly one command per run. A bare call or a second command is a parse error with a message,
  // and the variables shared by several commands below rely on this.
  app.require_subcommand(1);

  // The defaults are the struct's own initial values. capture_default_str copies the value at the
  // moment it is called into the help text, so a default changed after that call would leave the
  // help stale.
  ServeOptions s;
  CLI::App* serveCmd =
      app.add_subcommand("serve", "Run the ladder server (pages, API, matchmaking)");
  serveCmd
      ->add_option("--db,--database", s.database,
                   "SQLite file of the ladder (created when missing), or a PostgreSQL database "
                   "as postgresql://USER@HOST:PORT/NAME")
      ->capture_default_str();
  serveCmd->add_option("--listen", s.listen, "Address to listen on")->capture_default_str();
  serveCmd->add_option("--port", s.port, "HTTP port (0: any free one, printed)")
      ->capture_default_str();
  serveCmd->add_option("--local-workers", s.localWorkers,
                       "Matches played at once on this machine, through the worker protocol");
  serveCmd->add_option("--time-limit", s.timeLimit, "Seconds of match time per ladder match")
      ->capture_default_str();
  serveCmd
      ->add_option("--qualification-time-limit", s.qualificationTimeLimit,
                   "Seconds of match time of a qualification")
      ->capture_default_str();
  serveCmd->add_option("--seed", s.seed, "The ladder's seed stream and bootstrap seed")
      ->capture_default_str();
  serveCmd
      ->add_option("--lease-seconds", s.leaseSeconds,
                   "A lease's deadline; a worker's heartbeats move it")
      ->capture_default_str();
  // No captured default here, since the effective number depends on another option. By the rule in
  // the text, three local workers give 9, while one gives 4 because 3 is under the minimum.
  serveCmd->add_option(
      "--open-matches", s.openMatches,
      "Ladder matches kept queued or playing (default: three per local worker: one playing, "
      "one leased ahead, one queued; "
      "at least 4)");
  serveCmd->add_option("--bootstrap", s.bootstrap, "Bootstrap samples of each refit")
      ->capture_default_str();
  serveCmd->add_option("--upload-rate", s.uploadsPerMinute, "Uploads a minute per player token")
      ->capture_default_str();
  serveCmd
      ->add_option("--address-upload-rate", s.uploadsPerMinutePerAddress,
                   "Uploads a minute per address")
      ->capture_default_str();
  serveCmd
      ->add_option("--verify-share", s.verifyShare,
                   "Share of ladder matches replayed on another worker to check their results")
      ->capture_default_str();
  serveCmd
      ->add_option("--verify-top", s.verifyTop,
                   "Replay every match between versions of this top (once the ladder has more "
                   "versions)")
      ->capture_default_str();
  serveCmd
      ->add_option("--version-hourly-cap", s.versionHourlyCap,
                   "Ladder matches a version may play in an hour (0: no cap)")
      ->capture_default_str();
  // The check runs during parsing, so any other word ends the program with an error before the
  // server starts. A new format has to be added to this set as well as to the code that reads the
  // string.
  serveCmd
      ->add_option("--format", s.format,
                   "Ladder matches as pairs, or as melees of --melee-size versions (each group "
                   "played once in each rotation of its slot order)")
      ->check(CLI::IsMember({"pairs", "melee"}))
      ->capture_default_str();
  serveCmd
      ->add_option("--melee-size", s.meleeSize,
                   "Versions in a melee match (--format melee; all active versions when fewer)")
      ->capture_default_str();
  serveCmd->add_option("--web-root", s.webRoot, "Folder of the viewer's files");
  serveCmd->add_option("--arena", s.arenaProgram, "The arena that local workers run");
  serveCmd->add_option("--sample", s.sample, "The qualification's opponent (default: evader.js)");
  serveCmd->add_option("--cache", s.cacheDir, "Local workers' cache (default: a scratch folder)");
  serveCmd->add_option("--client", s.clientPath, "Robot client the matches run");
  serveCmd->add_flag("--no-client-box", s.noClientBox, "Run the clients outside the box");

  // These variables are bound by several commands: name is a player, a worker label or a robot
  // depending on which one runs. That works because one run parses one command, so the others
  // leave them untouched. The database default is written out here, apart from the one the serve
  // options carry.
  std::string name, database = "ladder.sqlite", server, token;
  CLI::App* playerCmd = app.add_subcommand("player", "Players");
  // The inner level needs its own requirement. Without it, "player" alone would parse, match none
  // of the branches at the end and exit with 1 without a word.
  playerCmd->require_subcommand(1);
  CLI::App* playerAdd =
      playerCmd->add_subcommand("add", "Add a player and print its token (shown only once)");
  playerAdd->add_option("NAME", name, "The player's name")->required();
  playerAdd->add_option("--db,--database", database, "The ladder's SQLite file or PostgreSQL URI")
      ->capture_default_str();
  // Optional here, so it stays empty unless given, and addPlayer gets both the database and the
  // server. The retire command binds the same variable but requires it.
  playerAdd->add_option("--server", server, "Add through a running server instead (URL)");

  CLI::App* workerCmd = app.add_subcommand("worker", "Worker tokens");
  workerCmd->require_subcommand(1);
  CLI::App* workerAdd = workerCmd->add_subcommand("add", "Add a worker token and print it once");
  workerAdd->add_option("LABEL", name, "The worker's name")->required();
  workerAdd->add_option("--db,--database", database, "The ladder's SQLite file or PostgreSQL URI")
      ->capture_default_str();

  // Binds the same name and database as "worker add"; only the parsed subcommand tells the two
  // apart at dispatch.
  CLI::App* workerClear =
      workerCmd->add_subcommand("clear", "Let a worker that verification flagged have work again");
  workerClear->add_option("LABEL", name, "The worker's name")->required();
  workerClear->add_option("--db,--database", database, "The ladder's SQLite file or PostgreSQL URI")
      ->capture_default_str();

  SubmitOptions sub;
  CLI::App* submitCmd = app.add_subcommand("submit", "Upload a robot: a new version of it");
  submitCmd->add_option("--server", sub.server, "The ladder's URL")->required();
  submitCmd->add_option("--token", sub.token, "Your player token");
  submitCmd->add_option("--player", sub.player, "Without a token: register this player first");
  submitCmd->add_option("--name", sub.name, "The robot's name (default: the script's file name)");
  // A positional list that takes one or more files and keeps their order, which matters because
  // the robot's script comes first and its libraries follow.
  submitCmd->add_option("FILES", sub.files, "robot.js, then the libraries it needs")->required();

  // Stays 0 when the option is absent, which is how retire is told that no version was named.
  int version = 0;
  CLI::App* retireCmd = app.add_subcommand("retire", "Retire a version of your robot");
  retireCmd->add_option("--server", server, "The ladder's URL")->required();
  retireCmd->add_option("--token", token, "Your player token")->required();
  retireCmd->add_option("ROBOT", name, "The robot")->required();
  retireCmd->add_option("--version", version, "Its version (default: the newest)");

  WorkOptions w;
  CLI::App* workCmd = app.add_subcommand("work", "Play the ladder's matches for a server");
  workCmd->add_option("--server", w.server, "The ladder's URL")->required();
  workCmd->add_option("--token", w.token, "A worker token")->required();
  workCmd->add_option("--jobs", w.jobs, "Matches at once")->capture_default_str();
  workCmd->add_option("--arena", w.arenaProgram, "The arena that plays the matches");
  workCmd->add_option("--cache", w.cacheDir, "Where fetched versions are kept");
  workCmd->add_option("--matches", w.matchLimit, "Stop after this many results (0: never)");

  // The macro returns from main itself on a parse error, after printing it, and also for --help,
  // which exits with 0. Options declared below this line would never be seen.
  CLI11_PARSE(app, argc, argv);
  // For the nested commands the inner subcommand is tested, because "player" and "worker" only
  // group others and have nothing to run themselves.
  if (serveCmd->parsed()) return serve(s, std::cout, std::cerr);
  if (playerAdd->parsed()) return addPlayer(name, database, server, std::cout, std::cerr);
  if (workerAdd->parsed()) return addWorker(name, database, std::cout, std::cerr);
  if (workerClear->parsed()) return clearWorker(name, database, std::cout, std::cerr);
  if (submitCmd->parsed()) return submit(sub, std::cout, std::cerr);
  if (retireCmd->parsed()) return retire(server, token, name, version, std::cout, std::cerr);
  if (workCmd->parsed()) return work(w, std::cout, std::cerr);
  // A fallback for a command that was declared without a branch above; the required subcommands
  // keep other command lines from getting here.
  return 1;
}

// A plan's lines through a real shell: robot files and a folder named with
// quotes, $, `, ;, #, &, | and friends play through GNU parallel (and a
// line through `bash -c`, as a Slurm array task runs it) without running
// any of the commands their names spell; names with control characters are
// refused; and the arena each planned line starts is given exactly the
// words the tournament gives the arena of a match it plays itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "arena/arena_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Enters and waits: a match of these lasts its time limit.
const char* kSitter =
    "connectToArena();\n"
    "robot.createRobot('sitter', 'me', 90, 90, 90);\n"
    "robot.enterSimulation();\n"
    "lib.every(500, function () {});\n";

// The status stays -1 until the wait has returned one.
struct ArenaRun {
  int status = -1;
  std::string output;
};

// The output is collected after the wait, so it includes what the arena printed up to then. Runs
// that only plan or report pass a shorter limit, as they play no match.
ArenaRun arenaRun(const std::vector<std::string>& args, std::chrono::milliseconds limit = 120s) {
  ArenaProcess process(args);
  ArenaRun run;
  run.status = process.wait(limit);
  run.output = process.output();
  return run;
}

// A file that can't be opened gives an empty list, so callers check the size before they index it.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With exceptions turned off, text that is no JSON gives a discarded value instead of a throw.
// Callers therefore assert is_object() before they look up a key.
json readJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Runs `argv` in `dir` to its end, with no shell of ours in between; the
// exit status.
int runIn(const std::string& dir, const std::vector<std::string>& argv) {
  // The words go to execvp as they are, so a quote or $ in a path means nothing at this step; only
  // a shell named in `argv` reads them.
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, not exit: exit would run the test program's exit handlers and
    // flush its copied output buffers a second time. 126 and 127 are the codes shells use for a
    // command that can't be run or found.
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    // The pointers borrow from `argv`, which outlives the call. The cast only suits execvp's
    // signature, which doesn't change the words.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Returns only on failure, so the line after it is reached only when the program did not
    // start.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, as in a shell: signal 9 gives 137, so it
  // can't pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file under `dir` whose name is one of `names`.
std::vector<std::string> filesNamed(const std::string& dir, const std::set<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // The whole file name must match: the robot file "$(touch MARK1).js" is not a hit, while a
    // file MARK1 made by running that command is.
    if (names.count(entry.path().filename().string())) found.push_back(entry.path().string());
  }
  return found;
}

// Plans a tournament of these names, runs the plan through parallel, looks for marker files, and
// then has the report show that each robot really played. Without that last step, a plan that ran
// nothing would pass too.
TEST(PlanShell, HostileNamesRunNothingAndStillPlay) {
  ScratchDir scratch("plan-shell");
  // Each name, if a shell ever read it unquoted, would make a marker file.
  const std::vector<std::string> names = {
      "it's a 'bot'.js",
      "$(touch MARK1).js",
      "`touch MARK2`.js",
      "; touch MARK3 #.js",
      "a && touch MARK4 | cat.js",
      "\"q\" \\ * ? ~ {} [x] ! % < > .js",
      "x' ; touch MARK5 ; echo '.js",
  };
  std::vector<std::string> args{"--tournament"};
  for (const std::string& name : names) args.push_back(scratch.file(name, kSitter));
  // The folder and the plan file carry shell characters of their own, since the folder's path is
  // part of the planned lines as well.
  const std::string out = scratch.path("cup $(touch MARK6) 'x'");
  const std::string plan = scratch.path("cup;plan");
  // In a melee all seven robots share each match, so 2 matches make 2 plan lines and each robot
  // has 2 matches in the ranking.
  args.insert(args.end(), {"--format", "melee", "--matches", "2", "--time-limit", "1", "--seed",
                           "4", "--out", out, "--plan", plan});
  ArenaRun planned = arenaRun(args, 30s);
  ASSERT_EQ(planned.status, 0) << planned.output;
  ASSERT_EQ(linesOf(plan).size(), 2u);

  // As GNU parallel runs a plan, from the plan's folder.
  ASSERT_EQ(runIn(scratch.path(""),
                  {"sh", "-c", "timeout 100 parallel --will-cite --jobs 2 < \"$0\"", plan}),
            0);
  // Each name attacks another way of quoting. "; touch MARK3 #.js" needs no quotes at all to run
  // and comments out its ending; the one with MARK5 closes a single-quoted word, so wrapping names
  // in plain single quotes would not be enough.
  const std::set<std::string> markers = {"MARK1", "MARK2", "MARK3", "MARK4",
                                         "MARK5", "MARK6", "cat"};
  // The commands ran with this folder as their working directory, so a bare `touch MARK1` would
  // leave its file where this search looks.
  EXPECT_EQ(filesNamed(scratch.path(""), markers), std::vector<std::string>{});
  // The planning run played nothing, so the ranking is built here from what the planned matches
  // left in the folder.
  ArenaRun report = arenaRun({"--tournament-report", out}, 30s);
  ASSERT_EQ(report.status, 0) << report.output;
  json results = readJson(out + "/results.json");
  ASSERT_TRUE(results.is_object()) << report.output;
  EXPECT_TRUE(results["missing"].empty()) << results["missing"];
  ASSERT_EQ(results["ranking"].size(), names.size()) << results["ranking"];
  for (const json& row : results["ranking"]) {
    EXPECT_EQ(row["matches"], 2) << row;
    EXPECT_EQ(row["absences"], 0) << row;  // every oddly named robot played
  }

  // A line as a Slurm array task runs it: bash -c with the line itself.
  fs::remove(out + "/matches/match-0002.json");
  ASSERT_EQ(runIn(scratch.path(""), {"bash", "-c", linesOf(plan)[1]}), 0);
  EXPECT_EQ(filesNamed(scratch.path(""), markers), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(out + "/matches/match-0002.json"));
}

// Each case must be refused before anything is written: neither the plan nor the tournament folder
// may exist afterwards.
TEST(PlanShell, ControlCharactersInAPathAreRefused) {
  ScratchDir scratch("plan-refuse");
  const std::string sitter = scratch.file("sitter.js", kSitter);
  // `shown` is the name as the message prints it, each control byte as \x and two hex digits: a
  // newline (0x0a) becomes the four characters \x0a. The last case has an ordinary robot and puts
  // the newline in the folder instead.
  const struct {
    const char* what;
    std::string script;
    std::string out;
    const char* shown;
  } cases[] = {
      {"a newline in a robot file's name", scratch.file("x\ntouch PWN #.js", kSitter),
       scratch.path("a"), "x\\x0atouch PWN #.js"},
      {"a tab", scratch.file("tab\there.js", kSitter), scratch.path("b"), "tab\\x09here.js"},
      {"a carriage return", scratch.file("cr\rhere.js", kSitter), scratch.path("c"),
       "cr\\x0dhere.js"},
      {"an escape", scratch.file("esc\x1b[2J.js", kSitter), scratch.path("d"), "esc\\x1b[2J.js"},
      {"a newline in the folder", sitter, scratch.path("e\ntouch PWN"), "e\\x0atouch PWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so a plan written by one of them would also fail the check in
    // those after it.
    const std::string plan = scratch.path("plan.txt");
    ArenaRun run = arenaRun({"--tournament", sitter, c.script, "--matches", "1", "--time-limit",
                             "1", "--out", c.out, "--plan", plan},
                            30s);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("control character"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(plan));
    EXPECT_FALSE(fs::exists(c.out));
  }
  // Looks for the file that the newline cases would make if what follows the newline ran as a
  // command of its own.
  EXPECT_EQ(filesNamed(scratch.path(""), {"PWN"}), std::vector<std::string>{});

  // Played directly, with no shell in between, such a name is fine.
  ArenaRun direct = arenaRun({"--tournament", sitter, cases[0].script, "--matches", "2",
                              "--time-limit", "1", "--seed", "2", "--out", scratch.path("direct")});
  EXPECT_EQ(direct.status, 0) << direct.output;
  json results = readJson(scratch.path("direct") + "/results.json");
  ASSERT_TRUE(results.is_object()) << direct.output;
  // Both robots are ranked, so the name with the newline was carried through the match and its
  // results.
  EXPECT_EQ(results["ranking"].size(), 2u);
}

// The words of the arena command line that started each match, captured by
// a client that reads its parent's command line before it runs the robot;
// by the match's results file, with the tournament's folder cut out.
std::map<std::string, std::vector<std::string>> capturedCommands(const std::string& dir,
                                                                 const std::string& outDir) {
  std::map<std::string, std::vector<std::string>> commands;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. The stream is
    // binary because the words are separated by NUL bytes.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::string key;
    // /proc ends each word with a NUL. For "a\0b\0" the words start at 0 and 2, and the next
    // start, 4, is the size, so no empty word is added at the end; an empty argument between two
    // NULs is kept.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(at, end - at);
      // With the folder /s/t, the word /s/t/x.json becomes OUT/x.json. This is a plain text
      // prefix, so no other path on the command line may begin with the same characters.
      if (word.rfind(outDir, 0) == 0) word = "OUT" + word.substr(outDir.size());
      // The last word ending in .json names the match. Capture files are named by process id,
      // which differs between runs and can't serve as a key.
      if (word.size() > 5 && word.compare(word.size() - 5, 5, ".json") == 0) key = word;
      words.push_back(word);
      at = end + 1;
    }
    // Both clients of a match have the same arena as parent, so their two captures hold the same
    // words and fall on one key.
    if (!key.empty()) commands[key] = words;
  }
  return commands;
}

// Plays the same tournament twice, directly and through its plan, with a client that notes its
// arena's command line, and compares the words in full, their order included.
TEST(PlanShell, PlannedLinesGiveEachMatchTheDirectRunsWords) {
  ScratchDir scratch("plan-words");
  const std::string sitter = scratch.file("sitter.js", kSitter);
  const std::string other = scratch.file("other one.js", kSitter);
  // Made beforehand, as the client's output redirection creates a file but not its folder.
  fs::create_directories(scratch.path("direct-capture"));
  fs::create_directories(scratch.path("planned-capture"));
  // $$ gives each client a capture file of its own. The exec then turns the script into the robot
  // under the same process id, so the arena still has its direct child to watch.
  const std::string client = scratch.file("client.sh",
                                          "#!/bin/sh\n"
                                          "cat /proc/$PPID/cmdline > \"$CAPTURE_DIR/$$\"\n"
                                          "exec " ROBOT_BINARY " \"$@\"\n",
                                          true);
  // One function builds both command lines, so they differ only in --plan. Values such as 400 for
  // --client-memory, whose default is 512, show that the option was passed on and not merely left
  // at its default.
  auto tournament = [&](const std::string& out) {
    return std::vector<std::string>{"--tournament",
                                    sitter,
                                    other,
                                    "--matches",
                                    "2",
                                    "--seed",
                                    "8",
                                    "--out",
                                    out,
                                    "--time-limit",
                                    "1.5",
                                    "--field",
                                    "900x800",
                                    "--money",
                                    "900",
                                    "--tick-rate",
                                    "40",
                                    "--client",
                                    client,
                                    "--client-memory",
                                    "400",
                                    "--cpu-guard",
                                    "4.5",
                                    "--client-lines",
                                    "50",
                                    "--client-line-bytes",
                                    "500",
                                    "--no-client-box",
                                    "--max-connections",
                                    "100",
                                    "--handshake-timeout",
                                    "4",
                                    "--frame-timeout",
                                    "8",
                                    "--frame-memory",
                                    "32",
                                    "--snapshot-rate",
                                    "60",
                                    "--think-limit",
                                    "1500"};
  };
  const std::string direct = scratch.path("t");
  // Set in the test's own environment, which the arena and then the client inherit.
  setenv("CAPTURE_DIR", scratch.path("direct-capture").c_str(), 1);
  ArenaRun played = arenaRun(tournament(direct));
  ASSERT_EQ(played.status, 0) << played.output;
  fs::rename(direct, scratch.path("t-direct"));  // the plan writes the same folder again

  std::vector<std::string> planArgs = tournament(direct);
  planArgs.insert(planArgs.end(), {"--plan", scratch.path("plan.txt")});
  ArenaRun planned = arenaRun(planArgs, 30s);
  ASSERT_EQ(planned.status, 0) << planned.output;
  // Must change before the plan runs, or the second set of captures would mix with the first.
  setenv("CAPTURE_DIR", scratch.path("planned-capture").c_str(), 1);
  ASSERT_EQ(runIn(scratch.path(""), {"sh", "-c", "timeout 100 parallel --will-cite < \"$0\"",
                                     scratch.path("plan.txt")}),
            0);
  // Keeps the variable from reaching the programs that later tests in this process start.
  unsetenv("CAPTURE_DIR");

  auto fromDirect = capturedCommands(scratch.path("direct-capture"), direct);
  auto fromPlan = capturedCommands(scratch.path("planned-capture"), direct);
  // Checked first, because two empty maps would be equal and the comparison would prove nothing.
  ASSERT_EQ(fromDirect.size(), 2u);
  EXPECT_EQ(fromPlan, fromDirect);
  // And every option given reached the matches, with its value.
  const std::vector<std::string>& words = fromDirect.begin()->second;
  const std::vector<std::string> given = tournament(direct);
  for (const char* option :
       {"--time-limit", "--field", "--money", "--tick-rate", "--client", "--client-memory",
        "--cpu-guard", "--client-lines", "--client-line-bytes", "--max-connections",
        "--handshake-timeout", "--frame-timeout", "--frame-memory", "--snapshot-rate",
        "--think-limit"}) {
    auto in = std::find(words.begin(), words.end(), option);
    auto asked = std::find(given.begin(), given.end(), option);
    ASSERT_NE(in, words.end()) << option;
    // An option standing last has no value after it, and reading one would go past the end.
    ASSERT_NE(in + 1, words.end()) << option;
    EXPECT_EQ(*(in + 1), *(asked + 1)) << option;
  }
  EXPECT_NE(std::find(words.begin(), words.end(), "--no-client-box"), words.end());
  // Not among the options given: the tournament adds it by itself when --real-time is absent.
  EXPECT_NE(std::find(words.begin(), words.end(), "--lockstep"), words.end());
}

}  // namespace

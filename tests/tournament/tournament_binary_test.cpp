// `arena --tournament` through the real arena and robot binaries: bad input
// stops before any match, a small tournament of the samples writes its
// results, recordings and report (and, with lockstep matches, the same
// results again on a second run), --record-matches keeps the recordings it
// names and the report links those only, a robot that never enters still
// gets a row, Ctrl-C keeps the finished matches and --resume plays the rest
// to the uninterrupted results, and a plan run through GNU parallel and
// rebuilt with --tournament-report gives the direct results.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "arena/arena_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tournament-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return path(name);
  }

 private:
  fs::path path_;
};

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

std::vector<std::string> samples() {
  return {example("scanner.js"), example("hunter.js"), example("evader.js")};
}

json readJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Runs the arena with `args` to its end; the exit status and output.
struct ArenaRun {
  int status = -1;
  std::string output;
};
ArenaRun runArena(std::vector<std::string> args, std::chrono::milliseconds limit = 150s) {
  ArenaProcess arena(args);
  ArenaRun run;
  run.status = arena.wait(limit);
  run.output = arena.output();
  return run;
}

std::vector<std::string> tournamentArgs(const std::string& out, const std::string& seed) {
  std::vector<std::string> args{"--tournament"};
  for (const std::string& s : samples()) args.push_back(s);
  args.insert(args.end(),
              {"--matches", "2", "--time-limit", "2", "--seed", seed, "--jobs", "6", "--out", out});
  return args;
}

// What must be equal between two runs: the ranking and each match's seed,
// slots and standings (not the clients' wall-clock outcome texts).
json comparable(const json& results) {
  json matches = json::array();
  for (const json& m : results["matches"]) {
    matches.push_back({m["number"], m["seed"], m["slots"], m["standings"]});
  }
  return {{"ranking", results["ranking"]}, {"matches", matches}};
}

TEST(TournamentBadInput, StopsBeforeAnyMatch) {
  Scratch scratch;
  std::string unreadable = scratch.file("locked.js", "quit();\n");
  fs::permissions(unreadable, fs::perms::none);
  bool rootReadsAnything = std::ifstream(unreadable).good();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  std::vector<Case> cases{
      {"a script that does not exist",
       {"--tournament", example("hunter.js"), scratch.path("nope.js"), "--out", scratch.path("a")},
       "cannot read robot script"},
      {"a folder for a script",
       {"--tournament", example("hunter.js"), scratch.path(""), "--out", scratch.path("b")},
       "cannot read robot script"},
      {"one script",
       {"--tournament", example("hunter.js"), "--out", scratch.path("c")},
       "at least two"},
      {"with --match",
       {"--tournament", example("hunter.js"), example("evader.js"), "--match", example("hunter.js"),
        "--out", scratch.path("d")},
       "cannot be combined"},
      {"a report of a folder without a tournament",
       {"--tournament-report", scratch.path("")},
       "tournament.json"},
  };
  if (!rootReadsAnything) {
    cases.push_back({"an unreadable script",
                     {"--tournament", example("hunter.js"), unreadable, "--out", scratch.path("e")},
                     "cannot read robot script"});
  }
  for (const Case& c : cases) {
    ArenaRun run = runArena(c.args, 20s);
    EXPECT_EQ(run.status, 2) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(run.output.find("matches of"), std::string::npos) << c.what;
  }
  EXPECT_FALSE(fs::exists(scratch.path("a")));
}

TEST(Tournament, SamplesPlayRankAndReport) {
  Scratch scratch;
  const std::string out = scratch.path("t");
  ArenaRun run = runArena(tournamentArgs(out, "11"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("tournament: ranking"), std::string::npos) << run.output;

  json results = readJson(out + "/results.json");
  ASSERT_TRUE(results.is_object()) << run.output;
  ASSERT_EQ(results["ranking"].size(), 3u);
  ASSERT_EQ(results["matches"].size(), 6u);  // 3 pairings × 2
  EXPECT_TRUE(results["missing"].empty()) << results["missing"];
  std::set<std::string> ranked;
  for (const json& row : results["ranking"]) {
    ranked.insert(row["name"].get<std::string>());
    EXPECT_EQ(row["matches"], 4);
    EXPECT_LE(row["low"].get<double>(), row["rating"].get<double>());
    EXPECT_GE(row["high"].get<double>(), row["rating"].get<double>());
  }
  EXPECT_EQ(ranked, (std::set<std::string>{"scanner", "hunter", "evader"}));
  for (const json& match : results["matches"]) {
    ASSERT_EQ(match["slots"].size(), 2u);
    EXPECT_EQ(match["standings"].size(), 2u) << match;
    std::string recording = out + "/" + match["recording"].get<std::string>();
    EXPECT_GT(fs::file_size(recording), 0u) << recording;
  }
  // Each pairing was played from both slot orders with one seed.
  EXPECT_EQ(results["matches"][0]["seed"], results["matches"][3]["seed"]);
  EXPECT_EQ(results["matches"][0]["slots"][0]["robot"], results["matches"][3]["slots"][1]["robot"]);
  std::ifstream page(out + "/report.html");
  std::stringstream html;
  html << page.rdbuf();
  EXPECT_NE(html.str().find("id=\"win-matrix\""), std::string::npos);
}

TEST(Tournament, RecordMatchesKeepsExactlyTheChosenRecordingsAndTheReportLinksThem) {
  Scratch scratch;
  // Whether the choice keeps match `match` of results.json.
  using Keeps = std::function<bool(const json& match)>;
  auto scannerLost = [](const json& match) {
    int own = 0, best = 1 << 20;
    for (const json& slot : match["slots"]) {
      const int place = slot.value("place", 99);
      if (slot["robot"] == "scanner") {
        own = place;
      } else {
        best = std::min(best, place);
      }
    }
    return own > 0 && best < own;
  };
  // Matches of 2 s end level; in 30 s the scanner beats the evader and
  // loses to the hunter.
  struct Case {
    std::vector<std::string> choice;
    Keeps keeps;
    const char* timeLimit;
  };
  const std::vector<Case> cases = {
      {{"all"}, [](const json&) { return true; }, "2"},
      {{"none"}, [](const json&) { return false; }, "2"},
      {{"first-2"}, [](const json& match) { return match["number"].get<int>() <= 2; }, "2"},
      {{"losses-of", "scanner"}, scannerLost, "30"},
  };
  // What a finished tournament folder holds: the recordings the choice
  // keeps, by its results, those on disk, and those results.json and the
  // report link.
  struct Folder {
    std::set<std::string> expected, onDisk, linked, hrefs;
  };
  auto look = [](const std::string& out, const Keeps& keeps) {
    Folder f;
    json results = readJson(out + "/results.json");
    EXPECT_EQ(results["matches"].size(), 6u) << out;
    for (const json& match : results["matches"]) {
      char stem[32];
      std::snprintf(stem, sizeof stem, "matches/match-%04d.jsonl.gz", match["number"].get<int>());
      if (keeps(match)) f.expected.insert(stem);
      if (!match["recording"].is_null()) f.linked.insert(match["recording"].get<std::string>());
    }
    for (const auto& entry : fs::directory_iterator(out + "/matches")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".jsonl") != std::string::npos) f.onDisk.insert("matches/" + name);
    }
    std::ifstream page(out + "/report.html");
    std::stringstream html;
    html << page.rdbuf();
    const std::string mark = "class=\"recording\" href=\"";
    for (size_t at = html.str().find(mark); at != std::string::npos;
         at = html.str().find(mark, at + 1)) {
      const size_t start = at + mark.size();
      f.hrefs.insert(html.str().substr(start, html.str().find('"', start) - start));
    }
    return f;
  };
  int tournament = 0;
  for (const Case& c : cases) {
    const std::vector<std::string>& choice = c.choice;
    const std::string out = scratch.path("t" + std::to_string(++tournament));
    std::vector<std::string> args = tournamentArgs(out, "13");
    *(std::find(args.begin(), args.end(), "--time-limit") + 1) = c.timeLimit;
    args.push_back("--record-matches");
    args.insert(args.end(), choice.begin(), choice.end());
    ArenaRun run = runArena(args);
    ASSERT_EQ(run.status, 0) << choice[0] << ": " << run.output;
    const Folder f = look(out, c.keeps);
    if (choice[0] == "losses-of") {
      EXPECT_TRUE(!f.expected.empty() && f.expected.size() < 6) << "some kept, some not";
    }
    EXPECT_EQ(f.onDisk, f.expected) << choice[0];
    EXPECT_EQ(f.linked, f.expected) << choice[0];
    EXPECT_EQ(f.hrefs, f.expected) << choice[0];
    if (choice[0] != "losses-of") continue;

    // Planned, every match records; the report links only the losses.
    const std::string planned = out + "-planned";
    args[std::find(args.begin(), args.end(), "--out") - args.begin() + 1] = planned;
    args.insert(args.end(), {"--plan", planned + ".txt"});
    ASSERT_EQ(runArena(args, 20s).status, 0);
    const std::string command = "timeout 150 bash '" + planned + ".txt'";
    const int ran = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0) << command;
    ASSERT_EQ(runArena({"--tournament-report", planned}, 30s).status, 0);
    const Folder p = look(planned, c.keeps);
    EXPECT_EQ(p.expected, f.expected) << "the same matches, the same losses";
    EXPECT_EQ(p.onDisk.size(), 6u);
    EXPECT_EQ(p.linked, p.expected);
    EXPECT_EQ(p.hrefs, p.expected);
  }
}

TEST(Tournament, SameSeedSameResults) {
  Scratch scratch;
  ArenaRun first = runArena(tournamentArgs(scratch.path("one"), "21"));
  ArenaRun second = runArena(tournamentArgs(scratch.path("two"), "21"));
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0) << second.output;
  json a = readJson(scratch.path("one") + "/results.json");
  json b = readJson(scratch.path("two") + "/results.json");
  EXPECT_TRUE(a["tournament"]["lockstep"].get<bool>());
  EXPECT_EQ(comparable(a), comparable(b));
}

TEST(Tournament, RobotThatNeverEntersGetsARow) {
  Scratch scratch;
  std::string broken = scratch.file("broken.js", "this is not javascript\n");
  ArenaRun run = runArena({"--tournament", example("hunter.js"), broken, "--matches", "2",
                           "--time-limit", "2", "--seed", "3", "--out", scratch.path("t")});
  ASSERT_EQ(run.status, 0) << run.output;
  json results = readJson(scratch.path("t") + "/results.json");
  ASSERT_EQ(results["ranking"].size(), 2u) << results;
  EXPECT_EQ(results["ranking"][0]["name"], "hunter");
  EXPECT_EQ(results["ranking"][1]["name"], "broken");
  EXPECT_EQ(results["ranking"][1]["absences"], 2);
  EXPECT_EQ(results["ranking"][1]["matches"], 2);

  // Two robots that never enter: every match failed, and no ranking.
  ArenaRun none = runArena({"--tournament", broken, broken, "--matches", "1", "--time-limit", "2",
                            "--seed", "3", "--out", scratch.path("none")});
  EXPECT_EQ(none.status, 1) << none.output;
  EXPECT_NE(none.output.find("no match produced a result"), std::string::npos) << none.output;
  json empty = readJson(scratch.path("none") + "/results.json");
  EXPECT_TRUE(empty["ranking"].empty());
  EXPECT_TRUE(empty.contains("error"));
}

TEST(Tournament, InterruptKeepsFinishedMatches) {
  Scratch scratch;
  std::vector<std::string> args{"--tournament",
                                example("hunter.js"),
                                example("evader.js"),
                                "--matches",
                                "6",
                                "--time-limit",
                                "2",
                                "--jobs",
                                "1",
                                "--seed",
                                "5",
                                "--verbose",
                                "--out",
                                scratch.path("t")};
  ArenaProcess arena(args);
  ASSERT_TRUE(arena.waitForLine("match 1/6", 60s)) << arena.output();
  arena.signal(SIGINT);
  int status = arena.wait(60s);
  EXPECT_EQ(status, 130) << arena.output();
  EXPECT_NE(arena.output().find("tournament: ranking"), std::string::npos) << arena.output();
  json results = readJson(scratch.path("t") + "/results.json");
  ASSERT_TRUE(results.is_object());
  EXPECT_TRUE(results["tournament"]["interrupted"].get<bool>());
  size_t played = results["matches"].size();
  EXPECT_GE(played, 1u);
  EXPECT_LT(played, 6u);
  EXPECT_EQ(played + results["missing"].size(), 6u);
  EXPECT_EQ(results["ranking"].size(), 2u);
  // The match cut short left no results file behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path("t") + "/matches")) {
    files += entry.path().extension() == ".json" ? 1 : 0;
  }
  EXPECT_EQ(files, played);
}

// Ctrl-C in a small lockstep tournament says how many matches are missing
// and how to play them, in a few short lines; the command it prints plays
// only those (the finished matches' files are left as they are) and gives
// the uninterrupted run's results.json byte for byte: nothing in it is a
// run's own (the clients' wall-clock seconds are dropped when a match is
// read, and its paths are the scripts' or relative to the folder). The
// report differs only in the run-specific field it shows, the folder's own
// path in each replay command.
TEST(Tournament, ResumeAfterInterruptGivesTheUninterruptedResults) {
  Scratch scratch;
  auto args = [&](const std::string& out) {
    return std::vector<std::string>{"--tournament",
                                    example("hunter.js"),
                                    example("evader.js"),
                                    "--matches",
                                    "6",
                                    "--time-limit",
                                    "2",
                                    "--seed",
                                    "8",
                                    "--jobs",
                                    "1",
                                    "--verbose",
                                    "--out",
                                    out};
  };
  const std::string dir = scratch.path("cut");
  ArenaProcess arena(args(dir));
  ASSERT_TRUE(arena.waitForLine("match 1/6", 60s)) << arena.output();
  arena.signal(SIGINT);
  ASSERT_EQ(arena.wait(60s), 130) << arena.output();
  const std::string output = arena.output();
  const json cut = readJson(dir + "/results.json");
  const size_t missing = cut["missing"].size();
  ASSERT_GE(missing, 1u) << output;
  ASSERT_LT(missing, 6u) << output;
  const std::string count = std::to_string(missing);
  EXPECT_NE(output.find("tournament: " + count + " of 6 match results missing (" + count +
                        " not played)\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("match-0006"), std::string::npos) << "names an unplayed match\n" << output;
  size_t longest = 0;
  std::istringstream lines(output);
  std::string resume;
  for (std::string line; std::getline(lines, line);) {
    longest = std::max(longest, line.size());
    const std::string lead = "tournament: to play the " + count + " missing match";
    if (line.rfind(lead, 0) == 0) resume = line.substr(line.find(": ", lead.size()) + 2);
  }
  EXPECT_LT(longest, 200u) << output;
  ASSERT_NE(resume.size(), 0u) << output;
  EXPECT_EQ(resume.substr(resume.size() - (" --resume " + dir).size()), " --resume " + dir);

  const std::string kept = dir + "/matches/match-0001.json";
  const auto keptTime = fs::last_write_time(kept);
  const std::string command =
      "timeout 150 " + resume + " --jobs 6 >'" + scratch.path("resume.txt") + "' 2>&1";
  int ran = std::system(command.c_str());
  std::ifstream resumeText(scratch.path("resume.txt"));
  std::stringstream resumed;
  resumed << resumeText.rdbuf();
  ASSERT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0) << command << "\n" << resumed.str();
  EXPECT_NE(resumed.str().find("tournament: " + count + " of 6 matches left to play"),
            std::string::npos)
      << resumed.str();
  EXPECT_EQ(resumed.str().find("missing"), std::string::npos) << resumed.str();
  EXPECT_EQ(fs::last_write_time(kept), keptTime) << "a finished match was played again";

  // The viewer's port changes nothing a match is given: it only says how to
  // watch the replays afterwards.
  const std::string whole = scratch.path("whole");
  std::vector<std::string> watched = args(whole);
  watched.insert(watched.end(), {"--http", "0"});
  ArenaRun uninterrupted = runArena(watched);
  ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.output;
  EXPECT_NE(uninterrupted.output.find("--tournament-report " + whole + " --http 0"),
            std::string::npos)
      << uninterrupted.output;
  auto text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  EXPECT_EQ(text(dir + "/results.json"), text(whole + "/results.json"));
  auto withoutFolder = [](std::string html, const std::string& folder) {
    for (size_t at = html.find(folder); at != std::string::npos; at = html.find(folder, at)) {
      html.replace(at, folder.size(), "DIR");
    }
    return html;
  };
  EXPECT_EQ(withoutFolder(text(dir + "/report.html"), dir),
            withoutFolder(text(whole + "/report.html"), whole));

  // Once more: nothing is left to play, and nothing changes.
  ArenaRun again = runArena({"--resume", dir}, 30s);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("none to play"), std::string::npos) << again.output;
  EXPECT_EQ(text(dir + "/results.json"), text(whole + "/results.json"));

  // The manifest decides what is played: any other option is refused.
  struct Refused {
    std::vector<std::string> args;
    const char* message;
  };
  const Refused refused[] = {
      {{"--resume", dir, "--time-limit", "5"}, "--time-limit cannot be given with it"},
      {{"--resume", dir, "--seed", "8"}, "--seed cannot be given with it"},
      {{"--resume", dir, "--tournament", example("hunter.js"), example("evader.js")},
       "--tournament cannot be given with it"},
      {{"--resume", scratch.path("")}, "tournament.json"},
  };
  for (const Refused& r : refused) {
    ArenaRun run = runArena(r.args, 20s);
    EXPECT_NE(run.status, 0) << r.message;
    EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("matches left to play"), std::string::npos) << run.output;
  }
}

TEST(TournamentPlan, GnuParallelThenReportMatchesTheDirectRun) {
  Scratch scratch;
  std::vector<std::string> planArgs = tournamentArgs(scratch.path("planned"), "31");
  planArgs.insert(planArgs.end(), {"--plan", scratch.path("plan.txt")});
  ArenaRun plan = runArena(planArgs, 20s);
  ASSERT_EQ(plan.status, 0) << plan.output;
  std::ifstream planFile(scratch.path("plan.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(planFile, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("--match"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch.path("planned") + "/results.json"));  // planned, not played

  std::string command =
      "timeout 150 parallel --will-cite --jobs 6 < '" + scratch.path("plan.txt") + "'";
  int ran = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0) << command;
  ArenaRun report = runArena({"--tournament-report", scratch.path("planned")}, 30s);
  ASSERT_EQ(report.status, 0) << report.output;
  json planned = readJson(scratch.path("planned") + "/results.json");
  EXPECT_TRUE(planned["missing"].empty()) << planned["missing"];
  ASSERT_EQ(planned["matches"].size(), 6u);
  EXPECT_TRUE(fs::exists(scratch.path("planned") + "/report.html"));

  ArenaRun direct = runArena(tournamentArgs(scratch.path("direct"), "31"));
  ASSERT_EQ(direct.status, 0) << direct.output;
  json played = readJson(scratch.path("direct") + "/results.json");
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(planned["matches"][k]["seed"], played["matches"][k]["seed"]);
    EXPECT_EQ(planned["matches"][k]["slots"].size(), played["matches"][k]["slots"].size());
  }
  // Lockstep (a tournament's default): planned and played agree exactly.
  EXPECT_TRUE(played["tournament"]["lockstep"].get<bool>());
  EXPECT_EQ(comparable(planned), comparable(played));

  // One result lost, one corrupted, one foreign file: the report says so.
  fs::remove(scratch.path("planned") + "/matches/match-0002.json");
  std::ofstream(scratch.path("planned") + "/matches/match-0003.json") << "{\"seed\":";
  std::ofstream(scratch.path("planned") + "/matches/other.json") << "[1, 2]";
  ArenaRun partial = runArena({"--tournament-report", scratch.path("planned")}, 30s);
  ASSERT_EQ(partial.status, 0) << partial.output;
  EXPECT_NE(partial.output.find("2 of 6 match results missing"), std::string::npos)
      << partial.output;
  EXPECT_NE(partial.output.find("match-0002.json"), std::string::npos);
  EXPECT_NE(partial.output.find("skipped matches/match-0003.json: not valid JSON"),
            std::string::npos);
  EXPECT_NE(partial.output.find("skipped matches/other.json"), std::string::npos);
  json rebuilt = readJson(scratch.path("planned") + "/results.json");
  EXPECT_EQ(rebuilt["matches"].size(), 4u);
}

// A planned tournament whose manifest was edited to name robots at and just
// past the end of its list, with a (corrupt) results file for that match so
// that the report reads it: the last robot is read (the file skipped), one
// past it is refused with status 2 and a reason, never an abort.
TEST(TournamentReport, ManifestRobotIndexAtTheBoundary) {
  Scratch scratch;
  std::vector<std::string> planArgs = tournamentArgs(scratch.path("planned"), "3");
  planArgs.insert(planArgs.end(), {"--plan", scratch.path("plan.txt")});
  ArenaRun plan = runArena(planArgs, 20s);
  ASSERT_EQ(plan.status, 0) << plan.output;
  const std::string manifestPath = scratch.path("planned") + "/tournament.json";
  const json manifest = readJson(manifestPath);
  ASSERT_EQ(manifest["robots"].size(), 3u) << manifest.dump(2);
  const std::string lastResults = manifest["matches"].back()["results"].get<std::string>();
  fs::create_directories((fs::path(scratch.path("planned")) / lastResults).parent_path());
  std::ofstream(scratch.path("planned") + "/" + lastResults) << "{}";
  struct Case {
    std::vector<int> robots;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{0, 2}, 1, "skipped matches/"},
      {{0, 3}, 2, "a match names a robot that the manifest does not list"},
      {{-1, 1}, 2, "a match names a robot that the manifest does not list"},
  };
  for (const Case& c : cases) {
    json edited = manifest;
    edited["matches"].back()["robots"] = c.robots;
    std::ofstream(manifestPath, std::ios::trunc) << edited.dump(2);
    ArenaRun report = runArena({"--tournament-report", scratch.path("planned")}, 30s);
    EXPECT_EQ(report.status, c.status) << c.robots[1] << "\n" << report.output;
    EXPECT_NE(report.output.find(c.message), std::string::npos) << report.output;
  }
}

}  // namespace

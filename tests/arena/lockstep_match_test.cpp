// Whole matches through the real arena and robot binaries: lockstep runs of
// the three samples repeat byte for byte with a seed and differ between
// seeds; a client's clock follows virtual time exactly; a client stuck in a
// loop is stopped at the thinking limit and the match goes on; and real-time
// matches place each slot's robot the same way whatever the connection order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "arena_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Owns one temporary directory for the length of a test: the recordings, results and scripts go
// there, and the destructor deletes it with its contents. Pass it by reference, as runMatch does:
// a copy would hold the same path, and the first of the two destroyed would delete the files under
// the other.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "lockstep-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in place, so the pattern must be a writable
    // string, and path_ is taken from it afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& name, const std::string& content) {
    // The stream is a temporary, destroyed at the semicolon, so the script is flushed and closed
    // before its path is handed to the arena.
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path(name);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

// A file that cannot be opened reads as an empty string, not as an error, so a caller comparing
// two files must also check that they hold something.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The decompressed content of a gzip file; empty when it cannot be read.
std::string readGzipFile(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return std::string();
  std::string text;
  char buffer[1 << 16];
  // gzread gives 0 at the end and a negative number on an error; both stop the loop, so a damaged
  // file yields the text read before the damage. A file that is not gzip is passed through
  // unchanged, so equal content alone does not prove that it was compressed.
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  gzclose(file);
  return text;
}

// The lines a client printed, in order, without the "[name] " prefix.
std::vector<std::string> clientLines(const std::string& output, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  const std::string prefix = "[" + name + "] ";
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match at the start of the line and nowhere else, so a name in the
    // middle of a line does not count.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// What is left of a match once the arena has ended: its exit status, its printed output, and the
// text of the two files it wrote. A status of -1 stands for an arena still running when the wait
// ran out.
struct MatchRun {
  int status = -1;
  std::string output;
  std::string recording;
  std::string results;
};

// `limit` bounds the wait for the arena's end (the arena is killed after it).
// `recordingSuffix` names the recording's kind (".jsonl.gz": compressed);
// `recording` holds its lines either way.
MatchRun runMatch(Scratch& dir, const std::string& tag, const std::vector<std::string>& scripts,
                  std::vector<std::string> extra, std::chrono::milliseconds limit = 120s,
                  const std::string& recordingSuffix = ".jsonl") {
  std::string record = dir.path(tag + recordingSuffix);
  std::string results = dir.path(tag + ".json");
  std::vector<std::string> args = {"--robot-port", "0",    "--graphics-port", "0",
                                   "--record",     record, "--results",       results};
  // The extra options go in ahead of --match, because the script paths follow it to the end of the
  // command line.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--match");
  args.insert(args.end(), scripts.begin(), scripts.end());
  ArenaProcess arena(args);
  MatchRun run;
  // The wait comes before the files are read, since until the arena ends they may be incomplete.
  // Callers check the status before they rely on the contents.
  run.status = arena.wait(limit);
  run.output = arena.output();
  // The length test keeps the subtraction from wrapping around on a short suffix. For ".jsonl.gz",
  // 9 characters long, the comparison starts at 6 and finds ".gz"; for ".jsonl" it starts at 3 and
  // finds "onl".
  const bool compressed = recordingSuffix.size() > 3 &&
                          recordingSuffix.compare(recordingSuffix.size() - 3, 3, ".gz") == 0;
  run.recording = compressed ? readGzipFile(record) : readFile(record);
  run.results = readFile(results);
  return run;
}

// How JavaScript prints a number: the shortest text that reads back exactly.
std::string jsNumber(double value) {
  char text[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // and no terminating zero, hence the string built from the range. It suits the small times used
  // here; 100000 would come out as 1e+05.
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

const std::vector<std::string> kSamples = {"scanner.js", "hunter.js", "evader.js"};

std::vector<std::string> samplePaths() {
  std::vector<std::string> paths;
  for (const std::string& name : kSamples) paths.push_back(example(name));
  return paths;
}

}  // namespace

TEST(LockstepMatch, TheSameSeedGivesTheSameMatchAndOtherSeedsOtherOnes) {
  Scratch dir;
  // Runs the samples with one seed and checks that the run produced something: without that, two
  // failed runs would compare as equal empty strings. The tag must differ between calls, because
  // it names the files in the shared directory.
  auto lockstep = [&](const std::string& tag, int seed) {
    MatchRun run = runMatch(dir, tag, samplePaths(),
                            {"--lockstep", "--seed", std::to_string(seed), "--time-limit", "20"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.recording.empty()) << run.output;
    EXPECT_NE(run.results.find("\"standings\""), std::string::npos) << run.output;
    return run;
  };
  MatchRun first = lockstep("first", 1);
  MatchRun again = lockstep("again", 1);
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
  // recordings.
  EXPECT_TRUE(first.recording == again.recording) << "the recordings differ";
  EXPECT_EQ(first.results, again.results);

  std::vector<MatchRun> others = {lockstep("seed2", 2), lockstep("seed3", 3), lockstep("seed4", 4)};
  std::vector<const MatchRun*> all = {&first};
  for (const MatchRun& other : others) all.push_back(&other);
  // Compares the four runs pairwise, six pairs in all, so two of the other seeds giving the same
  // match would also be noticed.
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      EXPECT_TRUE(all[i]->recording != all[j]->recording) << "runs " << i << " and " << j;
    }
  }
  // The shots of the samples land in lockstep too.
  EXPECT_NE(first.output.find(" hit by "), std::string::npos) << first.output;
}

TEST(LockstepMatch, ACompressedRecordingHoldsThePlainOnesBytesAndTheResultsAreTheSame) {
  Scratch dir;
  // The samples, and a robot whose shapes change at every turn.
  std::vector<std::string> scripts = samplePaths();
  scripts.push_back(std::string(SOURCE_DIR) + "/tests/arena/robots/painter.js");
  for (int seed : {1, 2}) {
    const std::vector<std::string> options = {"--lockstep", "--seed", std::to_string(seed),
                                              "--time-limit", "8"};
    const std::string tag = "seed" + std::to_string(seed);
    MatchRun plain = runMatch(dir, tag + "-plain", scripts, options);
    // The limit is the default one, spelled out because the suffix comes after it in the parameter
    // list.
    MatchRun packed = runMatch(dir, tag + "-packed", scripts, options, 120s, ".jsonl.gz");
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(packed.status, 0) << packed.output;
    // Makes sure that shape changes were recorded at all, so that the comparison below covers
    // them.
    EXPECT_NE(plain.recording.find("\"shapeChanges\""), std::string::npos) << tag;
    EXPECT_TRUE(plain.recording == packed.recording) << tag << ": the recordings differ";
    EXPECT_EQ(plain.results, packed.results) << tag;
    // Compressed, it is far smaller: the lines of a match repeat each other.
    const auto packedBytes = fs::file_size(dir.path(tag + "-packed.jsonl.gz"));
    // With a plain recording of 1,000,000 bytes the packed one must stay under 200,000. This also
    // catches a recording written uncompressed under the .gz name, which readGzipFile would read
    // without complaint.
    EXPECT_LT(packedBytes * 5, plain.recording.size()) << tag;
  }
}

TEST(LockstepMatch, TheClientsClockFollowsVirtualTimeExactly) {
  Scratch dir;
  // The clock jumps to the first timer before the link connects; then the
  // interval's periods, the sleep and the long timeout are exact.
  std::string clock = dir.file("clock.js", R"(
function stamp(what) { print(what + " " + Date.now()); }
stamp("top");
setTimeout(function () {
  stamp("before");
  connectToArena();
  robot.createRobot("clock", "tests", 1, 2, 3);
  robot.enterSimulation();
  stamp("joined");
  var n = 0;
  var id = setInterval(function () {
    stamp("interval");
    if (++n < 4) return;
    clearInterval(id);
    sleep(30);
    stamp("slept");
    setTimeout(function () { stamp("late"); quit(); }, 2500);
  }, 100);
}, 700);
)");
  MatchRun run =
      runMatch(dir, "clock", {clock}, {"--lockstep", "--seed", "1", "--time-limit", "10"});
  ASSERT_EQ(run.status, 0) << run.output;

  // Timers and sleep take milliseconds while the stamps are in seconds: the 700 ms timer gives
  // 0.7. Joining the arena takes no virtual time, so both stamps there are equal.
  std::vector<std::string> expected = {"top 0", "before 0.7", "joined 0.7"};
  double t = 0.7;
  for (int i = 0; i < 4; ++i) {
    // The steps are added one by one to repeat the rounding of the clock: 0.7 + 0.1 is
    // 0.7999999999999999 as a double, and that is the text expected. A tidier formula could round
    // differently and fail.
    t = t + 0.1;
    expected.push_back("interval " + jsNumber(t));
  }
  t = t + 0.03;
  expected.push_back("slept " + jsNumber(t));
  t = t + 2.5;
  expected.push_back("late " + jsNumber(t));
  // The whole list is compared, so a fifth interval after clearInterval would fail the test as
  // surely as a wrong time.
  EXPECT_EQ(clientLines(run.output, "clock"), expected) << run.output;
}

TEST(LockstepMatch, AClientStuckInALoopIsStoppedAtTheThinkingLimit) {
  Scratch dir;
  std::string stuck = dir.file("stuck.js", R"(
connectToArena();
robot.createRobot("stuck", "tests", 200, 0, 0);
robot.enterSimulation();
setTimeout(function () { print("thinking..."); while (true) {} }, 500);
)");
  // A lockstep match of 10 virtual seconds takes well under a second here;
  // a limit that never cuts the loop off fails in 15 s, not at the
  // harness's timeout.
  MatchRun run =
      runMatch(dir, "stuck", {example("hunter.js"), stuck, example("evader.js")},
               {"--lockstep", "--seed", "1", "--time-limit", "10", "--think-limit", "300"}, 15s);
  ASSERT_EQ(run.status, 0) << "still running after 15 s (-1) or failed\n" << run.output;
  EXPECT_NE(run.output.find("[stuck] thinking..."), std::string::npos) << run.output;
  // With exceptions turned off, text that is not JSON gives a discarded value, which the is_object
  // check turns into a failure that shows the output.
  nlohmann::json results = nlohmann::json::parse(run.results, nullptr, false);
  ASSERT_TRUE(results.is_object()) << run.output;
  nlohmann::json stuckRow;
  for (const auto& row : results["clients"]) {
    if (row["name"] == "stuck") stuckRow = row;
  }
  EXPECT_EQ(stuckRow["result"], "stuck") << results.dump(2);
  EXPECT_EQ(stuckRow["stuckReason"], "over its thinking limit (stuck in a loop?)");
  EXPECT_NE(stuckRow["outcome"].get<std::string>().find("over its thinking limit"),
            std::string::npos);
  // The loop starts in the 500 ms timer and virtual time does not advance while it spins, so the
  // client's time stays at 0.5 however long the arena waited for it.
  EXPECT_EQ(stuckRow["seconds"], 0.5);
  EXPECT_NE(run.output.find("over its thinking limit (stuck in a loop?)"), std::string::npos);
  // Its robot left the field then; the other two fought on.
  for (const auto& row : results["standings"]) {
    if (row["name"] != "stuck") continue;
    EXPECT_FALSE(row["alive"].get<bool>());
    EXPECT_EQ(row["timeSurvived"], 0.5);
  }
  EXPECT_NE(run.output.find("arena: match over at"), std::string::npos) << run.output;
}

TEST(RealTimeMatch, EachSlotStartsAtItsOwnSpotWhateverTheConnectionOrder) {
  Scratch dir;
  // Slot 1 connects last; ids, spots and headings still follow the slots.
  const char* place = R"(
if (ARENA_CLIENT_NAME == "a") sleep(400);
connectToArena();
var id = robot.createRobot(ARENA_CLIENT_NAME, "tests", 1, 2, 3);
robot.enterSimulation();
var p = robot.position;
print("placed " + id + " " + p.x + " " + p.y + " " + robot.orientation);
setInterval(function () {}, 100);
)";
  std::vector<std::string> scripts = {dir.file("a.js", place), dir.file("b.js", place),
                                      dir.file("c.js", place)};
  auto placements = [&](const std::string& tag) {
    MatchRun run = runMatch(dir, tag, scripts, {"--seed", "5", "--time-limit", "1.5"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::vector<std::string>> lines;
    // An entry is made for each name even when the client printed nothing, so a missing placement
    // shows up as an empty list in the size check below.
    for (const char* name : {"a", "b", "c"}) lines[name] = clientLines(run.output, name);
    return lines;
  };
  auto first = placements("first");
  auto second = placements("second");
  EXPECT_EQ(first, second);
  const std::map<std::string, std::string> ids = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  for (const auto& [name, id] : ids) {
    // This has to be an ASSERT: the next line reads the first element, which an empty list does
    // not have.
    ASSERT_EQ(first[name].size(), 1u) << name;
    EXPECT_EQ(first[name][0].rfind("placed " + id + " ", 0), 0u) << first[name][0];
  }
}

TEST(LockstepMatch, ThePaceOfTheViewerDoesNotChangeTheOutcome) {
  Scratch dir;
  std::vector<std::string> common = {"--lockstep", "--seed", "2", "--time-limit", "4"};
  MatchRun unpaced = runMatch(dir, "unpaced", samplePaths(), common);
  std::vector<std::string> paced = common;
  paced.insert(paced.end(), {"--http", "0", "--speed", "20"});
  MatchRun watched = runMatch(dir, "paced", samplePaths(), paced);
  ASSERT_EQ(unpaced.status, 0) << unpaced.output;
  ASSERT_EQ(watched.status, 0) << watched.output;
  // Shows that the viewer really was up; otherwise the test could be comparing two unpaced runs.
  EXPECT_NE(watched.output.find("arena: viewer at http://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(unpaced.results, watched.results);
  EXPECT_TRUE(unpaced.recording == watched.recording) << "the recordings differ";
}

TEST(LockstepMatch, CtrlCEndsAPacedMatchWithTheStandings) {
  Scratch dir;
  std::vector<std::string> args = {
      "--robot-port", "0", "--graphics-port", "0",   "--http", "0", "--lockstep",
      "--seed",       "1", "--time-limit",    "600", "--match"};
  for (const std::string& path : samplePaths()) args.push_back(path);
  ArenaProcess arena(args);
  // The signal must wait for the start of the match, or the arena could be interrupted with no
  // match to give standings for.
  ASSERT_TRUE(arena.waitForLine("arena: match started", 30s).has_value()) << arena.output();
  arena.signal(SIGINT);
  EXPECT_EQ(arena.wait(30s), 0) << arena.output();
  const std::string& out = arena.output();
  EXPECT_NE(out.find("arena: interrupted"), std::string::npos) << out;
  size_t standings = out.find("arena: standings\n");
  ASSERT_NE(standings, std::string::npos) << out;
  // The search begins at the standings title, so the same word earlier in the log cannot satisfy
  // it.
  EXPECT_NE(out.find("samples", standings), std::string::npos) << out;
}

TEST(LockstepMatch, OptionsThatMakeNoSenseAreRefused) {
  struct Row {
    std::vector<std::string> args;
    const char* text;
  };
  // The nan row matters because NaN compares false with any number: a check written as "speed <=
  // 0" would let it through.
  const Row rows[] = {
      {{"--lockstep"}, "--lockstep requires --match"},
      {{"--think-limit", "0"}, "--think-limit"},
      {{"--speed", "0"}, "--speed"},
      {{"--speed", "nan"}, "--speed"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--robot-port", "0", "--graphics-port", "0"});
    ArenaProcess arena(args);
    int status = arena.wait(10s);
    // Above 0 rules out both a normal exit and the -1 of an arena still running; below 128 keeps
    // out the range by which shells report a death by signal. A refusal has to be an orderly exit
    // with an error.
    EXPECT_GT(status, 0) << row.args[0];
    EXPECT_LT(status, 128) << row.args[0];
    EXPECT_NE(arena.output().find(row.text), std::string::npos) << arena.output();
  }
}

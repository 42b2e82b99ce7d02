// The ladder's pure parts: which names and scripts are accepted (and what
// the refusal says), the content hash of a version, base64 and gzip, and
// matchmaking's order of pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "ladder/codecs.h"
#include "ladder/event_log.h"
#include "ladder/matchmaking.h"
#include "ladder/melee_matchmaking.h"
#include "ladder/text_checks.h"

using namespace ladder;

// nameProblem returns an empty string for a good name and the refusal's text otherwise, so the
// cases compare emptiness with `ok`.
TEST(LadderText, NamesAreShortAndPlain) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The length limit is tested on both sides, 64 and 65. A dot is fine inside a name but not at
  // its start, and "a%20b" is refused as written, without being decoded first.
  const Case cases[] = {
      {"hunter", true},
      {"Hunter_2.0-b", true},
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {".hidden", false},
      {"a b", false},
      {"a/b", false},
      {"<script>", false},
      {"caf\xc3\xa9", false},
      {"a%20b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameProblem(c.name, "robot").empty(), c.ok) << c.name;
  }
}

TEST(LadderText, ScriptsMustBeUtf8WithoutNul) {
  struct Case {
    std::string text;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {"var a = 1;\n", ""},
      {"// caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa4\x96\n", ""},
      {"a\nb\xff", "r.js: is not UTF-8 at line 2, column 2 (byte 0xff)"},
      {"\xc3\x28", "r.js: is not UTF-8 at line 1, column 1 (byte 0xc3)"},
      {"\xc0\xaf", "r.js: is not UTF-8 at line 1, column 1 (byte 0xc0)"},          // overlong
      {"\xed\xa0\x80", "r.js: is not UTF-8 at line 1, column 1 (byte 0xed)"},      // surrogate
      {"\xf4\x90\x80\x80", "r.js: is not UTF-8 at line 1, column 1 (byte 0xf4)"},  // past U+10FFFF
      {"\xe2\x82", "r.js: is not UTF-8 at line 1, column 1 (byte 0xe2)"},          // cut short
      {std::string("ab\0c", 4), "r.js: has a NUL byte at line 1, column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptTextProblem("r.js", c.text), c.problem);
}

TEST(LadderText, UploadLimitsAndTheContentHash) {
  // Tiny limits let a case break one rule at a time: 11 bytes exceed the 10 for a file, two files
  // of 9 bytes each fit that but total 18 against 15, and three one-byte files break just the
  // limit of two files.
  UploadLimits limits;
  limits.fileBytes = 10;
  limits.totalBytes = 15;
  limits.files = 2;
  struct Case {
    const char* what;
    std::vector<ScriptFile> files;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {"one small file", {{"r.js", "var a;"}}, ""},
      {"nothing", {}, "no script"},
      {"a file too big", {{"r.js", std::string(11, 'a')}}, "more than the 10 a file may hold"},
      {"too much together", {{"a.js", "123456789"}, {"r.js", "123456789"}}, "more than the 15"},
      {"too many files", {{"a.js", "1"}, {"b.js", "2"}, {"r.js", "3"}}, "more than 2"},
      {"a path for a name", {{"../r.js", "1"}}, "plain name"},
      {"an encoded script with a library", {{"a.js", "1"}, {"r.js", "#x"}}, "alone"},
      {"an encoded script alone", {{"r.js", "#picture"}}, ""},
  };
  for (const Case& c : cases) {
    std::string problem = uploadProblem(c.files, limits);
    // An empty `says` marks an accepted upload. It needs its own branch because find("") succeeds
    // on any string and would let a refusal pass.
    if (*c.says == 0) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << c.what << ": " << problem;
    }
  }
  // Names count, and the boundary between files does too.
  const std::string base = versionHash({{"a.js", "xy"}, {"r.js", "z"}});
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, versionHash({{"a.js", "xy"}, {"r.js", "z"}}));
  // Both uploads join to the same bytes, "xyz", and differ just in where the first file ends.
  // Hashing the contents run together would give them one hash.
  EXPECT_NE(base, versionHash({{"a.js", "x"}, {"r.js", "yz"}}));
  EXPECT_NE(base, versionHash({{"b.js", "xy"}, {"r.js", "z"}}));
  // Each plain file is ended with a newline, so the last line of one cannot run into the first of
  // the next. An encoded script comes back byte for byte, with nothing added.
  EXPECT_EQ(joinedScript({{"a.js", "var a;"}, {"r.js", "go();"}}), "var a;\ngo();\n");
  EXPECT_EQ(joinedScript({{"r.js", "#picture"}}), "#picture");
}

TEST(LadderCodecs, Base64AndGzipRoundTrip) {
  // Lengths 0 to 3 cover the base64 paddings: none, two, one and none again. The last string has a
  // NUL and bytes outside ASCII, and its length of 10 is given so that the NUL does not cut it.
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                            std::string("\0\xff\x10 binary", 10)}) {
    // The decoder returns an optional, so an empty input must give an empty string that is
    // present, which is not the same as a failed decode.
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    auto packed = gzipCompress(bytes);
    EXPECT_TRUE(isGzip(packed));
    EXPECT_EQ(gzipDecompress(packed, 100), bytes);
  }
  EXPECT_EQ(base64Encode("hello"), "aGVsbG8=");
  EXPECT_FALSE(base64Decode("aGVsbG8"));   // not a multiple of 4
  EXPECT_FALSE(base64Decode("aGV*bG8="));  // not the alphabet
  EXPECT_FALSE(base64Decode("aG=sbG8="));  // padding inside
  EXPECT_FALSE(gzipDecompress("plain text", 100));
  // A bomb stops at the limit.
  EXPECT_FALSE(gzipDecompress(gzipCompress(std::string(1 << 20, 'a')), 1000));
  EXPECT_NE(randomToken("lp_"), randomToken("lp_"));
  // The 3 characters of the prefix are followed by 64 more.
  EXPECT_EQ(randomToken("lp_").size(), 67u);
}

TEST(LadderMatchmaking, EveryPairMeetsBeforeAnyMeetsAgain) {
  std::vector<Candidate> candidates;
  for (Id v = 1; v <= 5; ++v) candidates.push_back({v, 0, 1500.0 + 10 * v, 200.0});
  // Five versions make 5 * 4 / 2 = 10 pairs, and ten are asked for. A single repeat would leave
  // fewer than ten in the set below.
  auto pairs = choosePairings(candidates, {}, 10);
  std::set<std::pair<Id, Id>> seen;
  // Pairs are stored with the smaller id first, so that (2, 1) and (1, 2) count as the same
  // meeting.
  for (auto [a, b] : pairs) seen.insert({std::min(a, b), std::max(a, b)});
  EXPECT_EQ(seen.size(), 10u);  // all ten pairs of five, none twice
}

// Sixty versions, three pairs already met (the counts list only those):
// the 1,767 pairings that follow are every other pair, none twice; the
// first go to the versions with the fewest matches.
TEST(LadderMatchmaking, AtScaleEveryPairMeetsOnceAndTheLeastPlayedGoesFirst) {
  const Id n = 60;
  // Keys hold the smaller id first, as the lookups below expect. Pairs that never met are simply
  // absent.
  const PairCounts counts{{{1, 2}, 2}, {{3, 40}, 2}, {{7, 8}, 2}};
  std::vector<Candidate> candidates;
  for (Id v = 1; v <= n; ++v) {
    const bool met = std::any_of(counts.begin(), counts.end(), [&](const auto& c) {
      return c.first.first == v || c.first.second == v;
    });
    // Versions in a counted pair start with 2 matches, in step with the counts above.
    candidates.push_back({v, met ? 2 : 0, 1500.0 + 7 * (v % 13), 150.0});
  }
  // 60 * 59 / 2 = 1,770 pairs, less the three that have met, leaves 1,767. Asking for exactly that
  // many leaves no room for a repeat.
  const size_t fresh = static_cast<size_t>(n * (n - 1) / 2) - counts.size();
  auto pairs = choosePairings(candidates, counts, static_cast<int>(fresh));
  ASSERT_EQ(pairs.size(), fresh);
  std::set<std::pair<Id, Id>> seen;
  std::map<Id, int> matches;
  for (const Candidate& c : candidates) matches[c.version] = c.matches;
  for (size_t k = 0; k < pairs.size(); ++k) {
    const Id a = std::min(pairs[k].first, pairs[k].second);
    const Id b = std::max(pairs[k].first, pairs[k].second);
    EXPECT_NE(a, b);
    EXPECT_TRUE(seen.insert({a, b}).second) << "pair " << k << " again";
    EXPECT_FALSE(counts.count({a, b})) << "pair " << k << " met before";
    // Just the first twenty are checked for this. Of the sixty versions 54 start at zero matches
    // and twenty pairs use at most forty of them, so a version with none is still at hand each
    // time. Later on, the rule against repeats may leave less choice.
    if (k < 20) {
      const int least = std::min_element(matches.begin(), matches.end(), [](auto& x, auto& y) {
                          return x.second < y.second;
                        })->second;
      EXPECT_EQ(std::min(matches[a], matches[b]), least) << "pair " << k;
    }
    // A pairing counts as two matches for either side. The tally moves after the check, because
    // the pair was chosen on the counts before it.
    matches[a] += 2;
    matches[b] += 2;
  }
}

TEST(LadderEventLog, EveryEventIsOneLineOfKeysAndValues) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"box-1", "box-1"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nbreak\tand\x01", "\"line\\nbreak\\tand\\u0001\""},
  };
  for (const Case& c : cases) {
    const std::string line = eventLine(0, "result", {{"worker", c.value}, {"match", "7"}});
    // A second field follows the value, so a value that was quoted or escaped badly would spoil
    // the rest of the line and be noticed.
    EXPECT_EQ(line, "at=1970-01-01T00:00:00.000Z event=result worker=" + c.written + " match=7")
        << c.value;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // The time is in milliseconds since 1970, so the final 123 becomes the fraction. With no fields
  // the line ends right after the event, without a trailing space.
  EXPECT_EQ(eventLine(1766138400123, "lease", {}), "at=2025-12-19T10:00:00.123Z event=lease");
}

TEST(LadderMatchmaking, AVersionAtItsHourlyCapGetsNoMoreMatches) {
  const std::vector<Candidate> candidates{{1, 50, 1500, 100}, {2, 3, 1500, 100}, {3, 0, 1500, 100}};
  // Version 3 has no entry, which means no match in the last hour.
  const std::map<Id, int> lastHour{{1, 40}, {2, 39}};
  struct Case {
    int cap;
    std::vector<Id> kept;
  };
  // A version is kept while its last hour is below the cap: at 40, version 1 with 40 is out and
  // version 2 with 39 stays. A cap of 0 means no cap. Version 1's total of 50 matches plays no
  // part.
  for (const Case& c : {Case{40, {2, 3}}, Case{39, {3}}, Case{41, {1, 2, 3}}, Case{0, {1, 2, 3}}}) {
    std::vector<Id> kept;
    for (const Candidate& k : withinHourlyCap(candidates, lastHour, c.cap))
      kept.push_back(k.version);
    EXPECT_EQ(kept, c.kept) << "cap " << c.cap;
  }
}

TEST(LadderMatchmaking, TheLeastPlayedGoesFirstAgainstAClose) {
  // All pairs met once; 4 has played least, and 3 is closest to it given
  // the uncertainty.
  std::vector<Candidate> candidates{
      {1, 30, 1900, 50}, {2, 30, 1400, 50}, {3, 30, 1510, 60}, {4, 2, 1500, 300}};
  PairCounts counts;
  // Equal counts for all pairs take the meetings out of the choice, leaving matches played and
  // ratings to decide.
  for (Id a = 1; a <= 4; ++a) {
    for (Id b = a + 1; b <= 4; ++b) counts[{a, b}] = 2;
  }
  // Version 4 goes first with 2 matches against 30. From its 1500, version 3 is 10 away, version 2
  // is 100 and version 1 is 400.
  auto pairs = choosePairings(candidates, counts, 1);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(std::min(pairs[0].first, pairs[0].second), 3);
  EXPECT_EQ(std::max(pairs[0].first, pairs[0].second), 4);
  // Fewer than two candidates: nothing to pair.
  EXPECT_TRUE(choosePairings({{1, 0, 1500, 100}}, {}, 3).empty());
}

TEST(LadderMeleeMatchmaking, GroupsMeetEveryPairBeforeAnyPairMeetsAgain) {
  struct Case {
    int versions;
    int size;
    int groups;  // at most: the fewest that can hold every pair, or two more (greedy)
  };
  for (const Case& c : {Case{5, 4, 3}, Case{6, 3, 7}, Case{7, 4, 5}, Case{3, 4, 1}}) {
    std::vector<Candidate> candidates;
    for (Id v = 1; v <= c.versions; ++v) candidates.push_back({v, 0, 1500.0 + 10 * v, 200.0});
    PairCounts counts;
    std::set<std::pair<Id, Id>> seen;
    int groups = 0;
    const size_t pairs = static_cast<size_t>(c.versions * (c.versions - 1) / 2);
    // The bound of 20 ends the loop if the chooser stops finding new pairs; the checks after it
    // then fail instead of the test hanging.
    while (seen.size() < pairs && groups < 20) {
      auto chosen = chooseGroups(candidates, counts, c.size, 1);
      ASSERT_EQ(chosen.size(), 1u);
      const std::vector<Id>& group = chosen[0];
      const std::set<Id> distinct(group.begin(), group.end());
      // With fewer versions than the group size, everyone plays: three versions asked for groups
      // of four make one group of three.
      EXPECT_EQ(group.size(), static_cast<size_t>(std::min(c.size, c.versions)));
      EXPECT_EQ(distinct.size(), group.size());
      // Each group teaches at least one pair that never met.
      const size_t before = seen.size();
      for (Id a : group) {
        for (Id b : group) {
          if (a < b) seen.insert({a, b});
        }
      }
      EXPECT_GT(seen.size(), before) << c.versions << " in groups of " << c.size;
      // The counts must be updated before the next choice, or the chooser would still take these
      // pairs for unmet.
      addMeetings(counts, group);
      for (Candidate& k : candidates) {
        // A group is played once for each rotation of its slots, so a group of four adds four
        // matches to every member.
        if (distinct.count(k.version)) k.matches += group.size();
      }
      ++groups;
    }
    EXPECT_EQ(seen.size(), pairs);
    EXPECT_LE(groups, c.groups) << c.versions << " in groups of " << c.size;
    // Asked for several at once, the same: the counts move between them.
    auto together = chooseGroups(
        [&] {
          // A new list is needed because the loop above has raised the match counts in
          // `candidates`.
          std::vector<Candidate> fresh;
          for (Id v = 1; v <= c.versions; ++v) fresh.push_back({v, 0, 1500.0 + 10 * v, 200.0});
          return fresh;
        }(),
        {}, c.size, c.groups);
    std::set<std::pair<Id, Id>> met;
    for (const auto& group : together) {
      for (Id a : group) {
        for (Id b : group) {
          if (a < b) met.insert({a, b});
        }
      }
    }
    // All groups were requested in one call with empty counts, so full coverage shows that the
    // chooser records the meetings of one group before it picks the next.
    EXPECT_EQ(met.size(), pairs) << c.versions << " in groups of " << c.size;
  }
  EXPECT_TRUE(chooseGroups({{1, 0, 1500, 100}}, {}, 4, 2).empty());
}

TEST(LadderMeleeMatchmaking, TheLeastPlayedJoinAndThenTheClosest) {
  // Every pair met already; 5 and 2 have played least, so they start the
  // group; 3 is closer to them than 1 or 4 given the uncertainty.
  std::vector<Candidate> candidates{{1, 40, 1900, 50},
                                    {2, 4, 1500, 300},
                                    {3, 40, 1520, 60},
                                    {4, 40, 1100, 50},
                                    {5, 6, 1480, 300}};
  PairCounts counts;
  for (Id a = 1; a <= 5; ++a) {
    for (Id b = a + 1; b <= 5; ++b) counts[{a, b}] = 3;
  }
  // Versions 2 and 5 have 4 and 6 matches against 40 for the others. Version 3, at 1520, is 20 and
  // 40 away from them, while 1 and 4 are at least 380 away.
  auto groups = chooseGroups(candidates, counts, 3, 1);
  ASSERT_EQ(groups.size(), 1u);
  // Sets are compared because the order within the group does not matter here. The extra
  // parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(std::set<Id>(groups[0].begin(), groups[0].end()), (std::set<Id>{2, 3, 5}));
  // A pair that has met less than the others is taught first: 1 and 4 met
  // only once, so they are in the group whatever their matches.
  counts[{1, 4}] = 1;
  groups = chooseGroups(candidates, counts, 3, 1);
  ASSERT_EQ(groups.size(), 1u);
  const std::set<Id> members(groups[0].begin(), groups[0].end());
  EXPECT_TRUE(members.count(1) && members.count(4)) << groups[0][0] << groups[0][1];
}

TEST(LadderMeleeMatchmaking, RotationsPutEachVersionInEachSlotOnce) {
  const std::vector<Id> group{7, 3, 9, 4};
  const auto orders = slotRotations(group);
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[0], group);
  std::set<std::vector<Id>> distinct(orders.begin(), orders.end());
  EXPECT_EQ(distinct.size(), 4u);
  // Distinct orders alone would not prove a fair rotation, so each slot is read across all four
  // orders and must have held four different versions.
  for (size_t slot = 0; slot < 4; ++slot) {
    std::set<Id> there;
    for (const auto& order : orders) there.insert(order[slot]);
    EXPECT_EQ(there.size(), 4u) << "slot " << slot + 1;
  }
  struct Case {
    int room, size, groups;
  };
  // The number of groups is rounded up: room for 5 matches gives two groups of four, which is 8
  // matches and so over the room asked for. No room gives no group.
  for (const Case& c : {Case{8, 4, 2}, Case{1, 4, 1}, Case{5, 4, 2}, Case{0, 4, 0}}) {
    EXPECT_EQ(groupsFor(c.room, c.size), c.groups) << c.room << " / " << c.size;
  }
}

TEST(LadderMeleeMatchmaking, AGroupStaysWithinTheHourlyCapOfEachMember) {
  const std::vector<Candidate> candidates{{1, 50, 1500, 100}, {2, 3, 1500, 100}, {3, 0, 1500, 100}};
  // The group's own matches are added before the comparison, and reaching the cap exactly is
  // allowed. At cap 40, version 1 has 36 + 4 = 40 and stays, while version 2 has 37 + 4 = 41 and
  // is out. At cap 3 even version 3, with none so far, is out, since 4 is over 3. A cap of 0 again
  // means no cap.
  const std::map<Id, int> lastHour{{1, 36}, {2, 37}};
  struct Case {
    int cap;
    std::vector<Id> kept;
  };
  // A group of 4 adds 4 matches to each member.
  for (const Case& c :
       {Case{40, {1, 3}}, Case{41, {1, 2, 3}}, Case{39, {3}}, Case{3, {}}, Case{0, {1, 2, 3}}}) {
    std::vector<Id> kept;
    for (const Candidate& k : withinHourlyCapOfGroups(candidates, lastHour, c.cap, 4))
      kept.push_back(k.version);
    EXPECT_EQ(kept, c.kept) << "cap " << c.cap;
  }
}

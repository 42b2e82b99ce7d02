// The ladder's refusals over HTTP, with the test itself as the worker: a
// result without the lease, with another lease's key, for other robots or
// twice; a lease that expires and is handed out again; and every kind of
// bad upload, each with a clear 4xx that changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "ladder_fixture.h"

using nlohmann::json;

namespace {

// The made-up result of a leased match under lease key `key`.
json resultBody(const json& lease, const std::string& key) {
  // The key is written last, so it replaces any key already in the made-up result. The rest of the
  // body still fits the lease, which lets a test send a wrong key and know that the key alone is
  // at fault.
  json body = madeUpResult(lease);
  body["lease"] = key;
  return body;
}

// Builds the JSON request for a single file. dump() escapes a NUL byte as text, so such content
// still reaches the server as valid JSON, but it throws on bytes that are not UTF-8. Cases with
// broken UTF-8 therefore write their bodies by hand.
std::string upload(const std::string& content) {
  return json{{"files", {{{"name", "robot.js"}, {"content", content}}}}}.dump();
}

const char* kRobot = "connectToArena();\nrobot.createRobot('x', 'y', 1, 2, 3);\n";

}  // namespace

// One match is leased and every bad result is posted before the good one. Because the good one is
// still accepted afterwards with the same key, the refusals are shown to leave the lease intact.
TEST(LadderProtocol, AResultIsAcceptedOnlyFromTheLeaseHolderAndOnlyOnce) {
  LadderProcess ladder(scratchFolder("lease"));
  ASSERT_TRUE(ladder.start({})) << ladder.log();
  const std::string worker = ladder.addWorker("test-worker");
  const std::string player = ladder.addPlayer("erin");
  // Accepting this first version queues the qualification match that the worker leases next.
  ASSERT_EQ(ladder.post("/api/robots/alpha/versions", upload(kRobot), player).status, 201u);

  ladder::HttpAnswer leased = ladder.post("/api/worker/lease", "{}", worker);
  ASSERT_EQ(leased.status, 200u) << leased.body;
  json lease = json::parse(leased.body);
  EXPECT_EQ(lease["kind"], "qualification");
  const std::string key = lease["lease"];
  // Nothing else to lease meanwhile.
  EXPECT_EQ(ladder.post("/api/worker/lease", "{}", worker).status, 204u);

  // The lease key stays right and just the first version id is off by one, so the 422 comes from
  // comparing the versions with those leased, not from the key.
  json otherRobots = resultBody(lease, key);
  otherRobots["versions"][0] = otherRobots["versions"][0].get<int>() + 1;
  struct Case {
    const char* what;
    std::string body;
    std::string token;
    unsigned status;
  };
  // Each case spoils one thing in an otherwise good request, so its status names that thing: 401
  // for no token, 403 for the wrong kind of token, 409 for the key, 422 for the versions, 404 for
  // the match and 400 for unreadable JSON.
  const Case refused[] = {
      {"without a lease key", resultBody(lease, "").dump(), worker, 409},
      {"under another lease's key", resultBody(lease, "lease_forged").dump(), worker, 409},
      {"for other robots", otherRobots.dump(), worker, 422},
      {"with a player's token", resultBody(lease, key).dump(), player, 403},
      {"with no token", resultBody(lease, key).dump(), "", 401},
      {"for a match that does not exist",
       [&] {
         // The lease key is still the live one here, so the 404 is owed to the match id alone.
         json b = resultBody(lease, key);
         b["match"] = 999;
         return b.dump();
       }(),
       worker, 404},
      {"that is not JSON", "{not json", worker, 400},
  };
  for (const Case& c : refused) {
    ladder::HttpAnswer answer = ladder.post("/api/worker/result", c.body, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    // With these arguments parse returns a discarded value instead of throwing, and contains() is
    // false on it. An answer that is not JSON thus fails this check under the case's name rather
    // than ending the test with an exception.
    EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error")) << c.what;
  }
  // The state must still be "leased": a refused result neither finishes the match nor puts it back
  // in the queue.
  json match = ladder.getJson("/api/matches/" + lease["match"].dump());
  EXPECT_EQ(match["state"], "leased");

  ladder::HttpAnswer ok = ladder.post("/api/worker/result", resultBody(lease, key).dump(), worker);
  EXPECT_EQ(ok.status, 200u) << ok.body;
  // This repeats the accepted request exactly, with the right key and token. Its 409 is the same
  // status a wrong key gets, so the word "already" is what tells the two refusals apart.
  ladder::HttpAnswer twice =
      ladder.post("/api/worker/result", resultBody(lease, key).dump(), worker);
  EXPECT_EQ(twice.status, 409u);
  EXPECT_NE(twice.body.find("already"), std::string::npos) << twice.body;
  EXPECT_EQ(ladder.getJson("/api/matches/" + lease["match"].dump())["state"], "done");
  EXPECT_EQ(ladder.getJson("/api/robots/alpha")["versions"][0]["state"], "qualified");

  // Only its owner may retire it; retired, it keeps its history.
  const std::string other = ladder.addPlayer("ivy");
  EXPECT_EQ(ladder.post("/api/robots/alpha/retire", "{}", other).status, 403u);
  // Only one version was uploaded, so version 7 gives 404 even to the owner. The request after it
  // names no version and retires the one there is.
  EXPECT_EQ(ladder.post("/api/robots/alpha/retire", "{\"version\": 7}", player).status, 404u);
  EXPECT_EQ(ladder.post("/api/robots/alpha/retire", "{}", player).status, 200u);
  json alpha = ladder.getJson("/api/robots/alpha");
  EXPECT_EQ(alpha["versions"][0]["state"], "retired");
  EXPECT_EQ(alpha["recentMatches"].size(), 1u);
}

// The same worker token is used for both leases, so what separates the late worker from the
// current one is the lease key and nothing else.
TEST(LadderProtocol, AnExpiredLeaseIsPlayedAgainAndItsOldKeyIsWorthless) {
  LadderProcess ladder(scratchFolder("expiry"));
  // One second keeps the wait for expiry short. It also means that the heartbeat and the lease
  // request after it must follow quickly, or the match would already be free again.
  ASSERT_TRUE(ladder.start({"--lease-seconds", "1"})) << ladder.log();
  const std::string worker = ladder.addWorker("test-worker");
  const std::string player = ladder.addPlayer("fay");
  ASSERT_EQ(ladder.post("/api/robots/beta/versions", upload(kRobot), player).status, 201u);
  json first = json::parse(ladder.post("/api/worker/lease", "{}", worker).body);
  const std::string oldKey = first["lease"];
  // A heartbeat keeps it; then the worker goes silent.
  EXPECT_EQ(ladder
                .post("/api/worker/heartbeat",
                      json{{"match", first["match"]}, {"lease", oldKey}}.dump(), worker)
                .status,
            200u);
  // The match is the only work there is, so 204 shows that it is still held after the heartbeat.
  EXPECT_EQ(ladder.post("/api/worker/lease", "{}", worker).status, 204u);
  json second;
  // Asking for a lease also takes it, so the poll has a side effect: the first 200 must be stored
  // in `second` and end the wait, since its key cannot be had by asking again.
  ASSERT_TRUE(ladder.waitFor(
      [&] {
        ladder::HttpAnswer again = ladder.post("/api/worker/lease", "{}", worker);
        if (again.status != 200) return false;
        second = json::parse(again.body);
        return true;
      },
      10));
  EXPECT_EQ(second["match"], first["match"]);
  EXPECT_NE(second["lease"], first["lease"]);
  // Attempts count the times the match was handed out: once to the silent worker and once after
  // expiry.
  EXPECT_EQ(ladder.getJson("/api/matches/" + first["match"].dump())["attempts"], 2);
  // The first worker comes back too late.
  EXPECT_EQ(ladder
                .post("/api/worker/heartbeat",
                      json{{"match", first["match"]}, {"lease", oldKey}}.dump(), worker)
                .status,
            409u);
  // The old key is refused although the match is leased at this moment and the token is good. The
  // result under the new key then has to be accepted, which shows that the late one did not use up
  // the lease.
  EXPECT_EQ(ladder.post("/api/worker/result", resultBody(first, oldKey).dump(), worker).status,
            409u);
  EXPECT_EQ(
      ladder.post("/api/worker/result", resultBody(second, second["lease"]).dump(), worker).status,
      200u);
}

// Ten of the thirteen refused uploads carry the player's token, yet three good ones pass
// afterwards with a limit of three a minute. Refused uploads therefore must not count towards the
// rate.
TEST(LadderProtocol, BadUploadsGetAClearRefusalAndChangeNothing) {
  LadderProcess ladder(scratchFolder("uploads"));
  ASSERT_TRUE(ladder.start({"--upload-rate", "3"})) << ladder.log();
  const std::string player = ladder.addPlayer("gus");
  const std::string worker = ladder.addWorker("test-worker");
  struct Case {
    const char* what;
    std::string robot;
    std::string body;
    std::string type;
    std::string token;
    unsigned status;
    // A fragment the answer must contain. Many cases share status 400, so the text shows that the
    // upload was refused for the intended reason.
    const char* says;
  };
  // The trailing underscore keeps this string from hiding the type `json`, which the last case
  // still needs.
  const std::string json_ = "application/json";
  const Case cases[] = {
      {"a file over the size limit", "big", upload(std::string(300 * 1024, 'a')), json_, player,
       413, "more than"},
      {"a body over the request limit", "huge", upload(std::string(3 << 20, 'a')), json_, player,
       413, "larger than"},
      {"malformed JSON", "bad", "{\"files\": [", json_, player, 400, "JSON"},
      {"not an upload's shape", "bad", "{\"files\": 3}", json_, player, 400, "files"},
      {"JSON that is not UTF-8", "bad", "{\"files\":[{\"name\":\"r.js\",\"content\":\"\xff\"}]}",
       json_, player, 400, "not UTF-8"},
      {"a raw file that is not UTF-8", "bad", "var a = 1;\n\xc3\x28", "text/javascript", player,
       400, "not UTF-8 at line 2"},
      {"a NUL byte", "bad", upload(std::string("var a;\0", 7)), json_, player, 400, "NUL"},
      {"no script", "bad", "{\"files\": []}", json_, player, 400, "no script"},
      {"a bad robot name", "no%20spaces", upload(kRobot), json_, player, 400, "name"},
      {"an unknown token", "bad", upload(kRobot), json_, "lp_forged", 401, "unknown token"},
      {"no token", "bad", upload(kRobot), json_, "", 401, "token"},
      {"a worker's token", "bad", upload(kRobot), json_, worker, 403, "not a player token"},
      {"an encoded script with a library", "bad",
       json{{"files",
             {{{"name", "lib.js"}, {"content", "var a;"}},
              {{"name", "r.js"}, {"content", "#encoded"}}}}}
           .dump(),
       json_, player, 400, "encoded"},
  };
  for (const Case& c : cases) {
    // The robot's name goes into the path as it stands, so a case must write it already
    // percent-encoded, as "no%20spaces" does.
    ladder::HttpAnswer answer =
        ladder.post("/api/robots/" + c.robot + "/versions", c.body, c.token, c.type);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.what << ": " << answer.body;
  }
  // Nothing was added by any of them.
  for (const char* robot : {"big", "huge", "bad"}) {
    EXPECT_EQ(ladder.get(std::string("/api/robots/") + robot).status, 404u) << robot;
  }
  // A version that slipped in would have queued a qualification match, so an empty queue confirms
  // that nothing was stored.
  EXPECT_EQ(ladder.getJson("/api/status")["queued"], 0);

  // An encoded script alone is accepted as the client runs it; then the
  // rate limit (three a minute here) refuses the fourth upload.
  EXPECT_EQ(ladder.post("/api/robots/enc/versions", upload("#encoded picture"), player).status,
            201u);
  EXPECT_EQ(ladder.post("/api/robots/ok1/versions", upload(kRobot), player).status, 201u);
  EXPECT_EQ(
      ladder.post("/api/robots/ok2/versions", upload(std::string(kRobot) + "//2"), player).status,
      201u);
  ladder::HttpAnswer limited =
      ladder.post("/api/robots/ok3/versions", upload(std::string(kRobot) + "//3"), player);
  EXPECT_EQ(limited.status, 429u);
  EXPECT_NE(limited.body.find("at most 3 a minute"), std::string::npos) << limited.body;
  EXPECT_EQ(ladder.get("/api/robots/ok3").status, 404u);
  // Another player's robot name is not yours.
  const std::string other = ladder.addPlayer("hal");
  // This player has uploaded nothing yet, so the 403 comes from ownership and not from the rate
  // limit.
  EXPECT_EQ(ladder.post("/api/robots/ok1/versions", upload("var b;"), other).status, 403u);
}

// Fifteen versions, their qualifications and a few ladder results posted
// by the test: the leaderboard the refit thread publishes counts exactly
// the stored results, and its 105 pairs not significant (nothing is, after
// so few matches) are capped in the leaderboard and paged whole by
// /api/leaderboard/not-significant and /not-significant.
TEST(LadderProtocol, TheLeaderboardCountsTheStoredResultsAndPagesItsPairs) {
  LadderProcess ladder(scratchFolder("board"));
  // The rate must exceed the fifteen uploads that follow at once, or some would be answered with
  // 429.
  ASSERT_TRUE(ladder.start(
      {"--upload-rate", "100", "--verify-share", "0", "--verify-top", "0", "--open-matches", "8"}))
      << ladder.log();
  const std::string worker = ladder.addWorker("test-worker");
  const std::string player = ladder.addPlayer("pat");
  const int versions = 15;
  for (int k = 0; k < versions; ++k) {
    ASSERT_EQ(ladder
                  .post("/api/robots/r" + std::to_string(k) + "/versions",
                        upload(kRobot + std::string("// ") + std::to_string(k) + "\n"), player)
                  .status,
              201u);
  }
  int ladderResults = 0;
  std::map<int64_t, int> matchesOf;  // by version id
  // Runs until 27 results are accepted: 15 qualifications and 12 more. The count moves only on an
  // accepted result, so waiting for work does not use up a turn.
  for (int posted = 0; posted < versions + 12;) {
    ladder::HttpAnswer leased = ladder.post("/api/worker/lease", "{}", worker);
    // 204 means no match is ready at this moment, not that the work is over, so the loop pauses
    // briefly and asks again.
    if (leased.status == 204) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ASSERT_EQ(leased.status, 200u) << leased.body;
    json lease = json::parse(leased.body);
    ladder::HttpAnswer ok = ladder.post(
        "/api/worker/result", resultBody(lease, lease["lease"].get<std::string>()).dump(), worker);
    ASSERT_EQ(ok.status, 200u) << ok.body;
    ++posted;
    // Qualification results are left out of the tally because the fit is expected to use ladder
    // matches alone.
    if (lease["kind"] == "ladder") {
      ++ladderResults;
      for (const json& slot : lease["slots"]) matchesOf[slot["version"].get<int64_t>()] += 1;
    }
  }
  // Without a ladder result the wait below could be met by an empty fit, and the counts would
  // prove nothing.
  ASSERT_GT(ladderResults, 0);
  // The refit thread catches up by itself, without another request.
  json board;
  EXPECT_TRUE(ladder.waitFor(
      [&] {
        // The board is kept outside the lambda, so the checks below read the very answer that
        // ended the wait.
        board = ladder.getJson("/api/leaderboard");
        return board["fit"]["matchesUsed"] == ladderResults;
      },
      20))
      << board.dump();
  ASSERT_EQ(board["robots"].size(), static_cast<size_t>(versions));
  for (const json& row : board["robots"]) {
    // A version with no ladder match is missing from the map, and the lookup then yields 0, which
    // is what its row must show.
    EXPECT_EQ(row["matches"].get<int>(), matchesOf[row["versionId"].get<int64_t>()])
        << row["robot"];
    EXPECT_EQ(row["notSignificantCount"], versions - 1);
    EXPECT_LE(row["notSignificant"].size(), 20u);
  }

  // 15 * 14 / 2 = 105, which is over the leaderboard's cap of 100, so the capped list and the full
  // count can be told apart.
  const size_t pairs = versions * (versions - 1) / 2;
  EXPECT_EQ(board["notSignificantPairCount"], pairs);
  EXPECT_EQ(board["notSignificantPairs"].size(), 100u);
  json all = json::array();
  // Follows `next` through offsets 0, 40 and 80, which give pages of 40, 40 and 25 pairs. The last
  // page has no `next`, and that ends the loop.
  for (size_t offset = 0;;) {
    json page = ladder.getJson("/api/leaderboard/not-significant?offset=" + std::to_string(offset) +
                               "&limit=40");
    EXPECT_EQ(page["count"], pairs);
    EXPECT_EQ(page["offset"], offset);
    for (const json& pair : page["pairs"]) all.push_back(pair);
    if (!page.contains("next")) break;
    // This must be an ASSERT: a `next` that did not move forward would keep the loop on the same
    // page for ever.
    ASSERT_EQ(page["next"], offset + 40);
    offset = page["next"].get<size_t>();
  }
  ASSERT_EQ(all.size(), pairs);
  // Inner sets ignore the order of names, so a pair listed both ways round counts once. 105
  // distinct sets are then all the pairs of fifteen robots.
  std::set<std::set<std::string>> distinct;
  for (const json& pair : all) {
    distinct.insert({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  EXPECT_EQ(distinct.size(), pairs);
  // The capped list must be the start of the paged one in the same order, or the page link at
  // offset 100 would skip or repeat pairs.
  for (size_t k = 0; k < 100; ++k) EXPECT_EQ(board["notSignificantPairs"][k], all[k]) << k;
  // An offset equal to the count is just past the end and gives an empty page, not an error.
  EXPECT_TRUE(ladder.getJson("/api/leaderboard/not-significant?offset=105")["pairs"].empty());

  // The page shows the capped part and links to the rest, which pages on.
  ladder::HttpAnswer front = ladder.get("/");
  EXPECT_EQ(front.status, 200u);
  EXPECT_NE(front.body.find("href=\"/not-significant?offset=100\""), std::string::npos);
  ladder::HttpAnswer rest = ladder.get("/not-significant?offset=100");
  EXPECT_EQ(rest.status, 200u);
  EXPECT_NE(rest.body.find("Pairs 101 to 105 of 105"), std::string::npos) << rest.body;
  // Pair 105 is the last, so the page must offer no further link.
  EXPECT_EQ(rest.body.find("id=\"next\""), std::string::npos);
}

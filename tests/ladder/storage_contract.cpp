// The storage contract's cases (see storage_contract.h), written against
// the Storage interface alone.
#include "storage_contract.h"

#include <set>
#include <thread>

using namespace ladder;

// Gives each case its own empty store, named after the running test. A parameterised test has
// slashes in its suite and test names, so everything but letters and digits becomes an underscore,
// which leaves a name fit for a file or a database. The name stays in place_ so that reopen()
// finds the same store.
void StorageContract::SetUp() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  place_ = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& c : place_) {
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  store_ = GetParam().create(place_);
}

// Returns one version id per name, in the order of the names, so that v[0] in a test is its first
// robot. The robot names must be new to the store: addRobot returns nothing for a taken name, and
// the result is used here unchecked.
std::vector<Id> StorageContract::qualifiedVersions(const std::vector<std::string>& robots) {
  auto player = store_->addPlayer("owner", "owner-token-hash", 1);
  // addPlayer returns nothing when the name is taken, so a second call in the same test falls back
  // on the owner already there.
  if (!player) player = store_->playerByName("owner");
  std::vector<Id> ids;
  for (const std::string& name : robots) {
    auto robot = store_->addRobot(player->id, name, 2);
    auto added = store_->addVersion(robot->id, "hash-" + name, {{name + ".js", "// " + name}}, 3);
    // Sets the state directly, without playing a qualification match, so the store holds no
    // matches until the test creates its own.
    store_->setVersionState({added.version.id, VersionState::Qualified, "", ""});
    ids.push_back(added.version.id);
  }
  return ids;
}

TEST_P(StorageContract, MigrationsApplyOnceAndDataOutlivesReopening) {
  const int version = store_->schemaVersion();
  EXPECT_GE(version, 1);
  ASSERT_TRUE(store_->addPlayer("ada", "h1", 10));
  // Takes value 0 before the store is closed. The 1 expected after reopening shows that the
  // counter itself was saved and does not start over.
  EXPECT_EQ(store_->nextCounter("seed"), 0u);
  // The first store is dropped before the second is opened, so whatever the second one finds must
  // come from what was stored and not from a live object.
  store_.reset();
  auto again = reopen();
  EXPECT_EQ(again->schemaVersion(), version);
  ASSERT_TRUE(again->playerByName("ada"));
  EXPECT_EQ(again->nextCounter("seed"), 1u);
}

TEST_P(StorageContract, PlayersHaveUniqueNamesAndTokensAreFoundByHash) {
  auto ada = store_->addPlayer("ada", "hash-a", 10);
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->name, "ada");
  // A taken name adds neither a player nor its token.
  EXPECT_FALSE(store_->addPlayer("ada", "hash-b", 11));
  EXPECT_FALSE(store_->tokenByHash("hash-b"));
  ASSERT_TRUE(store_->addPlayer("bob", "hash-c", 12));

  auto token = store_->tokenByHash("hash-a");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->kind, TokenKind::Player);
  EXPECT_EQ(token->playerId, ada->id);

  EXPECT_TRUE(store_->addWorkerToken("box-1", "hash-w", 13));
  // The label is new and only the hash repeats, so the refusal rests on the hash. The lookup below
  // must still give box-1, the label that came first.
  EXPECT_FALSE(store_->addWorkerToken("box-2", "hash-w", 14));  // the same token twice
  auto worker = store_->tokenByHash("hash-w");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->kind, TokenKind::Worker);
  EXPECT_EQ(worker->label, "box-1");
  EXPECT_FALSE(store_->tokenByHash("unknown"));

  auto list = store_->players();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "ada");
  EXPECT_EQ(list[1].name, "bob");
  EXPECT_EQ(store_->playerById(ada->id)->name, "ada");
  // Names are compared as given: another name, another player.
  EXPECT_TRUE(store_->addPlayer("Ada", "hash-d", 15));
}

TEST_P(StorageContract, VersionsAreImmutableAndKeyedByContent) {
  auto player = store_->addPlayer("ada", "h", 1);
  auto robot = store_->addRobot(player->id, "spinner", 2);
  ASSERT_TRUE(robot);
  EXPECT_FALSE(store_->addRobot(player->id, "spinner", 3));
  EXPECT_EQ(store_->robotByName("spinner")->id, robot->id);

  // Bytes are kept as given, whatever they are.
  const std::string odd("a\0b\xff", 4);
  // The second file holds four bytes, among them a NUL and 0xff, so a store that treats contents
  // as C strings or as UTF-8 text would damage it. With the ten characters of lib.js that makes
  // the 14 bytes expected below.
  std::vector<ScriptFile> files{{"lib.js", "var x = 1;"}, {"robot.js", odd}};
  auto first = store_->addVersion(robot->id, "hash-1", files, 4);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.version.number, 1);
  EXPECT_EQ(first.version.bytes, 14);
  EXPECT_EQ(first.version.state, VersionState::Qualifying);

  // The same content hash on the same robot gives back the version already there. It uses up no
  // number either: the next new content becomes version 2, not 3.
  auto same = store_->addVersion(robot->id, "hash-1", files, 5);
  EXPECT_FALSE(same.created);
  EXPECT_EQ(same.version.id, first.version.id);

  auto second = store_->addVersion(robot->id, "hash-2", {{"robot.js", "x"}}, 6);
  EXPECT_TRUE(second.created);
  EXPECT_EQ(second.version.number, 2);

  auto stored = store_->versionFiles(first.version.id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "lib.js");
  EXPECT_EQ(stored[1].content, odd);
  EXPECT_EQ(store_->versionByHash("hash-2")->id, second.version.id);
  EXPECT_FALSE(store_->versionByHash("hash-3"));

  // A verdict changes the state and the two failure fields of a version. Its files and its number
  // stay as they were, and the version is still listed with the others below.
  EXPECT_TRUE(store_->setVersionState(
      {first.version.id, VersionState::Failed, "script-error", "TypeError: x is undefined"}));
  auto failed = store_->versionById(first.version.id);
  EXPECT_EQ(failed->state, VersionState::Failed);
  EXPECT_EQ(failed->failureOutcome, "script-error");
  EXPECT_EQ(failed->failureLine, "TypeError: x is undefined");
  // No version has this id, and the store reports that by returning false instead of throwing.
  EXPECT_FALSE(store_->setVersionState({9999, VersionState::Retired, "", ""}));

  auto list = store_->versionsOfRobot(robot->id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(store_->versions().size(), 2u);
}

TEST_P(StorageContract, MatchesKeepTheirSlotsAndWholeSeeds) {
  auto v = qualifiedVersions({"a", "b"});
  // Both seeds lie above the largest signed 64-bit number, and UINT64_MAX would be rounded to 2^64
  // in a double. A backend with signed columns has to map them there and back without losing a
  // bit.
  auto ids = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, UINT64_MAX},
                                    {MatchKind::Ladder, {v[1], v[0]}, 1ull << 63}},
                                   100);
  ASSERT_EQ(ids.size(), 2u);
  auto m = store_->matchById(ids[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->seed, UINT64_MAX);
  EXPECT_EQ(m->versions, (std::vector<Id>{v[0], v[1]}));
  EXPECT_EQ(m->state, MatchState::Queued);
  EXPECT_EQ(m->created, 100);
  EXPECT_EQ(store_->matchById(ids[1])->seed, 1ull << 63);
  // The order of the versions is the order of the slots, so the second match must come back as b
  // against a and not sorted by id.
  EXPECT_EQ(store_->matchById(ids[1])->versions, (std::vector<Id>{v[1], v[0]}));
  EXPECT_EQ(store_->openMatches().size(), 2u);
  EXPECT_EQ(store_->countMatches(MatchState::Queued), 2);
  EXPECT_FALSE(store_->matchById(ids[1] + 100));
}

// A lease call takes the key, the worker, the time now and the deadline. The qualification was
// created second but is leased first; the two ladder matches follow in the order they were
// created.
TEST_P(StorageContract, LeasesGoQualificationsFirstAndNeverTwice) {
  auto v = qualifiedVersions({"a", "b"});
  auto ids = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 1},
                                    {MatchKind::Qualification, {v[1]}, 2},
                                    {MatchKind::Ladder, {v[1], v[0]}, 3}},
                                   10);
  auto first = store_->leaseNextMatch("k1", "w", 20, 1000);
  auto second = store_->leaseNextMatch("k2", "w", 20, 1000);
  auto third = store_->leaseNextMatch("k3", "w", 20, 1000);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->id, ids[1]);  // the qualification
  EXPECT_EQ(second->id, ids[0]);
  EXPECT_EQ(third->id, ids[2]);
  EXPECT_EQ(first->state, MatchState::Leased);
  EXPECT_EQ(first->leaseKey, "k1");
  EXPECT_EQ(first->leaseDeadline, 1000);
  EXPECT_EQ(first->attempts, 1);
  // At time 20 all three leases run until 1000, so there is nothing left to hand out and the call
  // returns nothing.
  EXPECT_FALSE(store_->leaseNextMatch("k4", "w", 20, 1000));
}

// One match is followed along a made-up clock: leased at 20 until 100, extended to 200, taken over
// at 201 until 400, requeued at 401, leased again until 500 and given up at 501. The times are
// arguments, so nothing here has to sleep.
TEST_P(StorageContract, ExpiredLeasesArePlayedAgainUnderANewKey) {
  auto v = qualifiedVersions({"a", "b"});
  Id id = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 1}}, 10)[0];
  ASSERT_TRUE(store_->leaseNextMatch("old", "w1", 20, 100));
  // Before the deadline nobody else gets it; the holder may extend it.
  EXPECT_FALSE(store_->leaseNextMatch("other", "w2", 50, 150));
  // Extending moves the deadline from 100 to 200. That is why the attempt at 150 below is still
  // refused, though the first deadline has passed by then.
  EXPECT_TRUE(store_->extendLease(id, "old", 200));
  EXPECT_FALSE(store_->extendLease(id, "wrong", 900));
  EXPECT_FALSE(store_->leaseNextMatch("other", "w2", 150, 250));
  // After it, the next lease takes it over and the old key is worthless.
  auto again = store_->leaseNextMatch("new", "w2", 201, 400);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, id);
  // Taking over an expired lease counts as another attempt, and no requeueExpired call is needed
  // in between.
  EXPECT_EQ(again->attempts, 2);
  EXPECT_EQ(again->leaseWorker, "w2");
  EXPECT_FALSE(store_->extendLease(id, "old", 900));

  // requeueExpired: back to queued, or failed after too many leases.
  EXPECT_EQ(store_->requeueExpired(300, 5), 0);
  // The arguments are the time now and the limit on attempts, and the result is the number of
  // matches changed. At 300 the lease until 400 still holds; at 401 it has run out, and with 2
  // attempts of 5 the match is queued again.
  EXPECT_EQ(store_->requeueExpired(401, 5), 1);
  EXPECT_EQ(store_->matchById(id)->state, MatchState::Queued);
  ASSERT_TRUE(store_->leaseNextMatch("third", "w3", 402, 500));
  // The third lease brought the attempts to 3, which reaches the limit of 3, so the match fails
  // instead of being queued. It still counts in the returned number.
  EXPECT_EQ(store_->requeueExpired(501, 3), 1);
  EXPECT_EQ(store_->matchById(id)->state, MatchState::Failed);
  // A failed match is final for leasing: the queue does not offer it again.
  EXPECT_FALSE(store_->leaseNextMatch("fourth", "w3", 502, 600));
}

// Unlike an expired lease, one given back takes its attempt with it: the count goes from 1 to 0,
// and the next lease makes it 1 again. Otherwise a worker that merely stops would push the match
// towards the limit at which requeueExpired fails it.
TEST_P(StorageContract, ALeaseGivenBackIsQueuedAgainAtOnceWithoutCountingAsAnAttempt) {
  auto v = qualifiedVersions({"a", "b"});
  Id id = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 1}}, 10)[0];
  ASSERT_TRUE(store_->leaseNextMatch("held", "w1", 20, 1000));
  // Only the holder gives it back.
  EXPECT_FALSE(store_->releaseLease(id, "other"));
  EXPECT_FALSE(store_->releaseLease(id, ""));
  EXPECT_EQ(store_->matchById(id)->state, MatchState::Leased);
  EXPECT_TRUE(store_->releaseLease(id, "held"));
  // The first release ended the lease, so the same key no longer matches a holder. Repeating the
  // call is harmless and reports false.
  EXPECT_FALSE(store_->releaseLease(id, "held"));  // once
  auto m = store_->matchById(id);
  EXPECT_EQ(m->state, MatchState::Queued);
  EXPECT_EQ(m->attempts, 0);
  // Long before the old deadline, the next worker gets it, and the old key
  // is worthless.
  auto again = store_->leaseNextMatch("next", "w2", 21, 1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->attempts, 1);
  EXPECT_FALSE(store_->extendLease(id, "held", 2000));
}

// Plays a match and then its replay, a second match that names the first in verifies and lists
// workers that may not lease it. Both results are stored, but the replay must not show up among
// the played matches from which ratings are made.
TEST_P(StorageContract, AReplayAvoidsItsWorkersAndStaysOutOfTheRatings) {
  auto v = qualifiedVersions({"a", "b"});
  Id original = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 9}}, 10)[0];
  ASSERT_TRUE(store_->leaseNextMatch("k0", "first", 20, 1000));
  MatchResult r;
  r.matchId = original;
  r.worker = "first";
  r.accepted = 30;
  r.resultsJson = "{}";
  r.resultHash = "hash-a";
  r.build = "build-1";
  r.slots = {{v[0], true, 1, 0, 1.0, "stopped-at-end", ""}, {v[1], true, 2, 0, 1.0, "", ""}};
  ASSERT_EQ(store_->recordResult(r, "k0", "", std::nullopt), ResultVerdict::Accepted);
  auto stored = store_->matchResult(original);
  EXPECT_EQ(stored->resultHash, "hash-a");
  EXPECT_EQ(stored->build, "build-1");
  EXPECT_FALSE(stored->disputed);

  // The replay has the same robots, slots and seed as the original, so that the two result hashes
  // can be compared.
  Id replay = store_->createMatches(
      {{MatchKind::Ladder, {v[0], v[1]}, 9, original, {"first", "fir"}}}, 40)[0];
  EXPECT_EQ(store_->matchById(replay)->verifies, original);
  EXPECT_EQ(store_->matchById(replay)->avoidWorkers, (std::vector<std::string>{"first", "fir"}));
  // Neither avoided worker gets it; a worker whose name merely contains
  // theirs does.
  EXPECT_FALSE(store_->leaseNextMatch("k1", "first", 50, 1000));
  EXPECT_FALSE(store_->leaseNextMatch("k1", "fir", 50, 1000));
  // The name firs contains fir and is itself part of first, so a store that searched its saved
  // list for a substring, in either direction, would refuse this worker by mistake.
  ASSERT_TRUE(store_->leaseNextMatch("k1", "firs", 50, 1000));
  EXPECT_TRUE(store_->replaysOf(original).empty());  // not done yet
  // Only the match, the worker and the hash change. The slots can be reused because the replay has
  // the same versions in the same order.
  r.matchId = replay;
  r.worker = "firs";
  r.resultHash = "hash-b";
  ASSERT_EQ(store_->recordResult(r, "k1", "", std::nullopt), ResultVerdict::Accepted);
  EXPECT_EQ(store_->replaysOf(original), std::vector<Id>{replay});
  // Only the original counts for the ratings.
  auto played = store_->playedMatches(0);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].matchId, original);

  store_->markDisputed(original);
  EXPECT_TRUE(store_->matchResult(original)->disputed);
  // The mark belongs to the one match named, and the replay that disagreed with it does not carry
  // it.
  EXPECT_FALSE(store_->matchResult(replay)->disputed);

  EXPECT_FALSE(store_->workerFlag("firs"));
  store_->flagWorker("firs", "disagreed on match 2", 60);
  // A second flag does not replace the first, so the reason that is kept is the one that got the
  // worker flagged.
  store_->flagWorker("firs", "a later reason", 61);
  EXPECT_EQ(store_->workerFlag("firs"), "disagreed on match 2");
  EXPECT_TRUE(store_->clearWorker("firs"));
  EXPECT_FALSE(store_->clearWorker("firs"));
  EXPECT_FALSE(store_->workerFlag("firs"));
}

TEST_P(StorageContract, AResultIsAcceptedOnceFromTheLeaseHolderForItsRobots) {
  auto v = qualifiedVersions({"a", "b", "c"});
  Id id = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 7}}, 10)[0];
  // Builds a result for this match with the given versions in its slots: the first in place 1 with
  // one kill, the second in place 2 with none. The refused cases below differ from the accepted
  // one in the versions, the key or the match id.
  auto good = [&](std::vector<Id> versions) {
    MatchResult r;
    r.matchId = id;
    r.worker = "w";
    r.accepted = 50;
    r.resultsJson = "{\"seed\":7}";
    for (size_t k = 0; k < versions.size(); ++k) {
      r.slots.push_back({versions[k], true, static_cast<int>(k) + 1, 1 - static_cast<int>(k), 10.5,
                         "stopped-at-end", ""});
    }
    return r;
  };
  MatchResult ok = good({v[0], v[1]});
  // Before any lease: nobody holds it.
  EXPECT_EQ(store_->recordResult(ok, "k", "rec", std::nullopt), ResultVerdict::NotLeaseHolder);
  ASSERT_TRUE(store_->leaseNextMatch("k", "w", 20, 1000));

  struct Case {
    const char* what;
    MatchResult result;
    std::string key;
    ResultVerdict verdict;
  };
  // A copy with only the match id changed. The key is a live one, but it belongs to another match,
  // and the answer is NoSuchMatch rather than NotLeaseHolder.
  MatchResult unknown = ok;
  unknown.matchId = id + 50;
  const Case refused[] = {
      {"another lease's key", ok, "not-k", ResultVerdict::NotLeaseHolder},
      {"no key", ok, "", ResultVerdict::NotLeaseHolder},
      {"another robot in a slot", good({v[0], v[2]}), "k", ResultVerdict::WrongRobots},
      {"slots swapped", good({v[1], v[0]}), "k", ResultVerdict::WrongRobots},
      {"a slot missing", good({v[0]}), "k", ResultVerdict::WrongRobots},
      {"no such match", unknown, "k", ResultVerdict::NoSuchMatch},
  };
  // All the cases run under one lease. If a refusal ended it or stored anything, the checks in the
  // loop would fail, and so would the acceptance after it, which uses the same key.
  for (const Case& c : refused) {
    EXPECT_EQ(store_->recordResult(c.result, c.key, "rec", std::nullopt), c.verdict) << c.what;
    // A refusal changes nothing.
    EXPECT_FALSE(store_->matchResult(id)) << c.what;
    EXPECT_EQ(store_->matchById(id)->state, MatchState::Leased) << c.what;
  }

  // The length is given because the data has a NUL after two characters; without it the string
  // would end there. All seven bytes must come back.
  EXPECT_EQ(store_->recordResult(ok, "k", std::string("gz\0data", 7), std::nullopt),
            ResultVerdict::Accepted);
  // A worker that posts again after losing the answer learns that the match is done, not that it
  // lost its lease. The second recording must not replace the first, which the check on the stored
  // bytes below shows.
  EXPECT_EQ(store_->recordResult(ok, "k", "rec", std::nullopt), ResultVerdict::AlreadyDone);
  auto m = store_->matchById(id);
  EXPECT_EQ(m->state, MatchState::Done);
  EXPECT_EQ(m->finished, 50);
  auto stored = store_->matchResult(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->resultsJson, "{\"seed\":7}");
  ASSERT_EQ(stored->slots.size(), 2u);
  EXPECT_EQ(stored->slots[0].place, 1);
  EXPECT_EQ(stored->slots[0].kills, 1);
  EXPECT_DOUBLE_EQ(stored->slots[1].survived, 10.5);
  EXPECT_EQ(stored->slots[1].outcome, "stopped-at-end");
  EXPECT_EQ(store_->recording(id), std::string("gz\0data", 7));
  EXPECT_FALSE(store_->failMatch(id, 60));  // done stays done
}

TEST_P(StorageContract, AMeleeResultNamesEachOfItsRobotsOnceInSlotOrder) {
  auto v = qualifiedVersions({"a", "b", "c", "d", "e"});
  // The slots are c, a, d, b, which is not the order the versions were created in. A store that
  // returns them by id instead of by slot fails here.
  const std::vector<Id> slots{v[2], v[0], v[3], v[1]};
  Id id = store_->createMatches({{MatchKind::Ladder, slots, 9}}, 10)[0];
  EXPECT_EQ(store_->matchById(id)->versions, slots);
  auto result = [&](std::vector<Id> versions) {
    MatchResult r;
    r.matchId = id;
    r.worker = "w";
    r.accepted = 50;
    r.resultsJson = "{\"seed\":9}";
    for (size_t k = 0; k < versions.size(); ++k) {
      // Slot 2 never entered; the others placed in reverse slot order.
      const bool placed = k != 1;
      // With four versions, k from 0 to 3 gives places 4, 0, 2 and 1. Place 0 goes with a robot
      // that was not placed. Kills and survival time grow with k, so values that end up in the
      // wrong slot are noticed.
      r.slots.push_back({versions[k], placed, placed ? 4 - static_cast<int>(k) : 0,
                         static_cast<int>(k), 2.5 * k, placed ? "stopped-at-end" : "script-error",
                         placed ? "" : "boom"});
    }
    return r;
  };
  ASSERT_TRUE(store_->leaseNextMatch("k", "w", 20, 1000));
  struct Case {
    const char* what;
    std::vector<Id> versions;
  };
  // Each case gets past a weaker check: the repeated robot has the right count and only known
  // names, and the rotated slots have the right set of robots. Only a comparison slot by slot
  // refuses them all.
  const Case refused[] = {
      {"a robot missing", {v[2], v[0], v[3]}},
      {"a robot named twice in place of another", {v[2], v[0], v[3], v[3]}},
      {"a robot named twice besides all four", {v[2], v[0], v[3], v[1], v[2]}},
      {"a robot of another match", {v[2], v[0], v[3], v[4]}},
      {"the slots rotated", {v[0], v[3], v[1], v[2]}},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(store_->recordResult(result(c.versions), "k", "", std::nullopt),
              ResultVerdict::WrongRobots)
        << c.what;
    EXPECT_FALSE(store_->matchResult(id)) << c.what;
  }
  // The lease from before the refusals is still good, so the right slots are accepted with the
  // same key.
  ASSERT_EQ(store_->recordResult(result(slots), "k", "", std::nullopt), ResultVerdict::Accepted);
  auto played = store_->playedMatches(0);
  ASSERT_EQ(played.size(), 1u);
  ASSERT_EQ(played[0].slots.size(), 4u);
  // Reads the slots back through playedMatches and expects the numbers made above, such as place 2
  // and two kills for slot 3.
  for (size_t k = 0; k < 4; ++k) {
    const SlotOutcome& o = played[0].slots[k];
    EXPECT_EQ(o.versionId, slots[k]) << "slot " << k + 1;
    EXPECT_EQ(o.placed, k != 1) << "slot " << k + 1;
    EXPECT_EQ(o.place, k != 1 ? 4 - static_cast<int>(k) : 0) << "slot " << k + 1;
    EXPECT_EQ(o.kills, static_cast<int>(k)) << "slot " << k + 1;
  }
  auto stored = store_->matchResult(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->slots[1].outcome, "script-error");
  EXPECT_EQ(stored->slots[1].lastError, "boom");
  // Every robot of the melee finds it among its recent matches.
  for (Id version : slots) {
    auto recent = store_->recentMatches(version, 5);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].id, id);
  }
  // Robot e exists in the store but played in no match; it was only named in a refused result,
  // which must leave no trace.
  EXPECT_TRUE(store_->recentMatches(v[4], 5).empty());
}

// The version is added by hand because qualifiedVersions would already have marked it as
// qualified. The verdict is passed along with the result, so the store has to write both or
// neither: a stored result without its verdict would leave the version qualifying with its match
// already done.
TEST_P(StorageContract, AQualificationVerdictLandsWithItsResult) {
  auto player = store_->addPlayer("ada", "h", 1);
  auto robot = store_->addRobot(player->id, "r", 2);
  Id version = store_->addVersion(robot->id, "x", {{"r.js", "x"}}, 3).version.id;
  Id id = store_->createMatches({{MatchKind::Qualification, {version}, 5}}, 4)[0];
  ASSERT_TRUE(store_->leaseNextMatch("k", "w", 5, 100));
  MatchResult r;
  r.matchId = id;
  r.accepted = 6;
  r.resultsJson = "{}";
  r.slots.push_back({version, false, 0, 0, 0.0, "script-error", "SyntaxError: bad"});
  VersionVerdict verdict{version, VersionState::Failed, "script-error", "SyntaxError: bad"};
  // Refused: the verdict does not land either.
  EXPECT_EQ(store_->recordResult(r, "other", "", verdict), ResultVerdict::NotLeaseHolder);
  EXPECT_EQ(store_->versionById(version)->state, VersionState::Qualifying);
  EXPECT_EQ(store_->recordResult(r, "k", "", verdict), ResultVerdict::Accepted);
  EXPECT_EQ(store_->versionById(version)->state, VersionState::Failed);
  EXPECT_EQ(store_->versionById(version)->failureLine, "SyntaxError: bad");
  EXPECT_FALSE(store_->recording(id));
  // Qualifications are not ladder matches.
  EXPECT_TRUE(store_->playedMatches(0).empty());
}

TEST_P(StorageContract, PlayedMatchesComeInTheOrderTheirResultsWereAccepted) {
  auto v = qualifiedVersions({"a", "b"});
  auto ids = store_->createMatches({{MatchKind::Ladder, {v[0], v[1]}, 1},
                                    {MatchKind::Ladder, {v[1], v[0]}, 2},
                                    {MatchKind::Ladder, {v[0], v[1]}, 3}},
                                   10);
  // Ladder matches are leased in the order they were created, so leased[k] is the match ids[k] and
  // is held under the key "k" followed by k.
  std::vector<StoredMatch> leased;
  for (int k = 0; k < 3; ++k) {
    auto m = store_->leaseNextMatch("k" + std::to_string(k), "w", 20, 1000);
    ASSERT_TRUE(m);
    leased.push_back(*m);
  }
  auto accept = [&](int k, TimeMs at) {
    MatchResult r;
    r.matchId = leased[k].id;
    r.accepted = at;
    r.resultsJson = "{}";
    r.slots = {{leased[k].versions[0], true, 1, 0, 1.0, "stopped-at-end", ""},
               {leased[k].versions[1], true, 2, 0, 1.0, "stopped-at-end", ""}};
    // A failed ASSERT returns from this lambda only, and the test goes on after the call. It can
    // be used here because the lambda returns nothing.
    ASSERT_EQ(store_->recordResult(r, "k" + std::to_string(k), "", std::nullopt),
              ResultVerdict::Accepted);
  };
  // The last match finishes first; the second stays leased for now.
  accept(2, 30);
  accept(0, 31);
  auto all = store_->playedMatches(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].matchId, ids[2]);
  EXPECT_EQ(all[1].matchId, ids[0]);
  // The sequence follows acceptance, not the match id: the third match, accepted at 30, comes
  // before the first, accepted at 31.
  EXPECT_LT(all[0].sequence, all[1].sequence);
  EXPECT_EQ(all[0].finished, 30);
  ASSERT_EQ(all[1].slots.size(), 2u);
  EXPECT_EQ(all[1].slots[0].versionId, v[0]);
  EXPECT_EQ(all[1].slots[1].place, 2);
  // A reader that saw these gets the second when it comes, though its id
  // is below both.
  EXPECT_TRUE(store_->playedMatches(all[1].sequence).empty());
  // The second match is accepted last and gets the highest sequence. A reader that remembered
  // match ids instead would have passed it already, having seen the third.
  accept(1, 32);
  auto fresh = store_->playedMatches(all[1].sequence);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].matchId, ids[1]);
  // Asking from the first sequence leaves that result out and gives the two accepted after it.
  EXPECT_EQ(store_->playedMatches(all[0].sequence).size(), 2u);

  auto recent = store_->recentMatches(v[1], 10);
  ASSERT_EQ(recent.size(), 3u);
  // Newest goes by the match and not by its result: the second match was accepted last, at 32, yet
  // the third is listed first.
  EXPECT_EQ(recent[0].id, ids[2]);  // newest first
  // Version 0 stands for no particular robot, and the limit of 1 cuts the three matches down to
  // one.
  EXPECT_EQ(store_->recentMatches(0, 1).size(), 1u);
  EXPECT_EQ(store_->countMatches(MatchState::Done), 3);
  EXPECT_EQ(store_->countMatches(MatchState::Leased), 0);
}

// Each entry holds the version, the time, the rating, its low and high bounds and the number of
// matches. Appending adds to the history and never overwrites: the first robot ends with two
// entries, and the latest ratings take the one from 200 for it and the one from 100 for the other.
TEST_P(StorageContract, RatingsKeepTheirHistory) {
  auto v = qualifiedVersions({"a", "b"});
  store_->appendRatings({{v[0], 100, 1500, 1400, 1600, 2}, {v[1], 100, 1500, 1400, 1600, 2}});
  store_->appendRatings({{v[0], 200, 1550, 1480, 1620, 4}});
  auto history = store_->ratingHistory(v[0]);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].at, 100);
  EXPECT_DOUBLE_EQ(history[1].rating, 1550);
  EXPECT_EQ(history[1].matches, 4);
  auto latest = store_->latestRatings();
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].versionId, v[0]);
  EXPECT_EQ(latest[0].at, 200);
  EXPECT_DOUBLE_EQ(latest[0].high, 1620);
  EXPECT_EQ(latest[1].at, 100);
  EXPECT_TRUE(store_->ratingHistory(v[1] + 100).empty());
}

// nextCounter returns the value before it adds, so a new name starts at 0. A call for a block
// returns its first value: after 0, 1 and 2, a block of 5 covers 3 to 7 and the next call gives 8.
TEST_P(StorageContract, CountersCountPerName) {
  EXPECT_EQ(store_->nextCounter("seed"), 0u);
  EXPECT_EQ(store_->nextCounter("seed"), 1u);
  EXPECT_EQ(store_->nextCounter("other"), 0u);
  EXPECT_EQ(store_->nextCounter("seed"), 2u);
  // A block of values at once: the next call goes on after the block.
  EXPECT_EQ(store_->nextCounter("seed", 5), 3u);
  EXPECT_EQ(store_->nextCounter("seed"), 8u);
  EXPECT_EQ(store_->nextCounter("fresh", 3), 0u);
  EXPECT_EQ(store_->nextCounter("fresh"), 3u);
}

// Two threads empty one queue, each through its own connection, so the store itself has to keep
// them apart and not a lock inside one object.
TEST_P(StorageContract, TwoConnectionsNeverLeaseTheSameMatch) {
  auto v = qualifiedVersions({"a", "b"});
  std::vector<Storage::NewMatch> many;
  for (int k = 0; k < 40; ++k) many.push_back({MatchKind::Ladder, {v[0], v[1]}, uint64_t(k)});
  store_->createMatches(many, 10);
  auto other = reopen();
  std::vector<Id> got[2];
  // Leases until nothing is left. Each thread writes only to its own list in got, so no mutex is
  // needed, and its number in the key keeps the keys distinct. No lease runs out, since the time
  // stays at 20 and the deadlines at 1000, so the loop ends.
  auto take = [&](Storage* s, int who) {
    for (int k = 0;; ++k) {
      auto m =
          s->leaseNextMatch("key-" + std::to_string(who) + "-" + std::to_string(k), "w", 20, 1000);
      if (!m) return;
      got[who].push_back(m->id);
    }
  };
  std::thread a(take, store_.get(), 0);
  std::thread b(take, other.get(), 1);
  a.join();
  b.join();
  std::set<Id> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  // The set drops duplicates, so a match leased by both threads would make it smaller than the two
  // lists together. The check for 40 then shows that none was left out.
  EXPECT_EQ(all.size(), got[0].size() + got[1].size());
  EXPECT_EQ(all.size(), 40u);
}

// The storage contract on a real PostgreSQL server (one per test program,
// a fresh database per case), and what the PostgreSQL store promises beyond
// it: the same migration list as SQLite's, several stores (ladder servers)
// on one database never leasing a match twice nor accepting a result twice,
// a match another server is leasing skipped rather than waited for, and a
// store that carries on by itself after the database restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "ladder/storage/migrations.h"
#include "ladder/storage/open_storage.h"
#include "ladder/storage/postgres_storage.h"
#include "postgres/pg_connection.h"
#include "postgres/scratch_server.h"
#include "storage_contract.h"

using namespace ladder;

namespace {

// The server, started by the first case that needs it and stopped when the
// program ends.
ScratchPostgres& server() {
  static std::unique_ptr<ScratchPostgres> instance = std::make_unique<ScratchPostgres>();
  return *instance;
}

std::string freshDatabase(const std::string& place) {
  PgConnection admin(server().uri());
  std::string quoted = admin.exec("SELECT quote_ident($1)", place).get<std::string>(0, 0);
  admin.exec("DROP DATABASE IF EXISTS " + quoted + " WITH (FORCE)");
  admin.exec("CREATE DATABASE " + quoted);
  return server().uri(place);
}

std::unique_ptr<Storage> createPostgres(const std::string& place) {
  return openStorage(freshDatabase(place));
}

std::unique_ptr<Storage> openPostgres(const std::string& place) {
  return openStorage(server().uri(place));
}

MatchResult resultFor(const StoredMatch& match, TimeMs at) {
  MatchResult r;
  r.matchId = match.id;
  r.worker = "w";
  r.accepted = at;
  r.resultsJson = "{}";
  for (size_t k = 0; k < match.versions.size(); ++k) {
    r.slots.push_back(
        {match.versions[k], true, static_cast<int>(k) + 1, 0, 1.0, "stopped-at-end", ""});
  }
  return r;
}

class PostgresStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    uri_ = freshDatabase(std::string("pg_") +
                         testing::UnitTest::GetInstance()->current_test_info()->name());
    store_ = std::make_unique<PostgresStorage>(uri_);
  }

  // A player, two qualified versions and `count` ladder matches between them.
  std::vector<Id> queue(int count) {
    auto player = store_->addPlayer("owner", "h", 1);
    std::vector<Id> v;
    for (const char* name : {"a", "b"}) {
      auto robot = store_->addRobot(player->id, name, 2);
      v.push_back(store_->addVersion(robot->id, name, {{"r.js", name}}, 3).version.id);
      store_->setVersionState({v.back(), VersionState::Qualified, "", ""});
    }
    std::vector<Storage::NewMatch> matches;
    for (int k = 0; k < count; ++k) {
      matches.push_back({MatchKind::Ladder, {v[k % 2], v[1 - k % 2]}, uint64_t(k)});
    }
    return store_->createMatches(matches, 10);
  }

  std::string uri_;
  std::unique_ptr<PostgresStorage> store_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, StorageContract,
                         testing::Values(StorageBackend{"postgres", createPostgres, openPostgres}),
                         backendName);

TEST(PostgresMigrations, AreTheSameListAsSqlites) {
  const auto& postgres = postgresqlMigrations();
  const auto& sqlite = sqliteMigrations();
  ASSERT_EQ(postgres.size(), sqlite.size());
  for (size_t k = 0; k < postgres.size(); ++k) {
    EXPECT_EQ(postgres[k].number, sqlite[k].number);
    EXPECT_EQ(postgres[k].name, sqlite[k].name);
  }
}

TEST_F(PostgresStorageTest, ServersStartingTogetherApplyTheMigrationsOnce) {
  std::string uri = freshDatabase("pg_started_together");
  std::vector<std::future<int>> starts;
  for (int k = 0; k < 4; ++k) {
    starts.push_back(
        std::async(std::launch::async, [&] { return PostgresStorage(uri).schemaVersion(); }));
  }
  for (auto& start : starts) EXPECT_EQ(start.get(), postgresqlMigrations().back().number);
  PgConnection db(uri);
  EXPECT_EQ(db.exec("SELECT count(*) FROM schema_migrations").get<int64_t>(0, 0),
            static_cast<int64_t>(postgresqlMigrations().size()));
}

TEST_F(PostgresStorageTest, ServersOnOneDatabaseLeaseEveryMatchOnceAndAcceptEachResultOnce) {
  const std::vector<Id> ids = queue(120);
  PostgresStorage other(uri_);
  Storage* servers[2] = {store_.get(), &other};
  std::mutex mutex;
  std::vector<Id> leased;
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  // Four threads on each server take matches until none is left; each
  // result is posted to both servers at once, as a worker retrying through
  // another server would.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Storage* mine = servers[t % 2];
      for (int k = 0;; ++k) {
        const std::string key = "key-" + std::to_string(t) + "-" + std::to_string(k);
        auto match = mine->leaseNextMatch(key, "w", 20, 100000);
        if (!match) return;
        {
          std::lock_guard<std::mutex> lock(mutex);
          leased.push_back(match->id);
        }
        MatchResult result = resultFor(*match, 30);
        auto there = std::async(std::launch::async, [&] {
          return servers[1 - t % 2]->recordResult(result, key, "", std::nullopt);
        });
        ResultVerdict here = mine->recordResult(result, key, "", std::nullopt);
        for (ResultVerdict verdict : {here, there.get()}) {
          if (verdict == ResultVerdict::Accepted) {
            ++accepted;
          } else if (verdict == ResultVerdict::AlreadyDone) {
            ++refused;
          } else {
            ADD_FAILURE() << "verdict " << static_cast<int>(verdict);
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Id> distinct(leased.begin(), leased.end());
  EXPECT_EQ(leased.size(), ids.size());  // no match leased twice
  EXPECT_EQ(distinct, std::set<Id>(ids.begin(), ids.end()));
  EXPECT_EQ(accepted.load(), static_cast<int>(ids.size()));
  EXPECT_EQ(refused.load(), static_cast<int>(ids.size()));
  PgConnection db(uri_);
  EXPECT_EQ(db.exec("SELECT count(*) FROM results").get<int64_t>(0, 0),
            static_cast<int64_t>(ids.size()));
}

TEST_F(PostgresStorageTest, AReaderFollowingTheResultNumbersMissesNoneWhileServersAccept) {
  const std::vector<Id> ids = queue(80);
  PostgresStorage other(uri_);
  Storage* servers[2] = {store_.get(), &other};
  std::atomic<bool> writing{true};
  // The standings' way of reading: the results numbered above the last
  // one seen, again and again, while four writers accept results at once.
  std::set<Id> seen;
  std::thread reader([&] {
    int64_t last = 0;
    // After the writers, until all are in (a transaction still running
    // elsewhere on the server, autovacuum's say, may hold the last back).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool more = true; more;) {
      more =
          writing.load() || (seen.size() < ids.size() && std::chrono::steady_clock::now() < giveUp);
      for (const PlayedMatch& m : store_->playedMatches(last)) {
        seen.insert(m.matchId);
        last = m.sequence;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int k = 0;; ++k) {
        const std::string key = "w" + std::to_string(t) + "-" + std::to_string(k);
        auto match = servers[t % 2]->leaseNextMatch(key, "w", 20, 100000);
        if (!match) return;
        servers[t % 2]->recordResult(resultFor(*match, 30), key, "", std::nullopt);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(seen, std::set<Id>(ids.begin(), ids.end()));
}

TEST_F(PostgresStorageTest, AMatchAnotherServerIsLeasingIsSkippedNotWaitedFor) {
  const std::vector<Id> ids = queue(2);
  // Another server is in the middle of taking the first match: its row is
  // locked until that transaction ends.
  PgConnection elsewhere(uri_);
  PgTransaction busy(elsewhere);
  elsewhere.exec("SELECT id FROM matches WHERE id = $1 FOR UPDATE", ids[0]);
  auto lease =
      std::async(std::launch::async, [&] { return store_->leaseNextMatch("k", "w", 20, 1000); });
  const bool waited = lease.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
  if (waited) elsewhere.runScript("ROLLBACK");  // lets the lease end, so the test does
  ASSERT_FALSE(waited) << "the lease waited for the other server's lock";
  auto match = lease.get();
  ASSERT_TRUE(match);
  EXPECT_EQ(match->id, ids[1]);
}

TEST_F(PostgresStorageTest, CarriesOnByItselfAfterTheDatabaseRestarts) {
  const std::vector<Id> ids = queue(3);
  auto first = store_->leaseNextMatch("k1", "w", 20, 1000);
  ASSERT_TRUE(first);
  server().stop();
  // While it is away, calls fail as storage errors (the service answers
  // them with 503), and nothing is half done.
  EXPECT_THROW(store_->leaseNextMatch("k2", "w", 20, 1000), StorageError);
  EXPECT_THROW(store_->recordResult(resultFor(*first, 30), "k1", "", std::nullopt), StorageError);
  server().start();
  // Every pooled connection died with the server; the store opens new ones.
  EXPECT_EQ(store_->recordResult(resultFor(*first, 30), "k1", "", std::nullopt),
            ResultVerdict::Accepted);
  auto second = store_->leaseNextMatch("k2", "w", 20, 1000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, ids[1]);

  server().crash();
  server().start();
  EXPECT_EQ(store_->countMatches(MatchState::Done), 1);  // the accepted result outlived the crash
  // The second lease did not wait for the disk, so the crash may have taken
  // it back; either way its match is played, once.
  std::string key = "k2";
  const int64_t leased = store_->countMatches(MatchState::Leased);
  ASSERT_LE(leased, 1);
  if (leased == 0) {
    EXPECT_EQ(store_->recordResult(resultFor(*second, 40), key, "", std::nullopt),
              ResultVerdict::NotLeaseHolder);
    key = "k3";
    auto again = store_->leaseNextMatch(key, "w", 50, 1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, ids[1]);
  }
  EXPECT_EQ(store_->recordResult(resultFor(*second, 60), key, "", std::nullopt),
            ResultVerdict::Accepted);
  EXPECT_EQ(store_->countMatches(MatchState::Done), 2);
}

TEST_F(PostgresStorageTest, AResultUnderALeaseTheDatabaseForgotIsRefusedAndTheMatchPlayedAgain) {
  const std::vector<Id> ids = queue(1);
  auto lost = store_->leaseNextMatch("k1", "w", 20, 1000);
  ASSERT_TRUE(lost);
  // What a crash leaves of a lease whose commit had not reached the disk:
  // the row as it was before (leases commit without waiting for the disk).
  PgConnection db(uri_);
  db.exec(
      "UPDATE matches SET state = 'queued', lease_key = '', lease_worker = '', "
      "lease_deadline_ms = 0, attempts = attempts - 1 WHERE id = $1",
      ids[0]);
  EXPECT_EQ(store_->recordResult(resultFor(*lost, 30), "k1", "", std::nullopt),
            ResultVerdict::NotLeaseHolder);
  EXPECT_EQ(store_->countMatches(MatchState::Done), 0);
  EXPECT_TRUE(store_->playedMatches(0).empty());
  // The match is queued, leased again and played.
  auto again = store_->leaseNextMatch("k2", "w2", 40, 1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, ids[0]);
  EXPECT_EQ(again->attempts, 1);
  EXPECT_EQ(store_->recordResult(resultFor(*again, 50), "k2", "", std::nullopt),
            ResultVerdict::Accepted);
  EXPECT_EQ(store_->playedMatches(0).size(), 1u);
}

TEST_F(PostgresStorageTest, AResultCommittedBeforeAnEarlierTransactionIsReadAfterItNotSkipped) {
  const std::vector<Id> ids = queue(2);
  auto first = store_->leaseNextMatch("k1", "w", 20, 1000);
  auto second = store_->leaseNextMatch("k2", "w", 20, 1000);
  ASSERT_TRUE(first && second);
  // A server's transaction accepting the first result begins, and takes
  // its transaction id, before another server's accepts the second...
  PgConnection slow(uri_);
  PgTransaction accepting(slow);
  slow.exec("UPDATE matches SET state = 'done', lease_key = '' WHERE id = $1", first->id);
  // ...which commits first: a reader does not see it yet, since what it
  // read would put its number above the first result's, still to come.
  ASSERT_EQ(store_->recordResult(resultFor(*second, 30), "k2", "", std::nullopt),
            ResultVerdict::Accepted);
  EXPECT_TRUE(store_->playedMatches(0).empty());
  slow.exec("INSERT INTO result_order (match_id) VALUES ($1)", first->id);
  accepting.commit();
  // Both now (or as soon as whatever else runs on the server, autovacuum's
  // work say, has ended), the first first.
  std::vector<PlayedMatch> both;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((both = store_->playedMatches(0)).size() < 2 &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].matchId, first->id);
  EXPECT_EQ(both[1].matchId, second->id);
  EXPECT_LT(both[0].sequence, both[1].sequence);
  EXPECT_TRUE(store_->playedMatches(both[1].sequence).empty());
}

TEST_F(PostgresStorageTest, NamesWithQuotesAreDataNotSql) {
  const std::string name = "x'); DROP TABLE players; --";
  ASSERT_TRUE(store_->addPlayer(name, "h", 1));
  EXPECT_EQ(store_->playerByName(name)->name, name);
  EXPECT_EQ(store_->players().size(), 1u);
}

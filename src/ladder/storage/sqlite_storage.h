// The ladder's storage in one SQLite file: WAL mode with synchronous NORMAL
// (readers never wait for the writer, and a commit survives a kill of the
// process; see the constructor), foreign keys on,
// migrations applied at open. Every call holds the connection alone, so
// threads may share one store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ladder/storage/sqlite_db.h"
#include "ladder/storage/storage.h"

namespace ladder {

// Implements the Storage contract on a single connection, so one mutex serializes every caller and
// each method is a complete step of its own. A match moves from createMatches through
// leaseNextMatch to recordResult, and the lease key given at the second step must be presented
// again at the third. Expired or returned leases send it back to the queue, and playedMatches then
// feeds finished ladder matches to the ratings.
class SqliteStorage : public Storage {
 public:
  // ":memory:" gives a private in-memory store (tests).
  explicit SqliteStorage(const std::string& path);

  int schemaVersion() override;

  std::optional<PlayerRecord> addPlayer(const std::string& name, const std::string& tokenHash,
                                        TimeMs now) override;
  bool addWorkerToken(const std::string& label, const std::string& tokenHash, TimeMs now) override;
  std::optional<TokenRecord> tokenByHash(const std::string& hash) override;
  std::optional<PlayerRecord> playerById(Id id) override;
  std::optional<PlayerRecord> playerByName(const std::string& name) override;
  std::vector<PlayerRecord> players() override;

  std::optional<RobotRecord> addRobot(Id playerId, const std::string& name, TimeMs now) override;
  std::optional<RobotRecord> robotById(Id id) override;
  std::optional<RobotRecord> robotByName(const std::string& name) override;
  std::vector<RobotRecord> robots() override;

  AddedVersion addVersion(Id robotId, const std::string& hash, const std::vector<ScriptFile>& files,
                          TimeMs now) override;
  std::optional<VersionRecord> versionById(Id id) override;
  std::optional<VersionRecord> versionByHash(const std::string& hash) override;
  std::vector<VersionRecord> versionsOfRobot(Id robotId) override;
  std::vector<VersionRecord> versions() override;
  std::vector<ScriptFile> versionFiles(Id versionId) override;
  bool setVersionState(const VersionVerdict& verdict) override;

  std::vector<Id> createMatches(const std::vector<NewMatch>& matches, TimeMs now) override;
  std::optional<StoredMatch> matchById(Id id) override;
  std::vector<StoredMatch> openMatches() override;
  std::vector<StoredMatch> recentMatches(Id versionId, int limit) override;
  int64_t countMatches(MatchState state) override;
  // The key, not the worker's name, proves ownership later: once an expired match is leased again
  // under a new key, the old holder's extendLease, releaseLease and recordResult no longer match
  // it.
  std::optional<StoredMatch> leaseNextMatch(const std::string& leaseKey, const std::string& worker,
                                            TimeMs now, TimeMs deadline) override;
  bool extendLease(Id matchId, const std::string& leaseKey, TimeMs deadline) override;
  bool releaseLease(Id matchId, const std::string& leaseKey) override;
  // With maxAttempts 3, a match whose third lease expires becomes failed, while one on its second
  // is queued again.
  int requeueExpired(TimeMs now, int maxAttempts) override;
  bool failMatch(Id matchId, TimeMs now) override;

  // The verdict travels with the result so that a qualification can't end up done while its
  // version still stands as Qualifying.
  ResultVerdict recordResult(const MatchResult& result, const std::string& leaseKey,
                             const std::string& recording,
                             const std::optional<VersionVerdict>& verdict) override;
  std::optional<MatchResult> matchResult(Id matchId) override;
  std::optional<std::string> recording(Id matchId) override;
  std::vector<Id> replaysOf(Id matchId) override;
  void markDisputed(Id matchId) override;
  void flagWorker(const std::string& label, const std::string& reason, TimeMs now) override;
  bool clearWorker(const std::string& label) override;
  std::optional<std::string> workerFlag(const std::string& label) override;
  // Pass the highest sequence seen so far, not a match id: match 7 may finish after match 9 and
  // would be skipped by an id cursor.
  std::vector<PlayedMatch> playedMatches(int64_t afterSequence) override;

  void appendRatings(const std::vector<RatingPoint>& points) override;
  std::vector<RatingPoint> latestRatings() override;
  std::vector<RatingPoint> ratingHistory(Id versionId) override;

  // From a fresh counter, a count of 3 returns 0 and reserves 0 to 2; the next call returns 3.
  // Default arguments follow the static type of the caller's pointer, so this one must stay equal
  // to the one in Storage.
  uint64_t nextCounter(const std::string& name, uint64_t count = 1) override;

 private:
  void migrate();
  std::optional<StoredMatch> loadMatch(Id id);
  std::vector<StoredMatch> loadMatches(SqliteStatement& ids);
  bool updateVersionState(const VersionVerdict& verdict);

  // Not recursive: code that already holds it would deadlock by calling a public method that locks
  // it again.
  std::mutex mutex_;
  SqliteDatabase db_;
};

}  // namespace ladder

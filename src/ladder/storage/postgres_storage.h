// The ladder's storage in a PostgreSQL database, which several ladder
// servers may share: matches are leased with SELECT ... FOR UPDATE SKIP
// LOCKED, so two servers (or two threads) never hand out the same match and
// never wait for each other's leases; a result locks its match's row, so it
// is accepted once however many servers it reaches. Migrations are applied
// at open under an advisory lock (two servers starting together apply them
// once). Threads share a small pool of connections; a unit of work that
// lost its connection before any of its statements reached the server (a
// restarted database) is run again on a new one, and a deadlock between
// servers is run again too. Failures throw StorageError.
#pragma once

#include <string>

#include "ladder/storage/storage.h"
#include "postgres/pg_pool.h"

namespace ladder {

class PostgresStorage : public Storage {
 public:
  // `uri`: a libpq connection URI, postgresql://user@host:port/database.
  explicit PostgresStorage(const std::string& uri, int connections = 32);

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
  std::optional<StoredMatch> leaseNextMatch(const std::string& leaseKey, const std::string& worker,
                                            TimeMs now, TimeMs deadline) override;
  bool extendLease(Id matchId, const std::string& leaseKey, TimeMs deadline) override;
  bool releaseLease(Id matchId, const std::string& leaseKey) override;
  int requeueExpired(TimeMs now, int maxAttempts) override;
  bool failMatch(Id matchId, TimeMs now) override;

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
  std::vector<PlayedMatch> playedMatches(int64_t afterSequence) override;

  void appendRatings(const std::vector<RatingPoint>& points) override;
  std::vector<RatingPoint> latestRatings() override;
  std::vector<RatingPoint> ratingHistory(Id versionId) override;

  uint64_t nextCounter(const std::string& name, uint64_t count = 1) override;

 private:
  void migrate();

  PgPool pool_;
};

}  // namespace ladder

// What the ladder keeps, as typed records, and the one interface every
// storage backend implements (SQLite here; others pass the same contract
// tests in tests/ladder/storage_contract.*). Times are milliseconds since the
// epoch given by the caller, so a backend never reads a clock and the
// contract tests run on made-up time. Expected refusals (a name taken, a
// result from the wrong worker) are return values; a failure of the store
// itself throws StorageError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ladder {

using Id = int64_t;
using TimeMs = int64_t;

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PlayerRecord {
  Id id = 0;
  std::string name;
  TimeMs created = 0;
};

// Tokens are kept only as their hash (lower-case hex SHA-256 of the token).
enum class TokenKind { Player, Worker };
struct TokenRecord {
  std::string hash;
  TokenKind kind = TokenKind::Player;
  Id playerId = 0;    // player tokens: whose
  std::string label;  // worker tokens: the worker's name
  TimeMs created = 0;
};

struct RobotRecord {
  Id id = 0;
  Id playerId = 0;
  std::string name;  // unique in the ladder
  TimeMs created = 0;
};

struct ScriptFile {
  std::string name;     // as uploaded, "robot.js"; the last file is the robot
  std::string content;  // bytes as uploaded
};

// Qualifying: its qualification match is queued or running. Only Qualified
// versions play ladder matches; Retired ones keep their history.
enum class VersionState { Qualifying, Qualified, Failed, Retired };
const char* versionStateName(VersionState state);
std::optional<VersionState> versionStateNamed(const std::string& name);

struct VersionRecord {
  Id id = 0;
  Id robotId = 0;
  int number = 1;    // 1, 2, ... per robot
  std::string hash;  // hex SHA-256 over the files (see versionHash)
  int64_t bytes = 0;
  VersionState state = VersionState::Qualifying;
  // A failed qualification: how the client ended and its last error line.
  std::string failureOutcome;
  std::string failureLine;
  TimeMs created = 0;
};

enum class MatchKind { Qualification, Ladder };
enum class MatchState { Queued, Leased, Done, Failed };
const char* matchKindName(MatchKind kind);
const char* matchStateName(MatchState state);

struct StoredMatch {
  Id id = 0;
  MatchKind kind = MatchKind::Ladder;
  // Slot order. A qualification names only the version it qualifies; the
  // worker adds the sample robot it plays against.
  std::vector<Id> versions;
  uint64_t seed = 0;
  MatchState state = MatchState::Queued;
  std::string leaseKey;  // leased: the lease's secret, which its result must name
  std::string leaseWorker;
  TimeMs leaseDeadline = 0;
  int attempts = 0;  // leases handed out so far
  TimeMs created = 0;
  TimeMs finished = 0;  // done or failed
  // A replay that checks another match's result: that match's id (0: an
  // ordinary match), and the workers it must not be handed to.
  Id verifies = 0;
  std::vector<std::string> avoidWorkers;
};

// How one slot of a played match went.
struct SlotOutcome {
  Id versionId = 0;
  bool placed = false;  // has a standings row (its robot entered)
  int place = 0;
  int kills = 0;
  double survived = 0.0;
  std::string outcome;    // the client's result name: "stopped-at-end", "crashed", ...
  std::string lastError;  // its last error line, if any
};

struct MatchResult {
  Id matchId = 0;
  std::vector<SlotOutcome> slots;  // slot order, one per slot of the match
  std::string resultsJson;         // the match's results file as written
  std::string worker;
  TimeMs accepted = 0;
  // What replays compare: the hash of the slots' outcomes, and the build
  // (client and arena) the worker played with; only the same build's
  // results are compared.
  std::string resultHash;
  std::string build;
  bool disputed = false;  // a replay disagreed with it
};

// A version's state change that is part of accepting a result (a
// qualification's verdict), so that both land in one transaction.
struct VersionVerdict {
  Id versionId = 0;
  VersionState state = VersionState::Qualified;
  std::string failureOutcome;
  std::string failureLine;
};

enum class ResultVerdict {
  Accepted,
  NoSuchMatch,
  NotLeaseHolder,  // not leased, or leased under another key
  AlreadyDone,     // a result was accepted before
  WrongRobots,     // the slots name other versions than the match's
};

// A finished ladder match as the ratings read it.
struct PlayedMatch {
  Id matchId = 0;
  std::vector<SlotOutcome> slots;
  TimeMs finished = 0;
  // Its result's number, rising (not always by one): a result that a reader
  // gets later never has a lower number than one it got before, so a reader
  // that asks for those above the last number it saw misses none.
  int64_t sequence = 0;
};

struct RatingPoint {
  Id versionId = 0;
  TimeMs at = 0;
  double rating = 0.0;
  double low = 0.0;
  double high = 0.0;
  int matches = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The newest migration applied (they are applied when the store opens).
  virtual int schemaVersion() = 0;

  // Players and tokens. nullopt: the name is taken.
  virtual std::optional<PlayerRecord> addPlayer(const std::string& name,
                                                const std::string& tokenHash, TimeMs now) = 0;
  virtual bool addWorkerToken(const std::string& label, const std::string& tokenHash,
                              TimeMs now) = 0;
  virtual std::optional<TokenRecord> tokenByHash(const std::string& hash) = 0;
  virtual std::optional<PlayerRecord> playerById(Id id) = 0;
  virtual std::optional<PlayerRecord> playerByName(const std::string& name) = 0;
  virtual std::vector<PlayerRecord> players() = 0;

  // Robots. nullopt: the name is taken.
  virtual std::optional<RobotRecord> addRobot(Id playerId, const std::string& name, TimeMs now) = 0;
  virtual std::optional<RobotRecord> robotById(Id id) = 0;
  virtual std::optional<RobotRecord> robotByName(const std::string& name) = 0;
  virtual std::vector<RobotRecord> robots() = 0;

  // Versions. The same content (hash) uploaded again for the same robot
  // gives back the version it already has, with `created` false.
  struct AddedVersion {
    VersionRecord version;
    bool created = false;
  };
  virtual AddedVersion addVersion(Id robotId, const std::string& hash,
                                  const std::vector<ScriptFile>& files, TimeMs now) = 0;
  virtual std::optional<VersionRecord> versionById(Id id) = 0;
  virtual std::optional<VersionRecord> versionByHash(const std::string& hash) = 0;
  virtual std::vector<VersionRecord> versionsOfRobot(Id robotId) = 0;  // oldest first
  virtual std::vector<VersionRecord> versions() = 0;                   // every robot's, by id
  virtual std::vector<ScriptFile> versionFiles(Id versionId) = 0;      // upload order
  virtual bool setVersionState(const VersionVerdict& verdict) = 0;

  // Matches. Created queued, in one transaction for the whole list.
  struct NewMatch {
    NewMatch() = default;
    NewMatch(MatchKind kind, std::vector<Id> versions, uint64_t seed, Id verifies = 0,
             std::vector<std::string> avoidWorkers = {})
        : kind(kind),
          versions(std::move(versions)),
          seed(seed),
          verifies(verifies),
          avoidWorkers(std::move(avoidWorkers)) {}
    MatchKind kind = MatchKind::Ladder;
    std::vector<Id> versions;
    uint64_t seed = 0;
    Id verifies = 0;  // a replay of this match
    std::vector<std::string> avoidWorkers;
  };
  virtual std::vector<Id> createMatches(const std::vector<NewMatch>& matches, TimeMs now) = 0;
  virtual std::optional<StoredMatch> matchById(Id id) = 0;
  // Queued and leased matches, oldest first.
  virtual std::vector<StoredMatch> openMatches() = 0;
  // The newest `limit` finished matches (done or failed) that `versionId`
  // played (0: any), newest first.
  virtual std::vector<StoredMatch> recentMatches(Id versionId, int limit) = 0;
  virtual int64_t countMatches(MatchState state) = 0;

  // Hands out the next match in one step: the oldest queued one
  // (qualifications before ladder matches), or a leased one whose deadline
  // has passed, now under `leaseKey` until `deadline`. Two callers never get
  // the same match, and a replay never goes to a worker it avoids.
  virtual std::optional<StoredMatch> leaseNextMatch(const std::string& leaseKey,
                                                    const std::string& worker, TimeMs now,
                                                    TimeMs deadline) = 0;
  // Moves the deadline of a lease still held under `leaseKey`.
  virtual bool extendLease(Id matchId, const std::string& leaseKey, TimeMs deadline) = 0;
  // A lease given back by its holder (a worker that is stopping): the match
  // is queued again at once, and the lease does not count as an attempt.
  virtual bool releaseLease(Id matchId, const std::string& leaseKey) = 0;
  // Expired leases back to queued, or to failed after `maxAttempts` leases;
  // returns how many matches it moved.
  virtual int requeueExpired(TimeMs now, int maxAttempts) = 0;
  // A match given up on (its versions gone): failed unless already done.
  virtual bool failMatch(Id matchId, TimeMs now) = 0;

  // Accepts a result once, only under the match's current lease and only
  // for its versions; the result, the match's state and `verdict` in one
  // transaction.
  virtual ResultVerdict recordResult(const MatchResult& result, const std::string& leaseKey,
                                     const std::string& recording,
                                     const std::optional<VersionVerdict>& verdict) = 0;
  virtual std::optional<MatchResult> matchResult(Id matchId) = 0;
  virtual std::optional<std::string> recording(Id matchId) = 0;
  // The done replays of a match, by id.
  virtual std::vector<Id> replaysOf(Id matchId) = 0;
  // Marks a result as disputed by a replay.
  virtual void markDisputed(Id matchId) = 0;
  // Workers flagged by verification get no work until an operator clears
  // them. flagWorker keeps the first reason; clearWorker: false when it
  // was not flagged.
  virtual void flagWorker(const std::string& label, const std::string& reason, TimeMs now) = 0;
  virtual bool clearWorker(const std::string& label) = 0;
  virtual std::optional<std::string> workerFlag(const std::string& label) = 0;

  // Done ladder matches (not replays) whose result's number is above `afterSequence`, in
  // that order (matches finish out of their id order; this never misses
  // one).
  virtual std::vector<PlayedMatch> playedMatches(int64_t afterSequence) = 0;

  // Ratings: each refit appends one point per version, in one transaction.
  virtual void appendRatings(const std::vector<RatingPoint>& points) = 0;
  virtual std::vector<RatingPoint> latestRatings() = 0;              // newest point per version
  virtual std::vector<RatingPoint> ratingHistory(Id versionId) = 0;  // oldest first

  // A named counter (the seed stream's position): returns the value before
  // adding `count` (the first of `count` values taken at once); starts at 0.
  virtual uint64_t nextCounter(const std::string& name, uint64_t count = 1) = 0;
};

}  // namespace ladder

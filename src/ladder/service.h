// The ladder's rules over its storage: players and tokens, uploads and
// their qualification, leases and results from workers, matchmaking, the
// standings refitted after each batch of results, and the data of every
// page (as JSON, which the pages render and /api/ serves as it is). Safe to
// call from many threads; refusals throw ServiceError with the HTTP status
// and the message the caller shows. A refit of a large ladder takes long,
// so a server runs refits on their own thread (startRefits): matchmaking
// and leases never wait for one, and each finished refit publishes its
// leaderboard whole, as one immutable object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arena/world/match_config.h"
#include "ladder/event_log.h"
#include "ladder/matchmaking.h"
#include "ladder/ratings.h"
#include "ladder/storage/storage.h"
#include "ladder/text_checks.h"

namespace ladder {

struct ServiceError : std::runtime_error {
  ServiceError(int status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  int status;
};

struct ServiceSettings {
  MatchConfig match;                     // every ladder match's options (lockstep)
  double qualificationTimeLimit = 20;    // seconds of match time
  std::string sampleName = "evader.js";  // the qualification's opponent
  std::string sampleScript;              // its text
  UploadLimits upload;
  double leaseSeconds = 120;  // a lease's deadline; heartbeats move it
  int maxAttempts = 3;        // leases of one match before it is given up
  int openMatches = 8;        // ladder matches kept queued or running
  uint64_t seed = 1;          // the seed stream's
  RankingSettings ranking;
  int uploadsPerMinutePerToken = 10;
  int uploadsPerMinutePerAddress = 30;
  int recentMatches = 20;  // shown on a robot's page
  // Results checked by replay on another worker: this share of ladder
  // matches, drawn from the seed stream, and every match between versions
  // of the top `verifyTop` once the ladder has more active versions than
  // that (on a smaller ladder every match would be played twice).
  double verifyShare = 0.02;
  int verifyTop = 10;
  // Ladder matches a version may play in an hour (played and open); 0: no
  // cap. A public ladder sets one, so that nobody's robots crowd the queue.
  int versionHourlyCap = 0;
  // Versions in each ladder match: 0 or 2 for pairs; 3 and more for melees
  // of that many (all active versions when fewer), each group played once
  // per rotation of its slot order.
  int meleeSize = 0;
  EventSink log;  // one line per event (leases, results, replays, flags)
};

class LadderService {
 public:
  using Clock = std::function<TimeMs()>;
  LadderService(Storage& storage, ServiceSettings settings, Clock clock = nullptr);
  ~LadderService();
  LadderService(const LadderService&) = delete;
  LadderService& operator=(const LadderService&) = delete;

  // Players and tokens: the token is returned once, only its hash is kept.
  struct NewPlayer {
    PlayerRecord player;
    std::string token;
  };
  NewPlayer addPlayer(const std::string& name);
  std::string addWorker(const std::string& label);
  // The token's record; ServiceError 401 when it is unknown or of the wrong kind.
  TokenRecord authenticate(const std::string& token, TokenKind kind);

  // An upload from a player token, from `address`: the new (or identical
  // existing) version, queued for qualification when new.
  struct Submitted {
    RobotRecord robot;
    VersionRecord version;
    bool created = false;
  };
  Submitted submit(const TokenRecord& player, const std::string& robotName,
                   const std::vector<ScriptFile>& files, const std::string& address);
  // A player retires one of its robot's versions (0: the newest).
  VersionRecord retire(const TokenRecord& player, const std::string& robotName, int number);

  // Workers. nullopt: nothing to play now.
  std::optional<nlohmann::json> lease(const TokenRecord& worker);
  void heartbeat(Id matchId, const std::string& leaseKey);
  // A stopping worker gives its lease back; ServiceError 409 when not held.
  void release(Id matchId, const std::string& leaseKey);
  // The hash that replays of a match compare: its slots' outcomes.
  static std::string outcomeHash(const std::vector<SlotOutcome>& slots);
  // The body a worker posts after a match (see docs/ladder.md).
  nlohmann::json acceptResult(const TokenRecord& worker, const nlohmann::json& body);
  std::vector<ScriptFile> filesOf(const std::string& hash);

  // Background work, called often: expired leases, the new results,
  // matchmaking and the counts; and a refit, unless the refit thread runs
  // them. True when it queued new matches (the queue may want more soon).
  bool tick();
  // Refits now if there are new results (tests and start-up).
  void refit();
  // Refits from now on run on their own thread, woken by new results and
  // back to back while results keep coming; it ends with the service (or
  // stopRefits). Each works on a snapshot of the played matches.
  void startRefits();
  void stopRefits();

  // Page data.
  nlohmann::json leaderboard();
  // The same, shared: a new object after each refit, so callers may keep
  // what they made from it until the pointer changes. Its not-significant
  // lists are capped (see docs/ladder.md); notSignificantPairs pages the
  // whole list of the same refit.
  std::shared_ptr<const nlohmann::json> sharedLeaderboard();
  nlohmann::json notSignificantPairs(size_t offset, size_t limit);
  nlohmann::json robotView(const std::string& name);
  nlohmann::json matchView(Id id);
  std::optional<std::string> recording(Id id);  // gzip
  nlohmann::json matchesList(int64_t after, int limit);
  // Match counts as of the last tick (pages must not count on every view),
  // and "database": "ok", or "unreachable" with the error when the last
  // tick could not reach it.
  nlohmann::json status();
  // The same counts and this server's counters since it started (leases,
  // results, replay mismatches, flagged workers), in Prometheus's text
  // format for GET /metrics; matches a minute is the rate of the results.
  std::string metrics();
  std::shared_ptr<const nlohmann::json> sharedStatus();

  std::shared_ptr<const Standings> standings();
  const ServiceSettings& settings() const { return settings_; }

 private:
  void event(const std::string& name, const EventFields& fields);
  std::atomic<int64_t> leasesGiven_{0};
  std::atomic<int64_t> resultsAccepted_{0};
  std::atomic<int64_t> replayMismatches_{0};
  std::atomic<int64_t> workersFlagged_{0};
  // After a ladder match's result: a replay queued when it is to be
  // checked; after a replay's: the results compared.
  void afterLadderResult(const StoredMatch& match, const MatchResult& result);
  void compareReplays(Id original);
  TimeMs now() const { return clock_ ? clock_() : nowMs(); }
  static TimeMs nowMs();
  void checkRate(std::map<std::string, std::vector<TimeMs>>& log, const std::string& key,
                 int perMinute, const char* who);
  // The newest qualified, unretired version of each robot.
  std::vector<VersionRecord> activeVersions();
  // Loads the results accepted since the last call into the played list
  // and matchmaking's counts.
  void loadPlayed();
  void markDirty();
  bool topUpMatches();
  void refitLoop();
  void noteDatabase();
  void dropStaleMatches(const std::vector<Id>& active);
  nlohmann::json slotJson(const StoredMatch& match);
  std::string robotNameOf(Id versionId);
  void rebuildLeaderboard();
  void countMatches();

  Storage& storage_;
  ServiceSettings settings_;
  Clock clock_;

  std::mutex rateMutex_;
  std::map<std::string, std::vector<TimeMs>> tokenUploads_;
  std::map<std::string, std::vector<TimeMs>> addressUploads_;

  // Every played ladder match so far, loaded once and then incrementally,
  // with matchmaking's counts of them: meetings of each pair and matches
  // of each version (by version id, whatever the fit's state).
  std::mutex fitMutex_;
  std::vector<PlayedMatch> played_;
  PairCounts playedPairs_;
  std::map<Id, int> playedOf_;
  std::mutex loadMutex_;       // one loadPlayed at a time
  int64_t playedThrough_ = 0;  // the last result's number loaded (under loadMutex_)

  // One refit at a time (the thread's, or a caller's); it owns the history.
  std::mutex refitMutex_;
  std::map<Id, int> historyMatches_;  // matches at each version's last rating point
  std::thread refitThread_;
  // What wakes the refit thread: held only to change or read these.
  std::mutex wakeMutex_;
  std::condition_variable refitWake_;
  bool fitDirty_ = true;  // results or versions changed since the last refit
  bool refitsStopping_ = false;
  std::atomic<bool> refitThreadRuns_{false};

  std::mutex viewMutex_;
  std::shared_ptr<const Standings> standings_;
  std::shared_ptr<const nlohmann::json> leaderboard_;
  // The whole not-significant list of the same refit, by robot name.
  struct PairList {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pairs;  // indices into names
  };
  std::shared_ptr<const PairList> notSignificant_;
  std::map<Id, std::string> robotNames_;                    // version id -> robot name, cached
  std::map<Id, std::pair<std::string, int>> versionNames_;  // version id -> hash, number

  std::mutex tokenMutex_;
  std::map<std::string, TokenRecord> tokens_;  // by hash, those seen

  std::mutex matchmakingMutex_;
  std::shared_ptr<const nlohmann::json> status_;  // counted at each tick
};

}  // namespace ladder

// The ladder's rules: see service.h.
#include "ladder/service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "arena/tournament/match_arguments.h"
#include "arena/tournament/seeded_random.h"
#include "common/random_streams.h"
#include "ladder/codecs.h"
#include "ladder/matchmaking.h"
#include "ladder/melee_matchmaking.h"
#include "ladder/sha256.h"

namespace ladder {

using nlohmann::json;

namespace {

// Runs the ladder on top of the storage: an upload becomes a version with a qualification match,
// workers lease matches and send results back, and the results feed the fit, the leaderboard and
// the next matches. tick() drives the cycle, and refits run either inside it or on a thread of
// their own. The played matches and their counts are guarded by fitMutex_, the views shown to
// readers by viewMutex_, and the flag that asks for a refit by wakeMutex_. A view is replaced as a
// whole and not edited, so a reader can keep using the pointer it got.
constexpr size_t kRecordingLimit = 256u << 20;  // unpacked bytes of one recording

json versionJson(const VersionRecord& v) {
  json j = {{"id", v.id},
            {"number", v.number},
            {"hash", v.hash},
            {"bytes", v.bytes},
            {"state", versionStateName(v.state)},
            {"created", v.created}};
  // The failure fields exist for failed versions only, and the robot page tests for their
  // presence.
  if (v.state == VersionState::Failed) {
    j["failureOutcome"] = v.failureOutcome;
    j["failureLine"] = v.failureLine;
  }
  return j;
}

// Rounded for display and JSON; the fit itself keeps every digit.
double tenth(double value) {
  return std::round(value * 10.0) / 10.0;
}

// The not-significant lists in the leaderboard's JSON: a thousand versions
// have hundreds of thousands of such pairs, which /api/leaderboard/
// not-significant pages instead.
constexpr size_t kPairsInBoard = 100;
// Per leaderboard row; the row's notSignificantCount still gives the full number.
constexpr size_t kNamesInRow = 20;

// The least time from one refit's start to the next (as the tick's period).
constexpr auto kRefitSpacing = std::chrono::milliseconds(100);

// Puts the smaller id first, so that a meeting of 7 and 3 and one of 3 and 7 are counted under the
// same key.
std::pair<Id, Id> pairKey(Id a, Id b) {
  return std::make_pair(std::min(a, b), std::max(a, b));
}

}  // namespace

LadderService::LadderService(Storage& storage, ServiceSettings settings, Clock clock)
    : storage_(storage), settings_(std::move(settings)), clock_(std::move(clock)) {
  // Overrides what the caller set, so the arguments that lease() hands out have lockstep on.
  settings_.match.lockstep.enabled = true;
}

// The refit thread uses this object's members, so it has to be joined before they are destroyed.
LadderService::~LadderService() {
  stopRefits();
}

// Wall-clock milliseconds since the epoch. They are stored in the database and compared there
// across restarts, which a steady clock would not allow.
TimeMs LadderService::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The storage gets only the token's hash, so the token in the return value cannot be read back
// later. An empty result from the storage means the name is in use.
LadderService::NewPlayer LadderService::addPlayer(const std::string& name) {
  std::string problem = nameProblem(name, "player");
  if (!problem.empty()) throw ServiceError(400, problem);
  std::string token = randomToken("lp_");
  auto player = storage_.addPlayer(name, sha256Hex(token), now());
  if (!player) throw ServiceError(409, "the player name " + name + " is taken");
  return NewPlayer{*player, token};
}

std::string LadderService::addWorker(const std::string& label) {
  std::string token = randomToken("lw_");
  if (!storage_.addWorkerToken(label, sha256Hex(token), now())) {
    throw ServiceError(500, "a fresh token was already known");
  }
  return token;
}

// Looks in the memory cache first and then in the storage, and checks the kind last, so a known
// token of the wrong kind gets 403 and an unknown one 401. Unknown tokens are not cached.
TokenRecord LadderService::authenticate(const std::string& token, TokenKind kind) {
  if (token.empty()) throw ServiceError(401, "a token is needed (Authorization: Bearer TOKEN)");
  const std::string hash = sha256Hex(token);
  // Tokens are never changed or removed, so a known one is kept: every
  // worker request would otherwise ask the database first.
  std::optional<TokenRecord> record;
  {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    auto known = tokens_.find(hash);
    if (known != tokens_.end()) record = known->second;
  }
  if (!record) {
    record = storage_.tokenByHash(hash);
    if (!record) throw ServiceError(401, "unknown token");
    // The lock is not held during the query above, so two requests may both look up the same
    // token; emplace then keeps the first entry.
    std::lock_guard<std::mutex> lock(tokenMutex_);
    tokens_.emplace(hash, *record);
  }
  if (record->kind != kind) {
    throw ServiceError(403,
                       kind == TokenKind::Worker ? "not a worker token" : "not a player token");
  }
  return *record;
}

// A sliding window of one minute per key. With a limit of 3 and uploads at 0, 10 and 20 seconds,
// one at 50 seconds is refused, and one at 60 seconds passes because the first has dropped out. A
// refused attempt is not recorded and so does not lengthen the wait. A limit of 0 or less turns
// the check off.
void LadderService::checkRate(std::map<std::string, std::vector<TimeMs>>& log,
                              const std::string& key, int perMinute, const char* who) {
  if (perMinute <= 0) return;
  std::lock_guard<std::mutex> lock(rateMutex_);
  std::vector<TimeMs>& times = log[key];
  const TimeMs t = now();
  times.erase(
      std::remove_if(times.begin(), times.end(), [&](TimeMs at) { return at <= t - 60000; }),
      times.end());
  if (static_cast<int>(times.size()) >= perMinute) {
    throw ServiceError(429, std::string("too many uploads from this ") + who + ": at most " +
                                std::to_string(perMinute) + " a minute");
  }
  times.push_back(t);
}

// The checks that need no database come first, then the rate limits, then the robot's ownership.
// The robot is created with its first upload.
LadderService::Submitted LadderService::submit(const TokenRecord& player,
                                               const std::string& robotName,
                                               const std::vector<ScriptFile>& files,
                                               const std::string& address) {
  std::string problem = nameProblem(robotName, "robot");
  if (!problem.empty()) throw ServiceError(400, problem);
  problem = uploadProblem(files, settings_.upload);
  // The status is chosen by the wording of uploadProblem(): a message containing "more than"
  // becomes 413. Rewording those messages changes the status.
  if (!problem.empty())
    throw ServiceError(problem.find("more than") != std::string::npos ? 413 : 400, problem);
  checkRate(tokenUploads_, player.hash, settings_.uploadsPerMinutePerToken, "token");
  checkRate(addressUploads_, address, settings_.uploadsPerMinutePerAddress, "address");

  auto robot = storage_.robotByName(robotName);
  if (robot && robot->playerId != player.playerId) {
    throw ServiceError(403, "the robot " + robotName + " belongs to another player");
  }
  if (!robot) robot = storage_.addRobot(player.playerId, robotName, now());
  // Empty here means that the name was free at the lookup but the storage would not add it, as
  // when another upload took it in between.
  if (!robot) throw ServiceError(409, "the robot name " + robotName + " is taken");
  auto added = storage_.addVersion(robot->id, versionHash(files), files, now());
  // Files already known as a version create no new one, and then no second qualification is queued
  // either.
  if (added.created) {
    // Each match takes the next position of the stored "seed" counter, and deriveSeed() mixes it
    // with the ladder's seed, so the seeds can be worked out again from the two.
    storage_.createMatches({{MatchKind::Qualification,
                             {added.version.id},
                             deriveSeed(settings_.seed, storage_.nextCounter("seed"))}},
                           now());
  }
  return Submitted{*robot, added.version, added.created};
}

VersionRecord LadderService::retire(const TokenRecord& player, const std::string& robotName,
                                    int number) {
  auto robot = storage_.robotByName(robotName);
  if (!robot) throw ServiceError(404, "no robot " + robotName);
  if (robot->playerId != player.playerId) {
    throw ServiceError(403, "the robot " + robotName + " belongs to another player");
  }
  auto versions = storage_.versionsOfRobot(robot->id);
  if (versions.empty()) throw ServiceError(404, "the robot has no versions");
  // Number 0 asks for the last version in the storage's list. `chosen` points into `versions`,
  // which must therefore stay unchanged until the end of the method.
  const VersionRecord* chosen = number == 0 ? &versions.back() : nullptr;
  for (const VersionRecord& v : versions) {
    if (v.number == number) chosen = &v;
  }
  if (!chosen) throw ServiceError(404, "no version " + std::to_string(number) + " of " + robotName);
  VersionRecord retired = *chosen;
  retired.state = VersionState::Retired;
  // The failure texts are passed along unchanged, so a failed version keeps its reason when it is
  // retired.
  storage_.setVersionState(
      {retired.id, VersionState::Retired, chosen->failureOutcome, chosen->failureLine});
  // Retiring changes the set of active versions, so the standings need a new fit even though no
  // match was played.
  markDirty();
  return retired;
}

// The lock is released around the storage queries, so that a slow database does not block readers
// of the other views. Two threads may then look up the same name, and both write the same answer.
std::string LadderService::robotNameOf(Id versionId) {
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    auto known = robotNames_.find(versionId);
    if (known != robotNames_.end()) return known->second;
  }
  std::string name = "?";
  if (auto v = storage_.versionById(versionId)) {
    if (auto r = storage_.robotById(v->robotId)) name = r->name;
  }
  std::lock_guard<std::mutex> lock(viewMutex_);
  robotNames_[versionId] = name;
  return name;
}

// Lists the slots in the order of match.versions, which is the slot order the worker must play in.
// The names are cached because each lease needs them.
json LadderService::slotJson(const StoredMatch& match) {
  json slots = json::array();
  for (Id id : match.versions) {
    // A version's hash and number never change: read once per version.
    std::optional<std::pair<std::string, int>> known;
    {
      std::lock_guard<std::mutex> lock(viewMutex_);
      auto found = versionNames_.find(id);
      if (found != versionNames_.end()) known = found->second;
    }
    if (!known) {
      auto v = storage_.versionById(id);
      known = std::make_pair(v ? v->hash : std::string(), v ? v->number : 0);
      std::lock_guard<std::mutex> lock(viewMutex_);
      // A version that was not found is not cached and is asked for again next time.
      if (v) versionNames_[id] = *known;
    }
    slots.push_back({{"version", id},
                     {"hash", known->first},
                     {"robot", robotNameOf(id)},
                     {"number", known->second}});
  }
  return slots;
}

void LadderService::event(const std::string& name, const EventFields& fields) {
  if (settings_.log) settings_.log(eventLine(now(), name, fields));
}

// Returns nullopt when no match is waiting for this worker. The random key made here identifies
// the lease: heartbeat, release and result all have to present it.
std::optional<json> LadderService::lease(const TokenRecord& worker) {
  // Read from the storage on each lease, unlike the cached token, so that flagging and clearing a
  // worker take effect at its next request.
  if (auto reason = storage_.workerFlag(worker.label)) {
    throw ServiceError(403, "worker " + worker.label + " is flagged (" + *reason +
                                "); an operator clears it with `ladder worker clear " +
                                worker.label + "`");
  }
  const std::string key = randomToken("lease_");
  const TimeMs t = now();
  auto match = storage_.leaseNextMatch(key, worker.label, t,
                                       t + static_cast<TimeMs>(settings_.leaseSeconds * 1000));
  if (!match) return std::nullopt;
  ++leasesGiven_;
  event("lease", {{"match", std::to_string(match->id)},
                  {"kind", matchKindName(match->kind)},
                  {"worker", worker.label},
                  {"attempt", std::to_string(match->attempts)}});
  // A copy, so that the time limit of a qualification does not carry over into the settings of the
  // ladder matches.
  MatchConfig config = settings_.match;
  if (match->kind == MatchKind::Qualification) {
    config.world.timeLimit = settings_.qualificationTimeLimit;
  }
  json j = {{"match", match->id},
            {"lease", key},
            {"kind", matchKindName(match->kind)},
            {"seed", match->seed},
            {"leaseSeconds", settings_.leaseSeconds},
            {"arguments", matchArguments(config)},
            {"slots", slotJson(*match)}};
  // The sample's script travels with the lease, as it is not a version the worker could fetch by
  // hash.
  if (match->kind == MatchKind::Qualification) {
    j["sample"] = {{"name", settings_.sampleName}, {"content", settings_.sampleScript}};
  }
  return j;
}

// The new deadline counts from now and not from the old one: with 60 lease seconds, a heartbeat 40
// seconds in moves the deadline to 100 seconds. It fails once the lease has passed to someone
// else.
void LadderService::heartbeat(Id matchId, const std::string& leaseKey) {
  const TimeMs deadline = now() + static_cast<TimeMs>(settings_.leaseSeconds * 1000);
  if (!storage_.extendLease(matchId, leaseKey, deadline)) {
    throw ServiceError(409, "this lease is no longer held");
  }
}

void LadderService::release(Id matchId, const std::string& leaseKey) {
  if (!storage_.releaseLease(matchId, leaseKey)) {
    throw ServiceError(409, "this lease is no longer held");
  }
  event("lease-released", {{"match", std::to_string(matchId)}});
}

// Checks the shape of the body, the results, the recording and then the lease, and stores nothing
// before recordResult(). That call takes the result, its recording and any qualification verdict
// together. What follows it, the refit flag, counters and replay checks, runs only for an accepted
// result.
json LadderService::acceptResult(const TokenRecord& worker, const json& body) {
  if (!body.is_object() || !body.contains("match") || !body["match"].is_number_integer() ||
      !body.contains("lease") || !body["lease"].is_string() || !body.contains("results") ||
      !body.contains("versions") || !body["versions"].is_array() || !body.contains("scripts") ||
      !body["scripts"].is_array()) {
    throw ServiceError(400, "a result needs match, lease, versions, scripts and results");
  }
  const Id matchId = body["match"].get<Id>();
  auto match = storage_.matchById(matchId);
  if (!match) throw ServiceError(404, "no match " + std::to_string(matchId));
  std::vector<Id> versions;
  for (const json& v : body["versions"]) {
    if (!v.is_number_integer()) throw ServiceError(400, "versions must be version ids");
    versions.push_back(v.get<Id>());
  }
  std::vector<std::string> scripts;
  for (const json& s : body["scripts"]) {
    if (!s.is_string()) throw ServiceError(400, "scripts must be file names");
    scripts.push_back(s.get<std::string>());
  }
  // The arena's own results file, read by the tournament's reader: every
  // standings row tied to a slot of this match and its seed checked.
  const size_t clients = match->versions.size() + (match->kind == MatchKind::Qualification ? 1 : 0);
  if (scripts.size() != clients) throw ServiceError(422, "the scripts are not this match's");
  ScheduledMatch scheduled;
  scheduled.seed = match->seed;
  // The reader wants robot indices, so the clients are simply numbered. A qualification has one
  // version and the sample, which gives clients 0 and 1 and requires two script names.
  for (size_t k = 0; k < clients; ++k) scheduled.robots.push_back(static_cast<int>(k));
  std::string problem;
  std::optional<MatchRecord> record;
  try {
    record = readMatchRecord(body["results"], scheduled, scripts, problem);
  } catch (const json::exception& failure) {
    problem = failure.what();
  }
  if (!record) throw ServiceError(422, "unusable results: " + problem);

  std::string recording;
  if (body.contains("recording") && body["recording"].is_string()) {
    auto bytes = base64Decode(body["recording"].get<std::string>());
    if (!bytes) throw ServiceError(400, "the recording is not base64");
    // Plain bytes are accepted and compressed here, so that a stored recording is gzip whichever
    // form the worker sent.
    if (!bytes->empty() && !isGzip(*bytes)) {
      recording = gzipCompress(*bytes);
    } else {
      recording = std::move(*bytes);
    }
    // Unpacked only to prove that it can be and that it stays within the limit; the unpacked bytes
    // are thrown away. An empty recording skips this.
    if (!recording.empty() && !gzipDecompress(recording, kRecordingLimit)) {
      throw ServiceError(400, "the recording is not gzip data of at most 256 MiB");
    }
  }

  MatchResult result;
  result.matchId = matchId;
  result.worker = worker.label;
  result.accepted = now();
  result.resultsJson = body["results"].dump();
  const json& clientRows = body["results"].value("clients", json::array());
  // Goes by the versions the worker named, and the index checks guard against a list longer than
  // the record. Whether the versions are the match's own is decided by recordResult(), which
  // answers WrongRobots if not.
  for (size_t k = 0; k < versions.size(); ++k) {
    SlotOutcome o;
    o.versionId = versions[k];
    if (k < record->slots.size()) {
      const SlotResult& s = record->slots[k];
      o.placed = s.placed;
      o.place = s.place;
      o.kills = s.kills;
      o.survived = s.survived;
      o.outcome = s.result;
    }
    if (k < clientRows.size() && clientRows[k].is_object()) {
      o.lastError = clientRows[k].value("lastError", std::string());
    }
    result.slots.push_back(std::move(o));
  }
  std::optional<VersionVerdict> verdict;
  // A qualification has a single version in slot 0. Having a place is enough to qualify, whatever
  // the place; without one, the outcome and the last error are kept as the reason for the failure.
  if (match->kind == MatchKind::Qualification && !result.slots.empty()) {
    const SlotOutcome& candidate = result.slots[0];
    if (candidate.placed) {
      verdict = VersionVerdict{candidate.versionId, VersionState::Qualified, "", ""};
    } else {
      verdict = VersionVerdict{candidate.versionId, VersionState::Failed,
                               candidate.outcome.empty() ? "never-entered" : candidate.outcome,
                               candidate.lastError};
    }
  }
  // Computed here from the slots and not taken from the worker, so that compareReplays() compares
  // values made in the same way.
  result.resultHash = outcomeHash(result.slots);
  if (body.contains("build") && body["build"].is_string()) {
    result.build = body["build"].get<std::string>().substr(0, 200);
  }
  const std::string key = body["lease"].get<std::string>();
  // The lease key is checked inside this call, so a worker whose lease has passed on is turned
  // away even if its results are well formed.
  switch (storage_.recordResult(result, key, recording, verdict)) {
    case ResultVerdict::Accepted:
      break;
    case ResultVerdict::NoSuchMatch:
      throw ServiceError(404, "no match " + std::to_string(matchId));
    case ResultVerdict::NotLeaseHolder:
      throw ServiceError(409, "this lease does not hold the match");
    case ResultVerdict::AlreadyDone:
      throw ServiceError(409, "the match already has its result");
    case ResultVerdict::WrongRobots:
      throw ServiceError(422, "the result names other robots than the match's");
  }
  // A qualification changes the active versions; a ladder result is
  // loaded by the next tick or refit.
  markDirty();
  ++resultsAccepted_;
  event("result", {{"match", std::to_string(matchId)},
                   {"worker", worker.label},
                   {"build", result.build},
                   {"hash", result.resultHash.substr(0, 16)}});
  // Must come after recordResult(), because compareReplays() reads the results back from the
  // storage.
  if (match->kind == MatchKind::Ladder) afterLadderResult(*match, result);
  json answer = {{"accepted", true}, {"match", matchId}};
  if (verdict) answer["version"] = versionStateName(verdict->state);
  return answer;
}

// Two results get the same hash only if every field listed here agrees for each slot in the same
// order. lastError is not part of it, so different error texts do not count as a disagreement.
// Changing the spelling makes new hashes differ from the stored ones.
std::string LadderService::outcomeHash(const std::vector<SlotOutcome>& slots) {
  // What the ratings and pages take from a result, in a fixed spelling.
  std::string text;
  for (const SlotOutcome& o : slots) {
    char survived[40];
    // 17 significant digits tell any two different doubles apart, and the longest such text fits
    // the buffer.
    std::snprintf(survived, sizeof survived, "%.17g", o.survived);
    text += std::to_string(o.versionId) + " " + (o.placed ? "1" : "0") + " " +
            std::to_string(o.place) + " " + std::to_string(o.kills) + " " + survived + " " +
            o.outcome + "\n";
  }
  return sha256Hex(text);
}

// Decides what an accepted ladder result leads to. The result of a replay triggers a comparison
// and is not itself drawn for checking, which keeps replays from breeding more replays. Other
// results may get a replay, by the draw or because the match was among the top versions.
void LadderService::afterLadderResult(const StoredMatch& match, const MatchResult& result) {
  if (match.verifies != 0) {
    compareReplays(match.verifies);
    return;
  }
  // A draw from the seed stream, so that a worker cannot tell which of its
  // results will be checked.
  uint64_t state = settings_.seed ^ (static_cast<uint64_t>(match.id) * 0x9e3779b97f4a7c15ull);
  // The state depends on the ladder seed and the match id alone, so the draw for a given match is
  // repeatable. With a share of 0.1, draws below 0.1 are checked.
  bool check = unitFromBits(splitmix64(state)) < settings_.verifyShare;
  if (!check && settings_.verifyTop > 0) {
    auto current = standings();
    // With no more versions than verifyTop everyone would be in the top, and each match would be
    // replayed. A verifyTop of 10 starts to matter at 11 versions.
    if (current && static_cast<int>(current->versions.size()) > settings_.verifyTop) {
      std::set<Id> top;
      for (const RankedRobot& r : current->ranking.order) {
        if (static_cast<int>(top.size()) == settings_.verifyTop) break;
        top.insert(current->versions[r.robot]);
      }
      // All of the match's versions must be in the top, so a leader's match against a lower
      // version is left to the draw.
      check = std::all_of(match.versions.begin(), match.versions.end(),
                          [&](Id v) { return top.count(v) > 0; });
    }
  }
  if (check) {
    event("replay-queued", {{"match", std::to_string(match.id)}, {"avoid", result.worker}});
    // The replay has the same versions in the same order and the same seed, points to the match it
    // checks, and avoids the worker whose result is in question.
    storage_.createMatches({{MatchKind::Ladder, match.versions, match.seed, match.id,
                             std::vector<std::string>{result.worker}}},
                           now());
  }
}

// Called after each replay's result and works from what is stored. One comparable result decides
// nothing, two either agree or bring in a third, and from three on the majority decides.
void LadderService::compareReplays(Id original) {
  auto first = storage_.matchResult(original);
  if (!first) return;
  // Only results of the same build (client and arena) can be compared.
  std::vector<MatchResult> same{*first};
  // A replay from another build is skipped, since a different client or arena may give a different
  // outcome without anyone being at fault.
  for (Id id : storage_.replaysOf(original)) {
    auto r = storage_.matchResult(id);
    if (r && r->build == first->build) same.push_back(*r);
  }
  if (same.size() < 2) return;
  if (same.size() == 2) {
    if (same[0].resultHash == same[1].resultHash) return;  // confirmed
    // They disagree: both are marked, and a third worker decides.
    ++replayMismatches_;
    event("replay-mismatch", {{"match", std::to_string(original)},
                              {"worker", same[0].worker},
                              {"replay-worker", same[1].worker}});
    storage_.markDisputed(same[0].matchId);
    storage_.markDisputed(same[1].matchId);
    auto match = storage_.matchById(original);
    if (!match) return;
    // Tied to the original and not to the first replay, so that replaysOf() finds both replays
    // when the third result arrives. Both workers so far are avoided.
    storage_.createMatches({{MatchKind::Ladder, match->versions, match->seed, original,
                             std::vector<std::string>{same[0].worker, same[1].worker}}},
                           now());
    return;
  }
  // Three or more: the hash most of them share is the match's; a worker
  // whose result differs from it is flagged.
  std::map<std::string, int> votes;
  for (const MatchResult& r : same) ++votes[r.resultHash];
  auto best = std::max_element(votes.begin(), votes.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  // More than half is needed: 2 of 3 passes as 4 > 3, while three different hashes (2 against 3)
  // or 2 of 4 (4 against 4) flag nobody.
  if (best->second * 2 <= static_cast<int>(same.size())) return;  // no majority
  for (const MatchResult& r : same) {
    if (r.resultHash == best->first) continue;
    storage_.markDisputed(r.matchId);
    // A worker already flagged (by another match it forged, decided at the
    // same time) keeps its first reason and counts once.
    if (storage_.workerFlag(r.worker)) continue;
    ++workersFlagged_;
    event("worker-flagged", {{"worker", r.worker}, {"match", std::to_string(original)}});
    storage_.flagWorker(r.worker,
                        "its result of match " + std::to_string(r.matchId) +
                            " disagreed with the replays of match " + std::to_string(original),
                        now());
  }
}

std::vector<ScriptFile> LadderService::filesOf(const std::string& hash) {
  auto v = storage_.versionByHash(hash);
  if (!v) throw ServiceError(404, "no version with hash " + hash);
  return storage_.versionFiles(v->id);
}

// Gives each robot's newest qualified version, ordered by id. A failed or pending upload does not
// displace the version that is playing, and retiring the newest one brings back the qualified
// version before it.
std::vector<VersionRecord> LadderService::activeVersions() {
  std::map<Id, VersionRecord> newest;  // by robot
  for (const VersionRecord& v : storage_.versions()) {
    // A later entry overwrites an earlier one, so this relies on the storage listing a robot's
    // older versions first.
    if (v.state == VersionState::Qualified) newest[v.robotId] = v;
  }
  std::vector<VersionRecord> list;
  for (auto& [robot, v] : newest) list.push_back(v);
  std::sort(list.begin(), list.end(),
            [](const VersionRecord& a, const VersionRecord& b) { return a.id < b.id; });
  return list;
}

// The order matters: expired leases go back first so that the later steps see them as open, new
// results are loaded before matches are chosen, and the counts come last so that they include the
// matches just queued. The return value tells whether topUpMatches() added any.
bool LadderService::tick() {
  bool queued = false;
  try {
    if (int moved = storage_.requeueExpired(now(), settings_.maxAttempts)) {
      event("leases-expired", {{"matches", std::to_string(moved)}});
    }
    loadPlayed();
    // With the refit thread running, the fit is left to it, which loadPlayed() has woken if there
    // were new matches.
    if (!refitThreadRuns_.load()) refit();
    queued = topUpMatches();
    countMatches();
  } catch (const StorageError&) {
    // Marks the public status as out of date and passes the error on, so the caller still learns
    // of the failure.
    noteDatabase();
    throw;
  }
  return queued;
}

void LadderService::markDirty() {
  // The flag is set under the lock that the refit thread waits with; otherwise it could be set
  // between that thread's test and its sleep, and the wake-up would be lost.
  std::lock_guard<std::mutex> lock(wakeMutex_);
  fitDirty_ = true;
  refitWake_.notify_all();
}

void LadderService::loadPlayed() {
  // One loader at a time, and the query outside fitMutex_, which results
  // and matchmaking take.
  std::lock_guard<std::mutex> loading(loadMutex_);
  // Reading playedThrough_ without fitMutex_ works because it is written only in this method,
  // under loadMutex_. If the query throws, nothing has changed and the next call asks for the same
  // matches again.
  std::vector<PlayedMatch> fresh = storage_.playedMatches(playedThrough_);
  if (fresh.empty()) return;
  std::unique_lock<std::mutex> lock(fitMutex_);
  playedThrough_ = fresh.back().sequence;
  for (const PlayedMatch& m : fresh) {
    // Each version gets one match and each pair in it one meeting, so a melee of 4 adds 4 matches
    // and 6 meetings. This has to happen before the records are moved out of `fresh` below.
    for (size_t a = 0; a < m.slots.size(); ++a) {
      playedOf_[m.slots[a].versionId] += 1;
      for (size_t b = a + 1; b < m.slots.size(); ++b) {
        playedPairs_[pairKey(m.slots[a].versionId, m.slots[b].versionId)] += 1;
      }
    }
  }
  played_.insert(played_.end(), std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
  // Released before markDirty() takes wakeMutex_, so the two locks are not held together here.
  lock.unlock();
  markDirty();
}

// Calling it again while the thread runs does nothing. The flag is set before the thread starts,
// so a tick from then on leaves refits to it.
void LadderService::startRefits() {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  if (refitThreadRuns_.load()) return;
  refitsStopping_ = false;
  refitThreadRuns_ = true;
  refitThread_ = std::thread([this] { refitLoop(); });
}

void LadderService::stopRefits() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (!refitThreadRuns_.load()) return;
    refitsStopping_ = true;
  }
  refitWake_.notify_all();
  // A refit under way finishes first: it is bounded, and stopping it half
  // way would leave its history points half written.
  if (refitThread_.joinable()) refitThread_.join();
  refitThreadRuns_ = false;
}

void LadderService::refitLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      // Results of other servers on the same database come in through the
      // tick's loadPlayed, which wakes this thread too.
      refitWake_.wait(lock, [&] { return refitsStopping_ || fitDirty_; });
      // Stopping wins over a pending refit, so work marked dirty at that moment is not done.
      if (refitsStopping_) return;
    }
    const auto began = std::chrono::steady_clock::now();
    try {
      refit();
      // No more than one refit in kRefitSpacing however fast results
      // come: each adds history points.
      std::unique_lock<std::mutex> lock(wakeMutex_);
      // Counted from the start of the refit: one that took 30 ms is followed by a wait of 70 ms,
      // one that took 150 ms by none. The predicate tests only for stopping, so results arriving
      // meanwhile set fitDirty_ and are picked up by the wait at the top of the loop.
      refitWake_.wait_until(lock, began + kRefitSpacing, [&] { return refitsStopping_; });
    } catch (const std::exception& failure) {
      event("refit-failed", {{"error", failure.what()}});
      std::unique_lock<std::mutex> lock(wakeMutex_);
      // The dirty flag is still set, or was set again by refit(), so the next pass tries again
      // without new results. The pause keeps a database that is down from being asked in a tight
      // loop.
      refitWake_.wait_for(lock, std::chrono::seconds(1), [&] { return refitsStopping_; });
    }
  }
}

// Loads new matches, fits a snapshot of them, stores history points, and publishes the standings
// and the leaderboard. It may be called from the refit thread, a tick or a first page view.
// refitMutex_ lets one run at a time, and a caller that waited usually finds nothing left to do
// and returns at the dirty test.
void LadderService::refit() {
  std::lock_guard<std::mutex> refitting(refitMutex_);
  loadPlayed();
  std::vector<PlayedMatch> played;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    // Without standings the fit runs even if nothing is dirty, so that a ladder with no matches
    // still gets a board. standings() takes viewMutex_ inside wakeMutex_, so code holding
    // viewMutex_ must not call markDirty().
    if (!fitDirty_ && standings()) return;
    // Cleared before the snapshot is taken. A match arriving in between sets it again and costs
    // one extra refit; clearing it afterwards could lose that match until the next change.
    fitDirty_ = false;
  }
  {
    // A snapshot: results that arrive while this fit runs wait for the next.
    std::lock_guard<std::mutex> lock(fitMutex_);
    played = played_;
  }
  try {
    std::vector<Id> active;
    for (const VersionRecord& v : activeVersions()) active.push_back(v.id);
    std::shared_ptr<const Standings> previous = standings();
    auto next = fitStandings(active, played, settings_.ranking, previous.get());
    // A history point for each version whose matches changed.
    std::vector<RatingPoint> points;
    const TimeMs t = now();
    for (const RankedRobot& row : next->ranking.order) {
      const Id version = next->versions[row.robot];
      const int matches = next->summary[row.robot].matches;
      auto last = historyMatches_.find(version);
      if (last != historyMatches_.end() && last->second == matches) continue;
      // The first time this process meets a version, the stored history tells how many matches its
      // last point covered. A restart with nothing new played therefore adds no duplicate point.
      if (last == historyMatches_.end()) {
        auto history = storage_.ratingHistory(version);
        if (!history.empty() && history.back().matches == matches) {
          historyMatches_[version] = matches;
          continue;
        }
      }
      historyMatches_[version] = matches;
      points.push_back({version, t, row.rating, row.low, row.high, matches});
    }
    if (!points.empty()) storage_.appendRatings(points);
    {
      // The block ends before rebuildLeaderboard(), which takes viewMutex_ itself; the mutex is
      // not recursive.
      std::lock_guard<std::mutex> view(viewMutex_);
      standings_ = next;
    }
    rebuildLeaderboard();
  } catch (...) {
    markDirty();  // tried again at the next refit
    throw;
  }
}

std::shared_ptr<const Standings> LadderService::standings() {
  std::lock_guard<std::mutex> lock(viewMutex_);
  return standings_;
}

// Counts the open ladder matches, drops stale ones, and fills the queue up to
// settings_.openMatches with pairs or melee groups. The lock is held throughout, as two callers
// counting the same room would both fill it. Returns whether any match was created.
bool LadderService::topUpMatches() {
  std::lock_guard<std::mutex> lock(matchmakingMutex_);
  std::vector<StoredMatch> open = storage_.openMatches();
  // The active versions from the storage, not from the last fit: a version
  // qualified since plays at once (unrated: at the mean, uncertain).
  std::vector<Id> activeIds;
  for (const VersionRecord& v : activeVersions()) activeIds.push_back(v.id);
  std::set<Id> active(activeIds.begin(), activeIds.end());
  int openLadder = 0;
  std::map<Id, int> openCount;
  PairCounts openPairs;
  for (const StoredMatch& m : open) {
    // Replays wait for another worker than the one they check, which a
    // ladder of one machine may never have; they take no place of the
    // matches that teach the ratings.
    if (m.kind != MatchKind::Ladder || m.verifies != 0) continue;
    bool stale =
        std::any_of(m.versions.begin(), m.versions.end(), [&](Id v) { return !active.count(v); });
    if (stale) {
      // A version replaced or retired since: not worth playing.
      if (m.state == MatchState::Queued) storage_.failMatch(m.id, now());
      continue;
    }
    openLadder += 1;
    for (Id v : m.versions) openCount[v] += 1;
    addMeetings(openPairs, m.versions);
  }
  // With fewer than two active versions there is nobody to play against.
  if (openLadder >= settings_.openMatches || activeIds.size() < 2) return false;
  // Ratings from the last published fit, which may be a little behind the
  // counts; the counts are exact (played and open).
  std::map<Id, std::pair<double, double>> rated;
  if (std::shared_ptr<const Standings> s = standings()) {
    for (const RankedRobot& row : s->ranking.order) {
      // Half the width of the interval: low 1400 and high 1600 give 100.
      rated[s->versions[row.robot]] = {row.rating, (row.high - row.low) / 2};
    }
  }
  PairCounts counts;
  // Starts from the open matches, so matches that are queued but not yet played use up the hourly
  // cap as well.
  std::map<Id, int> lastHour = openCount;
  std::vector<Candidate> candidates;
  {
    std::lock_guard<std::mutex> played(fitMutex_);
    counts = playedPairs_;
    for (Id v : activeIds) {
      Candidate c;
      c.version = v;
      auto count = playedOf_.find(v);
      // Open matches count like played ones, so a version with a full queue does not look short of
      // matches.
      c.matches = (count == playedOf_.end() ? 0 : count->second) + openCount[v];
      auto r = rated.find(v);
      // A version without a rating keeps the defaults of Candidate.
      if (r != rated.end()) std::tie(c.rating, c.halfWidth) = r->second;
      candidates.push_back(c);
    }
    if (settings_.versionHourlyCap > 0) {
      const TimeMs since = now() - 3600 * 1000;
      // Walks back from the newest match and stops at the first one that finished more than an
      // hour ago, which avoids going through the whole history.
      for (auto m = played_.rbegin(); m != played_.rend() && m->finished >= since; ++m) {
        for (const SlotOutcome& slot : m->slots) lastHour[slot.versionId] += 1;
      }
    }
  }
  // Open meetings are added to the played ones, so that a pair already queued is not chosen again
  // as if it had never met.
  for (const auto& [pair, n] : openPairs) counts[pair] += n;
  const bool melee = settings_.meleeSize > 2;
  if (settings_.versionHourlyCap > 0) {
    candidates = melee
                     ? withinHourlyCapOfGroups(std::move(candidates), lastHour,
                                               settings_.versionHourlyCap, settings_.meleeSize)
                     : withinHourlyCap(std::move(candidates), lastHour, settings_.versionHourlyCap);
  }
  if (melee) {
    const int room = settings_.openMatches - openLadder;
    // The group size is limited by the candidates left after the cap, because the number of groups
    // must be worked out for the size that can really be formed.
    const auto groups =
        chooseGroups(candidates, std::move(counts), settings_.meleeSize,
                     groupsFor(room, std::min<int>(settings_.meleeSize, candidates.size())));
    // Reserves one position per group in a single call and returns the first, so group k uses
    // first + k. Without groups the counter is not touched.
    const uint64_t first = groups.empty() ? 0 : storage_.nextCounter("seed", groups.size());
    std::vector<Storage::NewMatch> fresh;
    for (size_t k = 0; k < groups.size(); ++k) {
      // Every rotation on one seed, so that nobody keeps the better spawn.
      const uint64_t seed = deriveSeed(settings_.seed, first + k);
      for (std::vector<Id>& order : slotRotations(groups[k])) {
        fresh.push_back({MatchKind::Ladder, std::move(order), seed});
      }
    }
    if (!fresh.empty()) storage_.createMatches(fresh, now());
    return !fresh.empty();
  }
  // Each pairing gives two matches, so the room is halved and rounded up. With 10 wanted and 7
  // open, (3 + 1) / 2 = 2 pairings make 4 matches, one more than the target.
  const int wanted = (settings_.openMatches - openLadder + 1) / 2;
  std::vector<Storage::NewMatch> fresh;
  const auto pairings = choosePairings(candidates, std::move(counts), wanted);
  // The seed stream's positions for all of them at once.
  const uint64_t first = pairings.empty() ? 0 : storage_.nextCounter("seed", pairings.size());
  for (size_t k = 0; k < pairings.size(); ++k) {
    const auto& [a, b] = pairings[k];
    // Both slot orders on one seed, so neither keeps the better spawn.
    const uint64_t seed = deriveSeed(settings_.seed, first + k);
    fresh.push_back({MatchKind::Ladder, {a, b}, seed});
    fresh.push_back({MatchKind::Ladder, {b, a}, seed});
  }
  if (!fresh.empty()) storage_.createMatches(fresh, now());
  return !fresh.empty();
}

// Turns the last published standings into the leaderboard's JSON and the full list of
// not-significant pairs. All of it is built outside viewMutex_, since the pair loop grows with the
// square of the number of versions, and the two results are then published together so that a
// reader cannot see one without the other.
void LadderService::rebuildLeaderboard() {
  std::shared_ptr<const Standings> s = standings();
  if (!s) return;
  std::map<Id, VersionRecord> versions;
  std::map<Id, RobotRecord> robots;
  std::map<Id, std::string> players;
  for (const VersionRecord& v : storage_.versions()) versions[v.id] = v;
  for (const RobotRecord& r : storage_.robots()) robots[r.id] = r;
  for (const PlayerRecord& p : storage_.players()) players[p.id] = p.name;
  // Takes an index into the standings, not a rank: the index gives the version, the version its
  // robot.
  auto nameOf = [&](int index) { return robots[versions[s->versions[index]].robotId].name; };
  const std::vector<RankedRobot>& order = s->ranking.order;

  json rows = json::array();
  for (size_t at = 0; at < order.size(); ++at) {
    const RankedRobot& row = order[at];
    const Id id = s->versions[row.robot];
    const VersionRecord& v = versions[id];
    const RobotRecord& r = robots[v.robotId];
    const RobotSummary& sum = s->summary[row.robot];
    json outcomes = json::object();
    for (const auto& [kind, count] : sum.outcomes) outcomes[kind] = count;
    // The nearest in rank first (those are the differences in question),
    // at most kNamesInRow of them, listed in rank order.
    const std::vector<bool>& significant = s->ranking.significant[row.robot];
    int notSignificantCount = 0;
    for (const RankedRobot& other : order) {
      if (other.robot != row.robot && !significant[other.robot]) ++notSignificantCount;
    }
    std::vector<size_t> nearest;
    // Steps outwards from the row by distance d, taking the better neighbour before the worse. For
    // position 2 of 5 with nothing significant, it collects 1, 3, 0 and 4, which the sort turns
    // into 0, 1, 3, 4. The test at >= d keeps the unsigned subtraction from wrapping, and the
    // limit is tested again because the first push may have reached it.
    for (size_t d = 1; d < order.size() && nearest.size() < kNamesInRow; ++d) {
      if (at >= d && !significant[order[at - d].robot]) nearest.push_back(at - d);
      if (nearest.size() < kNamesInRow && at + d < order.size() &&
          !significant[order[at + d].robot]) {
        nearest.push_back(at + d);
      }
    }
    std::sort(nearest.begin(), nearest.end());
    json notSignificant = json::array();
    for (size_t k : nearest) notSignificant.push_back(nameOf(order[k].robot));
    rows.push_back({{"rank", row.rank},
                    {"robot", r.name},
                    {"player", players[r.playerId]},
                    {"version", v.number},
                    {"versionId", id},
                    {"hash", v.hash},
                    {"rating", row.rating},
                    {"low", row.low},
                    {"high", row.high},
                    {"ratingShown", tenth(row.rating)},
                    {"matches", sum.matches},
                    {"wins", sum.wins},
                    {"draws", sum.draws},
                    {"winRate", sum.matches ? double(sum.wins) / sum.matches : 0.0},
                    {"crashes", sum.crashes},
                    {"thinkingLimitStops", sum.thinkingLimitStops},
                    {"overMemory", sum.outcome("over-memory")},
                    {"scriptErrors", sum.outcome("script-error")},
                    {"outcomes", outcomes},
                    {"notSignificant", notSignificant},
                    {"notSignificantCount", notSignificantCount}});
  }
  // Names are stored once per version and the pairs hold indices, which keeps the list small when
  // there are very many pairs. Walking the ranking order with b after a puts the better robot
  // first and lists each pair once.
  auto list = std::make_shared<PairList>();
  for (int k = 0; k < static_cast<int>(s->versions.size()); ++k) list->names.push_back(nameOf(k));
  for (size_t a = 0; a < order.size(); ++a) {
    const std::vector<bool>& significant = s->ranking.significant[order[a].robot];
    for (size_t b = a + 1; b < order.size(); ++b) {
      if (!significant[order[b].robot]) list->pairs.emplace_back(order[a].robot, order[b].robot);
    }
  }
  json pairs = json::array();
  for (size_t k = 0; k < list->pairs.size() && k < kPairsInBoard; ++k) {
    pairs.push_back({list->names[list->pairs[k].first], list->names[list->pairs[k].second]});
  }
  auto board = std::make_shared<json>(json{{"robots", rows},
                                           {"notSignificantPairs", pairs},
                                           {"notSignificantPairCount", list->pairs.size()},
                                           {"fit",
                                            {{"matchesUsed", s->matchesUsed},
                                             {"lastMatch", s->lastMatchId},
                                             {"bootstrapSamples", s->settings.bootstrapSamples},
                                             {"seed", s->settings.seed},
                                             {"level", s->settings.level}}}});
  std::lock_guard<std::mutex> lock(viewMutex_);
  leaderboard_ = board;
  notSignificant_ = list;
}

// Works on a pointer copied under the lock, so a refit that publishes a new list meanwhile does
// not disturb this page. An offset past the end gives no pairs and no "next".
json LadderService::notSignificantPairs(size_t offset, size_t limit) {
  sharedLeaderboard();  // made at the first view
  std::shared_ptr<const PairList> list;
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    list = notSignificant_;
  }
  json pairs = json::array();
  const size_t count = list ? list->pairs.size() : 0;
  for (size_t k = offset; k < count && k - offset < limit; ++k) {
    pairs.push_back({list->names[list->pairs[k].first], list->names[list->pairs[k].second]});
  }
  json page = {{"pairs", pairs}, {"offset", offset}, {"count", count}};
  // With 250 pairs, offset 100 and limit 100, next is 200; the page at 200 has 50 pairs and no
  // next.
  if (offset + pairs.size() < count) page["next"] = offset + pairs.size();
  return page;
}

json LadderService::leaderboard() {
  return *sharedLeaderboard();
}

std::shared_ptr<const json> LadderService::sharedLeaderboard() {
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    if (leaderboard_) return leaderboard_;
  }
  // Nothing is published yet, so the first viewer pays for the fit. The lock is released before
  // this, since refit() takes viewMutex_ several times.
  refit();
  std::lock_guard<std::mutex> lock(viewMutex_);
  // If there is still no board, an empty object stands in, so callers can dereference the pointer
  // without a test. The next rebuild replaces it.
  if (!leaderboard_) leaderboard_ = std::make_shared<json>(json::object());
  return leaderboard_;
}

// Collects the robot's page from the storage and the last published standings. "Active" means that
// the version is in that fit, so a version qualified since then appears as active only after the
// next refit.
json LadderService::robotView(const std::string& name) {
  auto robot = storage_.robotByName(name);
  if (!robot) throw ServiceError(404, "no robot " + name);
  auto player = storage_.playerById(robot->playerId);
  std::shared_ptr<const Standings> s = standings();
  json versions = json::array();
  json history = json::array();
  Id activeId = 0;
  int activeIndex = -1;
  for (const VersionRecord& v : storage_.versionsOfRobot(robot->id)) {
    json j = versionJson(v);
    if (s) {
      for (size_t k = 0; k < s->versions.size(); ++k) {
        if (s->versions[k] == v.id) {
          activeId = v.id;
          activeIndex = static_cast<int>(k);
        }
      }
    }
    j["active"] = false;
    versions.push_back(j);
    for (const RatingPoint& p : storage_.ratingHistory(v.id)) {
      history.push_back({{"version", v.number},
                         {"at", p.at},
                         {"rating", p.rating},
                         {"low", p.low},
                         {"high", p.high},
                         {"matches", p.matches}});
    }
  }
  // Set in a second pass, because the active version is known only after all of them have been
  // looked at. An activeId of 0 means none.
  for (json& v : versions) v["active"] = v["id"].get<Id>() == activeId;
  json headToHead = json::array();
  json rating = nullptr;
  if (s && activeIndex >= 0) {
    for (const RankedRobot& row : s->ranking.order) {
      if (row.robot == activeIndex) {
        rating = {{"rank", row.rank}, {"rating", row.rating}, {"low", row.low}, {"high", row.high}};
      }
    }
    for (size_t j = 0; j < s->versions.size(); ++j) {
      if (static_cast<int>(j) == activeIndex) continue;
      const int wins = s->matrix.wins[activeIndex][j];
      // wins[a][b] counts a's wins over b, so the losses are read from the mirrored cell.
      const int losses = s->matrix.wins[j][activeIndex];
      const int draws = s->matrix.draws[activeIndex][j];
      // Opponents never met are left out, which also avoids a share over zero matches.
      if (wins + losses + draws == 0) continue;
      headToHead.push_back({{"opponent", robotNameOf(s->versions[j])},
                            {"wins", wins},
                            {"draws", draws},
                            {"losses", losses},
                            {"share", s->matrix.share(activeIndex, static_cast<int>(j))}});
    }
  }
  json recent = json::array();
  std::set<Id> seen;
  for (const VersionRecord& v : storage_.versionsOfRobot(robot->id)) {
    // Asks for the full number from each version, since the newest matches may all belong to one
    // of them; the lists are then merged, sorted by id from newest to oldest, and cut. `seen`
    // drops a match that two versions both list.
    for (const StoredMatch& m : storage_.recentMatches(v.id, settings_.recentMatches)) {
      if (seen.insert(m.id).second) recent.push_back(matchView(m.id));
    }
  }
  std::sort(recent.begin(), recent.end(),
            [](const json& a, const json& b) { return a["id"].get<Id>() > b["id"].get<Id>(); });
  if (recent.size() > static_cast<size_t>(settings_.recentMatches)) {
    recent.erase(recent.begin() + settings_.recentMatches, recent.end());
  }
  return {{"robot", robot->name},   {"player", player ? player->name : std::string()},
          {"rating", rating},       {"versions", versions},
          {"history", history},     {"headToHead", headToHead},
          {"recentMatches", recent}};
}

// The outcome fields are added to a slot only when there is a result. The pages depend on their
// absence to tell an unplayed match from a slot that never entered.
json LadderService::matchView(Id id) {
  auto match = storage_.matchById(id);
  if (!match) throw ServiceError(404, "no match " + std::to_string(id));
  json slots = json::array();
  auto result = storage_.matchResult(id);
  for (size_t k = 0; k < match->versions.size(); ++k) {
    const Id v = match->versions[k];
    auto version = storage_.versionById(v);
    json slot = {{"slot", k + 1},
                 {"robot", robotNameOf(v)},
                 {"version", version ? version->number : 0},
                 {"versionId", v}};
    if (result && k < result->slots.size()) {
      const SlotOutcome& o = result->slots[k];
      slot["placed"] = o.placed;
      slot["place"] = o.place;
      slot["kills"] = o.kills;
      slot["survived"] = o.survived;
      slot["outcome"] = o.outcome;
      slot["lastError"] = o.lastError;
    }
    slots.push_back(slot);
  }
  json j = {{"id", match->id},
            {"kind", matchKindName(match->kind)},
            {"seed", match->seed},
            {"state", matchStateName(match->state)},
            {"attempts", match->attempts},
            {"created", match->created},
            {"finished", match->finished},
            {"slots", slots}};
  if (match->kind == MatchKind::Qualification) j["opponent"] = settings_.sampleName;
  // A ladder match of more than two versions is a melee (the qualification
  // is a pair against the sample).
  j["format"] = match->versions.size() > 2 ? "melee" : "pair";
  if (result) {
    // Parsing without exceptions: stored text that is not valid JSON leaves out the standings and
    // clients, and the rest of the view is still served.
    json results = json::parse(result->resultsJson, nullptr, false);
    if (!results.is_discarded()) {
      j["standings"] = results.value("standings", json::array());
      j["clients"] = results.value("clients", json::array());
    }
    j["worker"] = result->worker;
  }
  if (match->state == MatchState::Done) {
    j["recording"] = "/api/matches/" + std::to_string(id) + "/recording";
    j["replay"] = "/viewer/?replay=/api/matches/" + std::to_string(id) + "/recording";
  }
  return j;
}

std::optional<std::string> LadderService::recording(Id id) {
  return storage_.recording(id);
}

// Answers from played_ in memory without asking the database, so it shows the matches that
// loadPlayed() has taken in so far.
json LadderService::matchesList(int64_t after, int limit) {
  json list = json::array();
  std::lock_guard<std::mutex> lock(fitMutex_);
  for (const PlayedMatch& m : played_) {
    if (m.matchId <= after) continue;
    json slots = json::array();
    for (const SlotOutcome& o : m.slots) {
      slots.push_back({{"versionId", o.versionId},
                       {"placed", o.placed},
                       {"place", o.place},
                       {"outcome", o.outcome}});
    }
    list.push_back({{"id", m.matchId}, {"slots", slots}});
    if (static_cast<int>(list.size()) >= limit) break;
  }
  return {{"matches", list}};
}

json LadderService::status() {
  return *sharedStatus();
}

// The counts are those of the last tick. Before the first one they are fetched here, outside the
// lock because countMatches() takes it.
std::shared_ptr<const json> LadderService::sharedStatus() {
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    if (status_) return status_;
  }
  countMatches();
  std::lock_guard<std::mutex> lock(viewMutex_);
  return status_;
}

std::string LadderService::metrics() {
  std::shared_ptr<const json> counts = sharedStatus();
  std::string text =
      "# HELP ladder_matches Matches by state, as of the last tick.\n"
      "# TYPE ladder_matches gauge\n";
  for (const char* state : {"queued", "leased", "done", "failed"}) {
    // A state missing from the status reads as 0, which happens when the database was unreachable
    // before any count succeeded.
    text += std::string("ladder_matches{state=\"") + state + "\"} " +
            std::to_string(counts->value(state, int64_t{0})) + "\n";
  }
  text +=
      "# HELP ladder_database_up Whether the last tick reached the database.\n"
      "# TYPE ladder_database_up gauge\n"
      "ladder_database_up " +
      std::string(counts->value("database", std::string()) == "ok" ? "1" : "0") + "\n";
  // Writes the HELP and TYPE lines ahead of the value, as the Prometheus text format expects.
  auto counter = [&](const char* name, const char* help, int64_t value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name +
            " " + std::to_string(value) + "\n";
  };
  counter("ladder_leases_total", "Leases this server handed out.", leasesGiven_.load());
  counter("ladder_results_accepted_total",
          "Results this server accepted; its rate is the matches played a second.",
          resultsAccepted_.load());
  counter("ladder_verification_mismatches_total",
          "Replays this server saw disagree with the result they checked.",
          replayMismatches_.load());
  counter("ladder_workers_flagged_total", "Workers this server flagged for a disagreeing result.",
          workersFlagged_.load());
  return text;
}

void LadderService::countMatches() {
  // The queries run before the lock is taken, so a slow database does not hold up readers of the
  // views. The new object replaces the old one whole, which also removes the "unreachable" mark
  // once a tick succeeds again.
  auto counts = std::make_shared<json>(json{{"queued", storage_.countMatches(MatchState::Queued)},
                                            {"leased", storage_.countMatches(MatchState::Leased)},
                                            {"done", storage_.countMatches(MatchState::Done)},
                                            {"failed", storage_.countMatches(MatchState::Failed)},
                                            {"schema", storage_.schemaVersion()},
                                            {"database", "ok"}});
  std::lock_guard<std::mutex> lock(viewMutex_);
  status_ = counts;
}

void LadderService::noteDatabase() {
  // The last counts stay, marked as old: the pages still show them. The
  // database's own message (its address among others) goes to the
  // server's log, not to the public status.
  std::lock_guard<std::mutex> lock(viewMutex_);
  // Changes a copy, because readers may still hold the published object.
  auto marked = std::make_shared<json>(status_ ? *status_ : json::object());
  (*marked)["database"] = "unreachable";
  (*marked)["error"] = "the server could not reach its database at its last tick";
  status_ = marked;
}

}  // namespace ladder

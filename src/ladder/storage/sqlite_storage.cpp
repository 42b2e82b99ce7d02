// The storage operations as SQL on SQLite, each under the store's lock and,
// when it writes more than one row, in one transaction.
#include "ladder/storage/sqlite_storage.h"

#include <cstring>

#include "ladder/storage/migrations.h"
#include "ladder/storage/stored_columns.h"

namespace ladder {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Seeds are unsigned 64-bit; the column is a signed 64-bit integer holding
// the same bits.
int64_t seedColumn(uint64_t seed) {
  // memcpy moves the eight bytes unchanged, so no seed is out of range: 18446744073709551615 is
  // stored as -1, and seedOf turns -1 back into 18446744073709551615.
  int64_t value;
  std::memcpy(&value, &seed, sizeof value);
  return value;
}

uint64_t seedOf(int64_t column) {
  uint64_t value;
  std::memcpy(&value, &column, sizeof value);
  return value;
}

// Reads the current row by position, so each query that uses it must select id, name, created_ms
// in that order and have stepped onto a row.
PlayerRecord playerRow(const SqliteStatement& s) {
  return PlayerRecord{s.integer(0), s.text(1), s.integer(2)};
}

RobotRecord robotRow(const SqliteStatement& s) {
  return RobotRecord{s.integer(0), s.integer(1), s.text(2), s.integer(3)};
}

// The order of these columns is the order versionRow reads them in; change both together. The
// trailing space lets callers append WHERE or ORDER BY directly.
constexpr const char* kVersionColumns =
    "SELECT id, robot_id, number, hash, bytes, state, failure_outcome, failure_line, created_ms "
    "FROM versions ";

VersionRecord versionRow(const SqliteStatement& s) {
  VersionRecord v;
  v.id = s.integer(0);
  v.robotId = s.integer(1);
  v.number = static_cast<int>(s.integer(2));
  v.hash = s.text(3);
  v.bytes = s.integer(4);
  // A state name that versionStateNamed doesn't recognise is read as Failed.
  v.state = versionStateNamed(s.text(5)).value_or(VersionState::Failed);
  v.failureOutcome = s.text(6);
  v.failureLine = s.text(7);
  v.created = s.integer(8);
  return v;
}

// Paired by position with ratingRow, as kVersionColumns is with versionRow. latestRatings spells
// out the same order itself because its columns need a table prefix.
constexpr const char* kRatingColumns =
    "SELECT version_id, at_ms, rating, low, high, matches FROM ratings ";

RatingPoint ratingRow(const SqliteStatement& s) {
  return RatingPoint{s.integer(0), s.integer(1), s.real(2),
                     s.real(3),    s.real(4),    static_cast<int>(s.integer(5))};
}

// Takes no lock, so the caller must hold the store's mutex. Sorting by slot makes index k of the
// returned vector the k-th slot, the order in which createMatches wrote the versions.
std::vector<SlotOutcome> slotsOf(SqliteDatabase& db, Id matchId) {
  SqliteStatement s(db.handle(),
                    "SELECT version_id, placed, place, kills, survived, outcome, last_error "
                    "FROM match_slots WHERE match_id = ?1 ORDER BY slot");
  s.bind(1, matchId);
  std::vector<SlotOutcome> slots;
  while (s.step()) {
    SlotOutcome o;
    o.versionId = s.integer(0);
    o.placed = s.integer(1) != 0;
    o.place = static_cast<int>(s.integer(2));
    o.kills = static_cast<int>(s.integer(3));
    o.survived = s.real(4);
    o.outcome = s.text(5);
    o.lastError = s.text(6);
    slots.push_back(std::move(o));
  }
  return slots;
}

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path) : db_(path) {
  // SQLite can't switch the journal mode inside a transaction, so this runs before migrate() opens
  // its first one.
  db_.exec("PRAGMA journal_mode = WAL");
  // NORMAL: in WAL mode a commit is in the log file when it returns, so
  // an accepted result outlives a crash or kill of the process; the log is
  // synced at checkpoints, so a power loss may take the last commits back
  // whole (never half), and their matches are leased and played again. FULL
  // (a sync at every commit) costs half the results a second.
  db_.exec("PRAGMA synchronous = NORMAL");
  db_.exec("PRAGMA foreign_keys = ON");
  migrate();
}

void SqliteStorage::migrate() {
  Lock lock(mutex_);
  db_.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (number INTEGER PRIMARY KEY, "
      "name TEXT NOT NULL, applied_ms INTEGER NOT NULL)");
  // Each migration gets its own transaction. If one fails, those before it stay applied, and the
  // next open skips them and resumes at the one that failed.
  for (const Migration& migration : sqliteMigrations()) {
    // The write lock is taken before looking for the migration's row. A second process opening the
    // same file waits here, then finds the row and skips the work instead of applying it twice.
    SqliteTransaction transaction(db_);
    SqliteStatement seen(db_.handle(), "SELECT 1 FROM schema_migrations WHERE number = ?1");
    // The cast chooses the int64_t overload of bind. A plain int converts equally well to int64_t
    // and double, so the call would be ambiguous and not compile.
    seen.bind(1, static_cast<int64_t>(migration.number));
    // Leaving the loop body this way rolls back a transaction that has written nothing.
    if (seen.step()) continue;
    // The schema change and the row that records it commit together, so a migration can't be half
    // applied or applied without a record. Its SQL must not contain a BEGIN of its own, because
    // SQLite doesn't nest transactions.
    db_.exec(migration.sql);
    // strftime('%s') gives whole seconds, and the product is milliseconds: 1700000000 is stored as
    // 1700000000000.
    SqliteStatement record(db_.handle(),
                           "INSERT INTO schema_migrations (number, name, applied_ms) "
                           "VALUES (?1, ?2, CAST(strftime('%s', 'now') AS INTEGER) * 1000)");
    record.bind(1, static_cast<int64_t>(migration.number)).bind(2, migration.name).run();
    transaction.commit();
  }
}

int SqliteStorage::schemaVersion() {
  Lock lock(mutex_);
  // MAX over an empty table is NULL, which COALESCE turns into 0, the answer when no migration has
  // been applied. An aggregate without GROUP BY yields exactly one row, so the result of step()
  // needs no check.
  SqliteStatement s(db_.handle(), "SELECT COALESCE(MAX(number), 0) FROM schema_migrations");
  s.step();
  return static_cast<int>(s.integer(0));
}

std::optional<PlayerRecord> SqliteStorage::addPlayer(const std::string& name,
                                                     const std::string& tokenHash, TimeMs now) {
  // A transaction belongs to the connection, which all threads share, so the lock must cover it
  // from BEGIN to the end. Being declared first, the lock is released last, after the
  // transaction's destructor has rolled back on an early return or a throw.
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  {
    // With the write lock already held, no other connection can take the name between this check
    // and the insert. The inner block finalizes the SELECT before the writes begin.
    SqliteStatement taken(db_.handle(), "SELECT 1 FROM players WHERE name = ?1");
    taken.bind(1, name);
    if (taken.step()) return std::nullopt;
  }
  SqliteStatement insert(db_.handle(), "INSERT INTO players (name, created_ms) VALUES (?1, ?2)");
  insert.bind(1, name).bind(2, now).run();
  // The last insert id is that of the connection's latest insert, so it is read before the token's
  // insert can replace it.
  const Id id = db_.lastInsertId();
  SqliteStatement token(db_.handle(),
                        "INSERT INTO tokens (hash, kind, player_id, created_ms) "
                        "VALUES (?1, 'player', ?2, ?3)");
  token.bind(1, tokenHash).bind(2, id).bind(3, now).run();
  transaction.commit();
  return PlayerRecord{id, name, now};
}

bool SqliteStorage::addWorkerToken(const std::string& label, const std::string& tokenHash,
                                   TimeMs now) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  {
    // The check ignores the kind, so a hash already used by a player's token is refused too. The
    // label is not checked here.
    SqliteStatement taken(db_.handle(), "SELECT 1 FROM tokens WHERE hash = ?1");
    taken.bind(1, tokenHash);
    if (taken.step()) return false;
  }
  SqliteStatement token(db_.handle(),
                        "INSERT INTO tokens (hash, kind, label, created_ms) "
                        "VALUES (?1, 'worker', ?2, ?3)");
  token.bind(1, tokenHash).bind(2, label).bind(3, now).run();
  transaction.commit();
  return true;
}

std::optional<TokenRecord> SqliteStorage::tokenByHash(const std::string& hash) {
  Lock lock(mutex_);
  // addWorkerToken sets no player_id, so COALESCE gives a worker's token the player id 0.
  SqliteStatement s(db_.handle(),
                    "SELECT hash, kind, COALESCE(player_id, 0), label, created_ms "
                    "FROM tokens WHERE hash = ?1");
  s.bind(1, hash);
  if (!s.step()) return std::nullopt;
  TokenRecord t;
  t.hash = s.text(0);
  t.kind = s.text(1) == "worker" ? TokenKind::Worker : TokenKind::Player;
  t.playerId = s.integer(2);
  t.label = s.text(3);
  t.created = s.integer(4);
  return t;
}

std::optional<PlayerRecord> SqliteStorage::playerById(Id id) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT id, name, created_ms FROM players WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return playerRow(s);
}

std::optional<PlayerRecord> SqliteStorage::playerByName(const std::string& name) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT id, name, created_ms FROM players WHERE name = ?1");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return playerRow(s);
}

std::vector<PlayerRecord> SqliteStorage::players() {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT id, name, created_ms FROM players ORDER BY id");
  std::vector<PlayerRecord> list;
  while (s.step()) list.push_back(playerRow(s));
  return list;
}

std::optional<RobotRecord> SqliteStorage::addRobot(Id playerId, const std::string& name,
                                                   TimeMs now) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  {
    SqliteStatement taken(db_.handle(), "SELECT 1 FROM robots WHERE name = ?1");
    taken.bind(1, name);
    if (taken.step()) return std::nullopt;
  }
  SqliteStatement insert(db_.handle(),
                         "INSERT INTO robots (player_id, name, created_ms) VALUES (?1, ?2, ?3)");
  insert.bind(1, playerId).bind(2, name).bind(3, now).run();
  const Id id = db_.lastInsertId();
  transaction.commit();
  return RobotRecord{id, playerId, name, now};
}

std::optional<RobotRecord> SqliteStorage::robotById(Id id) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    "SELECT id, player_id, name, created_ms FROM robots WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return robotRow(s);
}

std::optional<RobotRecord> SqliteStorage::robotByName(const std::string& name) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    "SELECT id, player_id, name, created_ms FROM robots WHERE name = ?1");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return robotRow(s);
}

std::vector<RobotRecord> SqliteStorage::robots() {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT id, player_id, name, created_ms FROM robots ORDER BY id");
  std::vector<RobotRecord> list;
  while (s.step()) list.push_back(robotRow(s));
  return list;
}

Storage::AddedVersion SqliteStorage::addVersion(Id robotId, const std::string& hash,
                                                const std::vector<ScriptFile>& files, TimeMs now) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  {
    // Adding the same hash to the same robot again returns the stored version with false and
    // writes nothing, so a repeated upload is harmless. The same hash under another robot is not
    // found here and gets a version of its own. The joined string is a temporary that lives until
    // the constructor returns, long enough for SQLite to compile it.
    SqliteStatement same(
        db_.handle(), (std::string(kVersionColumns) + "WHERE robot_id = ?1 AND hash = ?2").c_str());
    same.bind(1, robotId).bind(2, hash);
    if (same.step()) return AddedVersion{versionRow(same), false};
  }
  int64_t number = 1;
  {
    // Numbers count per robot: with versions 1 to 3 stored the next is 4, and a robot without
    // versions starts at 1 because COALESCE replaces the NULL. The write lock keeps two uploads
    // from computing the same number.
    SqliteStatement last(db_.handle(),
                         "SELECT COALESCE(MAX(number), 0) + 1 FROM versions WHERE robot_id = ?1");
    last.bind(1, robotId);
    last.step();
    number = last.integer(0);
  }
  int64_t bytes = 0;
  // Only the contents count towards the size, not the file names.
  for (const ScriptFile& file : files) bytes += static_cast<int64_t>(file.content.size());
  SqliteStatement insert(db_.handle(),
                         "INSERT INTO versions (robot_id, number, hash, bytes, state, created_ms) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, robotId)
      .bind(2, number)
      .bind(3, hash)
      .bind(4, bytes)
      .bind(5, std::string(versionStateName(VersionState::Qualifying)))
      .bind(6, now)
      .run();
  VersionRecord v;
  // Must be read before the version_files inserts below, which can change the connection's last
  // insert id.
  v.id = db_.lastInsertId();
  v.robotId = robotId;
  v.number = static_cast<int>(number);
  v.hash = hash;
  v.bytes = bytes;
  v.created = now;
  // The index is stored as the position, and versionFiles sorts by it, so files come back in the
  // order they were given. Contents are bound as blobs, which keeps their bytes exactly as they
  // are.
  for (size_t k = 0; k < files.size(); ++k) {
    SqliteStatement file(db_.handle(),
                         "INSERT INTO version_files (version_id, position, name, content) "
                         "VALUES (?1, ?2, ?3, ?4)");
    file.bind(1, v.id)
        .bind(2, static_cast<int64_t>(k))
        .bind(3, files[k].name)
        .bindBlob(4, files[k].content)
        .run();
  }
  transaction.commit();
  return AddedVersion{v, true};
}

std::optional<VersionRecord> SqliteStorage::versionById(Id id) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), (std::string(kVersionColumns) + "WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return versionRow(s);
}

std::optional<VersionRecord> SqliteStorage::versionByHash(const std::string& hash) {
  // Several robots may hold the same hash, since addVersion looks for duplicates within one robot
  // only. The lowest id is returned, so the answer stays the same when later copies are added.
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    (std::string(kVersionColumns) + "WHERE hash = ?1 ORDER BY id LIMIT 1").c_str());
  s.bind(1, hash);
  if (!s.step()) return std::nullopt;
  return versionRow(s);
}

std::vector<VersionRecord> SqliteStorage::versionsOfRobot(Id robotId) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    (std::string(kVersionColumns) + "WHERE robot_id = ?1 ORDER BY number").c_str());
  s.bind(1, robotId);
  std::vector<VersionRecord> list;
  while (s.step()) list.push_back(versionRow(s));
  return list;
}

std::vector<VersionRecord> SqliteStorage::versions() {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), (std::string(kVersionColumns) + "ORDER BY id").c_str());
  std::vector<VersionRecord> list;
  while (s.step()) list.push_back(versionRow(s));
  return list;
}

std::vector<ScriptFile> SqliteStorage::versionFiles(Id versionId) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    "SELECT name, content FROM version_files WHERE version_id = ?1 "
                    "ORDER BY position");
  s.bind(1, versionId);
  std::vector<ScriptFile> files;
  while (s.step()) files.push_back(ScriptFile{s.text(0), s.text(1)});
  return files;
}

// Takes no lock itself: setVersionState locks first, while recordResult calls it with the lock
// held and inside its own transaction. Locking here would deadlock, as std::mutex is not
// recursive.
bool SqliteStorage::updateVersionState(const VersionVerdict& verdict) {
  SqliteStatement s(db_.handle(),
                    "UPDATE versions SET state = ?2, failure_outcome = ?3, failure_line = ?4 "
                    "WHERE id = ?1");
  s.bind(1, verdict.versionId)
      .bind(2, std::string(versionStateName(verdict.state)))
      .bind(3, verdict.failureOutcome)
      .bind(4, verdict.failureLine)
      .run();
  // SQLite counts a matched row as changed even if its values were already the same, so false
  // means that no version has this id.
  return db_.changes() > 0;
}

bool SqliteStorage::setVersionState(const VersionVerdict& verdict) {
  Lock lock(mutex_);
  return updateVersionState(verdict);
}

std::vector<Id> SqliteStorage::createMatches(const std::vector<NewMatch>& matches, TimeMs now) {
  Lock lock(mutex_);
  // One transaction for the whole batch: either all matches are stored with all their slots, or
  // none. The returned ids follow the order of the input, and an empty input gives an empty list.
  SqliteTransaction transaction(db_);
  std::vector<Id> ids;
  for (const NewMatch& match : matches) {
    SqliteStatement insert(db_.handle(),
                           "INSERT INTO matches (kind, seed, state, created_ms, verifies, "
                           "avoid_workers) VALUES (?1, ?2, 'queued', ?3, ?4, ?5)");
    insert.bind(1, std::string(matchKindName(match.kind)))
        .bind(2, seedColumn(match.seed))
        .bind(3, now)
        .bind(4, match.verifies)
        .bind(5, avoidColumn(match.avoidWorkers))
        .run();
    // Read before the slot inserts, which can change the last insert id.
    const Id id = db_.lastInsertId();
    // The slot number is the version's index in match.versions. loadMatch restores that order, and
    // recordResult compares a result with it index by index.
    for (size_t slot = 0; slot < match.versions.size(); ++slot) {
      SqliteStatement s(db_.handle(),
                        "INSERT INTO match_slots (match_id, slot, version_id) VALUES (?1, ?2, ?3)");
      s.bind(1, id).bind(2, static_cast<int64_t>(slot)).bind(3, match.versions[slot]).run();
    }
    ids.push_back(id);
  }
  transaction.commit();
  return ids;
}

// Takes no lock, so the caller must hold it; leaseNextMatch and recordResult also call it inside
// their transactions and so see their own uncommitted changes.
std::optional<StoredMatch> SqliteStorage::loadMatch(Id id) {
  SqliteStatement s(db_.handle(),
                    "SELECT id, kind, seed, state, lease_key, lease_worker, lease_deadline_ms, "
                    "attempts, created_ms, finished_ms, verifies, avoid_workers FROM matches "
                    "WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  StoredMatch m;
  m.id = s.integer(0);
  m.kind = matchKindNamed(s.text(1));
  m.seed = seedOf(s.integer(2));
  m.state = matchStateNamed(s.text(3));
  m.leaseKey = s.text(4);
  m.leaseWorker = s.text(5);
  m.leaseDeadline = s.integer(6);
  m.attempts = static_cast<int>(s.integer(7));
  m.created = s.integer(8);
  m.finished = s.integer(9);
  m.verifies = s.integer(10);
  m.avoidWorkers = avoidOf(s.text(11));
  // Sorted by slot so that versions[k] is the robot in slot k, which recordResult relies on.
  SqliteStatement slots(db_.handle(),
                        "SELECT version_id FROM match_slots WHERE match_id = ?1 ORDER BY slot");
  slots.bind(1, id);
  while (slots.step()) m.versions.push_back(slots.integer(0));
  return m;
}

// Expects a statement that is bound but not yet stepped, with the match id in column 0. It reads
// all ids first and then loads each match, keeping the query's order; an id whose match is no
// longer there is left out.
std::vector<StoredMatch> SqliteStorage::loadMatches(SqliteStatement& ids) {
  std::vector<Id> list;
  while (ids.step()) list.push_back(ids.integer(0));
  std::vector<StoredMatch> matches;
  for (Id id : list) {
    if (auto m = loadMatch(id)) matches.push_back(std::move(*m));
  }
  return matches;
}

std::optional<StoredMatch> SqliteStorage::matchById(Id id) {
  Lock lock(mutex_);
  return loadMatch(id);
}

std::vector<StoredMatch> SqliteStorage::openMatches() {
  Lock lock(mutex_);
  // A match whose lease has expired still counts as open, because its state remains 'leased' until
  // it is requeued, failed or leased again.
  SqliteStatement s(db_.handle(),
                    "SELECT id FROM matches WHERE state IN ('queued', 'leased') ORDER BY id");
  return loadMatches(s);
}

std::vector<StoredMatch> SqliteStorage::recentMatches(Id versionId, int limit) {
  Lock lock(mutex_);
  // Version id 0 asks for the finished matches of all versions. Both queries list failed matches
  // as well as played ones, highest id first.
  if (versionId == 0) {
    SqliteStatement s(db_.handle(),
                      "SELECT id FROM matches WHERE state IN ('done', 'failed') "
                      "ORDER BY id DESC LIMIT ?1");
    s.bind(1, static_cast<int64_t>(limit));
    return loadMatches(s);
  }
  SqliteStatement s(db_.handle(),
                    "SELECT m.id FROM matches m JOIN match_slots ms ON ms.match_id = m.id "
                    "WHERE ms.version_id = ?1 AND m.state IN ('done', 'failed') "
                    "ORDER BY m.id DESC LIMIT ?2");
  s.bind(1, versionId).bind(2, static_cast<int64_t>(limit));
  return loadMatches(s);
}

int64_t SqliteStorage::countMatches(MatchState state) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT COUNT(*) FROM matches WHERE state = ?1");
  s.bind(1, std::string(matchStateName(state)));
  s.step();
  return s.integer(0);
}

std::optional<StoredMatch> SqliteStorage::leaseNextMatch(const std::string& leaseKey,
                                                         const std::string& worker, TimeMs now,
                                                         TimeMs deadline) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  Id id = 0;
  {
    // Qualifications first, so that a new version learns its fate soon.
    SqliteStatement next(db_.handle(),
                         "SELECT id FROM matches WHERE (state = 'queued' "
                         "OR (state = 'leased' AND lease_deadline_ms < ?1)) "
                         "AND avoid_workers NOT LIKE '%,' || ?2 || ',%' "
                         "ORDER BY CASE kind WHEN 'qualification' THEN 0 ELSE 1 END, id LIMIT 1");
    next.bind(1, now).bind(2, worker);
    if (!next.step()) return std::nullopt;
    id = next.integer(0);
  }
  // The new key replaces that of an expired lease, so its former holder can no longer extend,
  // release or report the match. The write lock has been held since the SELECT, so testing the id
  // alone is enough. Attempts counts leases handed out, and requeueExpired compares it with its
  // limit.
  SqliteStatement lease(db_.handle(),
                        "UPDATE matches SET state = 'leased', lease_key = ?2, lease_worker = ?3, "
                        "lease_deadline_ms = ?4, attempts = attempts + 1 WHERE id = ?1");
  lease.bind(1, id).bind(2, leaseKey).bind(3, worker).bind(4, deadline).run();
  // Loaded after the update, so the caller gets the new key, deadline and attempt count.
  std::optional<StoredMatch> match = loadMatch(id);
  transaction.commit();
  return match;
}

bool SqliteStorage::extendLease(Id matchId, const std::string& leaseKey, TimeMs deadline) {
  Lock lock(mutex_);
  // The deadline is replaced, not added to. The old one isn't checked, so a holder that is late
  // can still extend as long as nobody has requeued or leased the match since. False means that
  // the lease is gone.
  SqliteStatement s(db_.handle(),
                    "UPDATE matches SET lease_deadline_ms = ?3 "
                    "WHERE id = ?1 AND state = 'leased' AND lease_key = ?2");
  s.bind(1, matchId).bind(2, leaseKey).bind(3, deadline).run();
  return db_.changes() > 0;
}

bool SqliteStorage::releaseLease(Id matchId, const std::string& leaseKey) {
  Lock lock(mutex_);
  // Handing a match back undoes the attempt that leaseNextMatch counted: attempts went from 1 to 2
  // with the lease and returns to 1. Otherwise leases given up voluntarily would use up the limit
  // in requeueExpired. MAX keeps the count from going below 0.
  SqliteStatement s(db_.handle(),
                    "UPDATE matches SET state = 'queued', lease_key = '', lease_worker = '', "
                    "lease_deadline_ms = 0, attempts = MAX(attempts - 1, 0) "
                    "WHERE id = ?1 AND state = 'leased' AND lease_key = ?2 AND ?2 <> ''");
  s.bind(1, matchId).bind(2, leaseKey).run();
  return db_.changes() > 0;
}

int SqliteStorage::requeueExpired(TimeMs now, int maxAttempts) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  // Failing must come before requeueing, because the second UPDATE doesn't look at attempts and
  // would put every expired match back in the queue. With maxAttempts 3, an expired match on its
  // third attempt fails here, and one on its second is left for the requeue.
  SqliteStatement fail(db_.handle(),
                       "UPDATE matches SET state = 'failed', lease_key = '', finished_ms = ?1 "
                       "WHERE state = 'leased' AND lease_deadline_ms < ?1 AND attempts >= ?2");
  fail.bind(1, now).bind(2, static_cast<int64_t>(maxAttempts)).run();
  // changes() covers only the latest statement, so the first count is saved before the second
  // UPDATE runs. The sum is the number of expired leases dealt with, failed or requeued.
  int moved = db_.changes();
  // Attempts is left as it is, unlike in releaseLease: an expired lease counts as a used attempt.
  SqliteStatement requeue(db_.handle(),
                          "UPDATE matches SET state = 'queued', lease_key = '', lease_worker = '' "
                          "WHERE state = 'leased' AND lease_deadline_ms < ?1");
  requeue.bind(1, now).run();
  moved += db_.changes();
  transaction.commit();
  return moved;
}

bool SqliteStorage::failMatch(Id matchId, TimeMs now) {
  Lock lock(mutex_);
  // Only an open match can fail. For one that is done or already failed nothing changes, its
  // finish time included, and the method returns false. lease_worker stays, so the row still names
  // the last worker that held it.
  SqliteStatement s(db_.handle(),
                    "UPDATE matches SET state = 'failed', lease_key = '', finished_ms = ?2 "
                    "WHERE id = ?1 AND state IN ('queued', 'leased')");
  s.bind(1, matchId).bind(2, now).run();
  return db_.changes() > 0;
}

ResultVerdict SqliteStorage::recordResult(const MatchResult& result, const std::string& leaseKey,
                                          const std::string& recording,
                                          const std::optional<VersionVerdict>& verdict) {
  Lock lock(mutex_);
  // The checks and writes below share one transaction. Each refusal returns before the first
  // write, and a throw midway rolls back, so a result is stored whole or not at all. The write
  // lock keeps two copies of a result from both passing the state check.
  SqliteTransaction transaction(db_);
  std::optional<StoredMatch> match = loadMatch(result.matchId);
  if (!match) return ResultVerdict::NoSuchMatch;
  // Tested before the lease, because accepting a result clears the lease key: a worker that sends
  // its result again should hear AlreadyDone, not NotLeaseHolder.
  if (match->state == MatchState::Done) return ResultVerdict::AlreadyDone;
  // The deadline isn't checked: a late result still counts while its key stands, that is, until
  // the match is requeued, failed or leased again. A queued or failed match is refused here as
  // well.
  if (match->state != MatchState::Leased || leaseKey.empty() || match->leaseKey != leaseKey) {
    return ResultVerdict::NotLeaseHolder;
  }
  // Equal sizes are established first, so that the loop below can index both lists with k.
  if (result.slots.size() != match->versions.size()) return ResultVerdict::WrongRobots;
  for (size_t k = 0; k < result.slots.size(); ++k) {
    // The order matters as well as the set: for a match between versions 4 and 9, a result listing
    // 9 and then 4 is refused, since it would credit each robot with the other's outcome.
    if (result.slots[k].versionId != match->versions[k]) return ResultVerdict::WrongRobots;
  }
  for (size_t k = 0; k < result.slots.size(); ++k) {
    const SlotOutcome& o = result.slots[k];
    // createMatches already inserted a row for each slot, so the outcome is filled in by an
    // UPDATE.
    SqliteStatement s(db_.handle(),
                      "UPDATE match_slots SET placed = ?3, place = ?4, kills = ?5, survived = ?6, "
                      "outcome = ?7, last_error = ?8 WHERE match_id = ?1 AND slot = ?2");
    s.bind(1, result.matchId)
        .bind(2, static_cast<int64_t>(k))
        .bind(3, static_cast<int64_t>(o.placed ? 1 : 0))
        .bind(4, static_cast<int64_t>(o.place))
        .bind(5, static_cast<int64_t>(o.kills))
        .bind(6, o.survived)
        .bind(7, o.outcome)
        .bind(8, o.lastError)
        .run();
  }
  SqliteStatement insert(db_.handle(),
                         "INSERT INTO results (match_id, worker, accepted_ms, results_json, "
                         "result_hash, build) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, result.matchId)
      .bind(2, result.worker)
      .bind(3, result.accepted)
      .bind(4, result.resultsJson)
      .bind(5, result.resultHash)
      .bind(6, result.build)
      .run();
  // Records the order in which results were accepted, which differs from the order of match ids:
  // match 8 may finish before match 5. playedMatches reads by this sequence, so a reader that has
  // passed match 8 still gets match 5 later.
  SqliteStatement order(db_.handle(), "INSERT INTO result_order (match_id) VALUES (?1)");
  order.bind(1, result.matchId).run();
  // An empty recording gets no row, so recording() answers nullopt for it and not an empty string.
  if (!recording.empty()) {
    SqliteStatement r(db_.handle(), "INSERT INTO recordings (match_id, data) VALUES (?1, ?2)");
    r.bind(1, result.matchId).bindBlob(2, recording).run();
  }
  // Changing the state is what makes later copies of this result return AlreadyDone. The finish
  // time is the result's own accepted time, so matches and results agree.
  SqliteStatement done(db_.handle(),
                       "UPDATE matches SET state = 'done', lease_key = '', finished_ms = ?2 "
                       "WHERE id = ?1");
  done.bind(1, result.matchId).bind(2, result.accepted).run();
  // Saved in the same transaction, so a crash can't leave a qualification's result stored without
  // the version's new state.
  if (verdict) updateVersionState(*verdict);
  transaction.commit();
  return ResultVerdict::Accepted;
}

std::optional<MatchResult> SqliteStorage::matchResult(Id matchId) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(),
                    "SELECT worker, accepted_ms, results_json, result_hash, build, disputed "
                    "FROM results WHERE match_id = ?1");
  s.bind(1, matchId);
  if (!s.step()) return std::nullopt;
  MatchResult r;
  r.matchId = matchId;
  r.worker = s.text(0);
  r.accepted = s.integer(1);
  r.resultsJson = s.text(2);
  r.resultHash = s.text(3);
  r.build = s.text(4);
  r.disputed = s.integer(5) != 0;
  // slotsOf relies on the lock taken above. The slots live in match_slots, not in the results row.
  r.slots = slotsOf(db_, matchId);
  return r;
}

std::optional<std::string> SqliteStorage::recording(Id matchId) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT data FROM recordings WHERE match_id = ?1");
  s.bind(1, matchId);
  if (!s.step()) return std::nullopt;
  // text() reads by length, so zero bytes in a recording survive.
  return s.text(0);
}

std::vector<Id> SqliteStorage::replaysOf(Id matchId) {
  Lock lock(mutex_);
  // Lists only the verifying matches that have a result; those still queued, leased or failed are
  // left out.
  SqliteStatement s(db_.handle(),
                    "SELECT id FROM matches WHERE verifies = ?1 AND state = 'done' ORDER BY id");
  s.bind(1, matchId);
  std::vector<Id> ids;
  while (s.step()) ids.push_back(s.integer(0));
  return ids;
}

void SqliteStorage::markDisputed(Id matchId) {
  Lock lock(mutex_);
  // Without a stored result no row matches and nothing happens; marking twice is the same as
  // marking once.
  SqliteStatement s(db_.handle(), "UPDATE results SET disputed = 1 WHERE match_id = ?1");
  s.bind(1, matchId).run();
}

void SqliteStorage::flagWorker(const std::string& label, const std::string& reason, TimeMs now) {
  Lock lock(mutex_);
  // A worker that is already flagged keeps its first reason and time. A new reason is stored only
  // after clearWorker has removed the old flag.
  SqliteStatement s(db_.handle(),
                    "INSERT INTO worker_flags (label, reason, flagged_ms) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (label) DO NOTHING");
  s.bind(1, label).bind(2, reason).bind(3, now).run();
}

bool SqliteStorage::clearWorker(const std::string& label) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "DELETE FROM worker_flags WHERE label = ?1");
  s.bind(1, label).run();
  // False means that the worker had no flag.
  return db_.changes() > 0;
}

std::optional<std::string> SqliteStorage::workerFlag(const std::string& label) {
  Lock lock(mutex_);
  SqliteStatement s(db_.handle(), "SELECT reason FROM worker_flags WHERE label = ?1");
  s.bind(1, label);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

std::vector<PlayedMatch> SqliteStorage::playedMatches(int64_t afterSequence) {
  Lock lock(mutex_);
  // One pass over the slots of every match in question, in result order;
  // CROSS JOIN keeps the new results the outer loop (not every done match).
  SqliteStatement s(db_.handle(),
                    "SELECT m.id, m.finished_ms, ro.seq, ms.version_id, ms.placed, ms.place, "
                    "ms.kills, ms.survived, ms.outcome, ms.last_error "
                    "FROM result_order ro CROSS JOIN matches m ON m.id = ro.match_id "
                    "JOIN match_slots ms ON ms.match_id = m.id "
                    "WHERE ro.seq > ?1 AND m.state = 'done' AND m.kind = 'ladder' "
                    "AND m.verifies = 0 ORDER BY ro.seq, ms.slot");
  // The bound is exclusive: a caller that has handled sequence 12 passes 12 and gets 13 onwards.
  s.bind(1, afterSequence);
  std::vector<PlayedMatch> list;
  while (s.step()) {
    const Id id = s.integer(0);
    // The query gives one row per slot, and sorting by sequence keeps a match's rows together, so
    // a new id starts a new entry. Rows for matches 8, 8, 5, 5 become two entries with two slots
    // each. Without that ORDER BY one match could be split into several entries.
    if (list.empty() || list.back().matchId != id) {
      // Starts with no slots; this row and the following ones of the same match append theirs
      // below, in slot order.
      list.push_back(PlayedMatch{id, {}, s.integer(1), s.integer(2)});
    }
    SlotOutcome o;
    o.versionId = s.integer(3);
    o.placed = s.integer(4) != 0;
    o.place = static_cast<int>(s.integer(5));
    o.kills = static_cast<int>(s.integer(6));
    o.survived = s.real(7);
    o.outcome = s.text(8);
    o.lastError = s.text(9);
    list.back().slots.push_back(std::move(o));
  }
  return list;
}

void SqliteStorage::appendRatings(const std::vector<RatingPoint>& points) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  for (const RatingPoint& p : points) {
    // The SELECT computes the next sequence number for the version: after two points it is 3. MAX
    // without GROUP BY yields a row even if the version has no ratings, so its first point gets 1.
    // A version that appears twice in the batch gets consecutive numbers, because the second
    // insert sees the first.
    SqliteStatement s(db_.handle(),
                      "INSERT INTO ratings (version_id, at_ms, seq, rating, low, high, matches) "
                      "SELECT ?1, ?2, COALESCE(MAX(seq), 0) + 1, ?3, ?4, ?5, ?6 "
                      "FROM ratings WHERE version_id = ?1");
    s.bind(1, p.versionId)
        .bind(2, p.at)
        .bind(3, p.rating)
        .bind(4, p.low)
        .bind(5, p.high)
        .bind(6, static_cast<int64_t>(p.matches))
        .run();
  }
  transaction.commit();
}

std::vector<RatingPoint> SqliteStorage::latestRatings() {
  Lock lock(mutex_);
  // The subquery finds each version's highest sequence number, and the join fetches the rest of
  // that row. Choosing by seq and not by time gives one row per version even when two points share
  // a millisecond. Versions without ratings don't appear.
  SqliteStatement s(db_.handle(),
                    "SELECT r.version_id, r.at_ms, r.rating, r.low, r.high, r.matches "
                    "FROM ratings r JOIN (SELECT version_id, MAX(seq) AS seq FROM ratings "
                    "GROUP BY version_id) last ON last.version_id = r.version_id "
                    "AND last.seq = r.seq ORDER BY r.version_id");
  std::vector<RatingPoint> list;
  while (s.step()) list.push_back(ratingRow(s));
  return list;
}

std::vector<RatingPoint> SqliteStorage::ratingHistory(Id versionId) {
  Lock lock(mutex_);
  // Sorted by sequence number, so the points come in the order they were appended, oldest first,
  // whatever their times.
  SqliteStatement s(db_.handle(),
                    (std::string(kRatingColumns) + "WHERE version_id = ?1 ORDER BY seq").c_str());
  s.bind(1, versionId);
  std::vector<RatingPoint> list;
  while (s.step()) list.push_back(ratingRow(s));
  return list;
}

uint64_t SqliteStorage::nextCounter(const std::string& name, uint64_t count) {
  Lock lock(mutex_);
  SqliteTransaction transaction(db_);
  // Creates the counter at 0 on first use and leaves an existing one alone, so the read below
  // finds a row.
  SqliteStatement ensure(db_.handle(),
                         "INSERT INTO counters (name, value) VALUES (?1, 0) "
                         "ON CONFLICT (name) DO NOTHING");
  ensure.bind(1, name).run();
  SqliteStatement read(db_.handle(), "SELECT value FROM counters WHERE name = ?1");
  read.bind(1, name);
  read.step();
  // The value before the increase is the first number of the reserved block. A new counter asked
  // for 5 returns 0, the caller owns 0 to 4, and the next call returns 5.
  const int64_t value = read.integer(0);
  // The read and the increase share one transaction that holds the write lock from its start, so
  // two processes on the same file can't be given overlapping blocks.
  SqliteStatement bump(db_.handle(), "UPDATE counters SET value = value + ?2 WHERE name = ?1");
  bump.bind(1, name).bind(2, static_cast<int64_t>(count)).run();
  transaction.commit();
  return static_cast<uint64_t>(value);
}

}  // namespace ladder

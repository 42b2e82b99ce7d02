// The storage operations as SQL on PostgreSQL, each one unit of work on a
// pooled connection and, when it writes more than one row, one transaction.
#include "ladder/storage/postgres_storage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "ladder/storage/migrations.h"
#include "ladder/storage/stored_columns.h"

namespace ladder {

namespace {

// Every migration and every rating append of every server on the database
// queue behind these advisory locks (arbitrary, fixed numbers).
constexpr std::int64_t kMigrationLock = 0x6c61646465720001;
// Differs from the migration lock's number, so rating appends and migrations do not wait for one
// another.
constexpr std::int64_t kRatingsLock = 0x6c61646465720002;

// BIGINT is signed, so the seed's 64 bits are copied as they are rather than converted by value:
// the largest uint64_t is stored as -1, and seedOf turns -1 back into it. A seed above the signed
// maximum therefore looks negative in the table, and SQL must not compare or order seeds by size.
int64_t seedColumn(uint64_t seed) {
  int64_t value;
  std::memcpy(&value, &seed, sizeof value);
  return value;
}

// The inverse of seedColumn, bit for bit.
uint64_t seedOf(int64_t column) {
  uint64_t value;
  std::memcpy(&value, &column, sizeof value);
  return value;
}

// Decides whether withConnection may run the same work again. The flag is its comparison of
// completed-statement counts, so a connection lost after a statement completed, for example during
// a commit, is not retried: the work may already have taken effect.
bool tryAgain(const PgError& error, bool nothingReachedTheServer) {
  // A deadlock or serialization failure rolled the whole transaction back.
  if (error.sqlstate() == "40001" || error.sqlstate() == "40P01") return true;
  // Other database errors, such as a constraint violation, would fail the same way again and are
  // passed on at once.
  return error.connectionLost() && nothingReachedTheServer;
}

// Runs `work` on a pooled connection: again (up to three times in all) when
// it may be, otherwise the database's error as a StorageError.
template <typename Work>
auto withConnection(PgPool& pool, Work&& work) -> decltype(work(std::declval<PgConnection&>())) {
  // The work may run up to three times, so a callback must build its result from scratch and
  // change nothing outside the database. Each pass borrows its own connection, and a transaction
  // opened inside the work has gone out of scope before the error is handled here.
  for (int attempt = 1;; ++attempt) {
    std::optional<PgPool::Lease> lease;
    try {
      lease.emplace(pool.borrow());
    } catch (const PgError& error) {
      // A failure to borrow is not retried: it leaves the loop as a StorageError on whichever
      // attempt it happens.
      throw StorageError(std::string("database: ") + error.what());
    }
    // Pooled connections are reused, so their statement count does not start at zero; the value
    // from before the work is what tells whether this attempt completed anything.
    const uint64_t before = (*lease)->completedStatements();
    try {
      return work(**lease);
    } catch (const PgError& error) {
      // What ended this connection, a server restart for instance, has probably ended the idle
      // ones too. Dropping them keeps the next attempt from borrowing another dead connection and
      // using up its tries.
      if (error.connectionLost()) {
        lease->discard();
        pool.dropIdle();
      }
      const bool nothingSent = (*lease)->completedStatements() == before;
      // The third failure is final even when the error could be retried. Callers see a
      // StorageError, not a PgError, so they need not know which backend is in use.
      if (attempt >= 3 || !tryAgain(error, nothingSent)) {
        throw StorageError(std::string("database: ") + error.what());
      }
    }
  }
}

// Reads by position: a query passed here must select id, name, created_ms in that order.
PlayerRecord playerRow(const PgResult& r, int row) {
  return PlayerRecord{r.get<int64_t>(row, 0), r.get<std::string>(row, 1), r.get<int64_t>(row, 2)};
}

// Expects id, player_id, name, created_ms in that order, as the robot queries below select them.
RobotRecord robotRow(const PgResult& r, int row) {
  return RobotRecord{r.get<int64_t>(row, 0), r.get<int64_t>(row, 1), r.get<std::string>(row, 2),
                     r.get<int64_t>(row, 3)};
}

// The start of the version queries; callers append their WHERE or ORDER BY, which is why it ends
// in a space. versionRow reads these columns by index, so a column added or moved here must change
// there as well.
constexpr const char* kVersionColumns =
    "SELECT id, robot_id, number, hash, bytes, state, failure_outcome, failure_line, created_ms "
    "FROM versions ";

VersionRecord versionRow(const PgResult& r, int row) {
  VersionRecord v;
  v.id = r.get<int64_t>(row, 0);
  v.robotId = r.get<int64_t>(row, 1);
  v.number = r.get<int>(row, 2);
  v.hash = r.get<std::string>(row, 3);
  v.bytes = r.get<int64_t>(row, 4);
  // A state name that this program does not know is read as Failed, so a row it cannot interpret
  // is not taken for a qualified version.
  v.state = versionStateNamed(r.get<std::string>(row, 5)).value_or(VersionState::Failed);
  v.failureOutcome = r.get<std::string>(row, 6);
  v.failureLine = r.get<std::string>(row, 7);
  v.created = r.get<int64_t>(row, 8);
  return v;
}

std::vector<VersionRecord> versionRows(const PgResult& r) {
  std::vector<VersionRecord> list;
  for (int row = 0; row < r.rows(); ++row) list.push_back(versionRow(r, row));
  return list;
}

// Shares its column order with ratingRows. latestRatings spells out the same list because it needs
// DISTINCT ON, so the three have to change together.
constexpr const char* kRatingColumns =
    "SELECT version_id, at_ms, rating, low, high, matches FROM ratings ";

std::vector<RatingPoint> ratingRows(const PgResult& r) {
  std::vector<RatingPoint> list;
  for (int row = 0; row < r.rows(); ++row) {
    list.push_back(RatingPoint{r.get<int64_t>(row, 0), r.get<int64_t>(row, 1),
                               r.get<double>(row, 2), r.get<double>(row, 3), r.get<double>(row, 4),
                               r.get<int>(row, 5)});
  }
  return list;
}

// Reads a slot's outcome from columns first..first+6 of a row.
SlotOutcome slotRow(const PgResult& r, int row, int first) {
  // The caller passes where the slot columns begin: matchResult selects nothing before them and
  // passes 0, while playedMatches has three match columns first and passes 3.
  SlotOutcome o;
  o.versionId = r.get<int64_t>(row, first);
  o.placed = r.get<int>(row, first + 1) != 0;
  o.place = r.get<int>(row, first + 2);
  o.kills = r.get<int>(row, first + 3);
  o.survived = r.get<double>(row, first + 4);
  o.outcome = r.get<std::string>(row, first + 5);
  o.lastError = r.get<std::string>(row, first + 6);
  return o;
}

// matchRows reads these twelve columns by index. The slots live in their own table and are fetched
// afterwards, so a query built on this text still returns one row per match and its LIMIT counts
// matches.
constexpr const char* kMatchColumns =
    "SELECT id, kind, seed, state, lease_key, lease_worker, lease_deadline_ms, attempts, "
    "created_ms, finished_ms, verifies, avoid_workers FROM matches ";

// Matches from rows of kMatchColumns, with their slots read in one query.
std::vector<StoredMatch> matchRows(PgConnection& db, const PgResult& r) {
  // Keeps the order of the rows given, so the caller's ORDER BY decides the order of the list. The
  // second query runs on the same connection, and inside the caller's transaction if there is one.
  std::vector<StoredMatch> list;
  std::vector<std::string> ids;
  for (int row = 0; row < r.rows(); ++row) {
    StoredMatch m;
    m.id = r.get<int64_t>(row, 0);
    m.kind = matchKindNamed(r.get<std::string>(row, 1));
    m.seed = seedOf(r.get<int64_t>(row, 2));
    m.state = matchStateNamed(r.get<std::string>(row, 3));
    m.leaseKey = r.get<std::string>(row, 4);
    m.leaseWorker = r.get<std::string>(row, 5);
    m.leaseDeadline = r.get<int64_t>(row, 6);
    m.attempts = r.get<int>(row, 7);
    m.created = r.get<int64_t>(row, 8);
    m.finished = r.get<int64_t>(row, 9);
    m.verifies = r.get<int64_t>(row, 10);
    m.avoidWorkers = avoidOf(r.get<std::string>(row, 11));
    ids.push_back(std::to_string(m.id));
    list.push_back(std::move(m));
  }
  // With no matches there are no slots to ask for, and the second round trip is saved.
  if (list.empty()) return list;
  // The ids travel as one array parameter, "{1,2,3}".
  std::string array = "{";
  // One parameter holds any number of ids, so the statement's text stays the same for one match or
  // a thousand.
  for (size_t k = 0; k < ids.size(); ++k) array += (k ? "," : "") + ids[k];
  array += "}";
  PgResult slots = db.exec(
      "SELECT match_id, version_id FROM match_slots WHERE match_id = ANY($1::bigint[]) "
      "ORDER BY match_id, slot",
      array);
  // Slots come back ordered by match id, while the list may be in another order (recentMatches is
  // newest first), so each slot row finds its match through this index.
  std::unordered_map<Id, size_t> at;
  for (size_t k = 0; k < list.size(); ++k) at[list[k].id] = k;
  for (int row = 0; row < slots.rows(); ++row) {
    // Rows of one match arrive in slot order, so appending puts slot 0 at versions[0], slot 1 at
    // versions[1] and so on. The query asked for no other ids than those in the list, so at()
    // finds its entry.
    list[at.at(slots.get<int64_t>(row, 0))].versions.push_back(slots.get<int64_t>(row, 1));
  }
  return list;
}

// Takes a connection rather than borrowing one, so that leaseNextMatch can read the match inside
// its open transaction and see its own change.
std::optional<StoredMatch> loadMatch(PgConnection& db, Id id) {
  auto list = matchRows(db, db.exec(std::string(kMatchColumns) + "WHERE id = $1", id));
  if (list.empty()) return std::nullopt;
  return std::move(list.front());
}

// Shared by setVersionState and recordResult, the latter running it inside its transaction. False
// means that no version has this id; setting the state it already has still counts as an affected
// row.
bool updateVersionState(PgConnection& db, const VersionVerdict& verdict) {
  return db.exec(
               "UPDATE versions SET state = $2, failure_outcome = $3, failure_line = $4 "
               "WHERE id = $1",
               verdict.versionId, versionStateName(verdict.state), verdict.failureOutcome,
               verdict.failureLine)
             .affected() > 0;
}

}  // namespace

PostgresStorage::PostgresStorage(const std::string& uri, int connections)
    : pool_(uri, connections) {
  // The schema is brought up to date before any other operation can run. An error here leaves the
  // constructor, so no storage object exists with a half-prepared database behind it.
  migrate();
}

void PostgresStorage::migrate() {
  withConnection(pool_, [&](PgConnection& db) {
    // All missing migrations are one transaction, and PostgreSQL rolls back schema changes like
    // any others: if the third of three fails, the first two are undone as well and the next start
    // begins from the same place.
    PgTransaction transaction(db);
    // Taken before the table is even created, since two servers creating it at once could collide
    // despite IF NOT EXISTS. The lock is released when the transaction ends; a server that waited
    // here then finds the migrations recorded and skips them.
    db.exec("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
    db.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (number INTEGER PRIMARY KEY, "
        "name TEXT NOT NULL, applied_ms BIGINT NOT NULL)");
    // Each migration is looked up by its own number rather than compared with the highest one
    // applied, so a gap in the recorded numbers is filled too.
    for (const Migration& migration : postgresqlMigrations()) {
      if (db.exec("SELECT 1 FROM schema_migrations WHERE number = $1", migration.number).rows()) {
        continue;
      }
      db.runScript(migration.sql);
      // Recorded in the same transaction as the script's changes, so a migration cannot be applied
      // without being noted, or noted without being applied. now() is the transaction's start, so
      // migrations applied in one run share the same time.
      db.exec(
          "INSERT INTO schema_migrations (number, name, applied_ms) "
          "VALUES ($1, $2, (extract(epoch FROM now()) * 1000)::bigint)",
          migration.number, migration.name);
    }
    transaction.commit();
    return 0;
  });
}

int PostgresStorage::schemaVersion() {
  return withConnection(pool_, [&](PgConnection& db) {
    // MAX over an empty table is NULL, which COALESCE turns into 0: no migration applied.
    return db.exec("SELECT COALESCE(MAX(number), 0) FROM schema_migrations").get<int>(0, 0);
  });
}

std::optional<PlayerRecord> PostgresStorage::addPlayer(const std::string& name,
                                                       const std::string& tokenHash, TimeMs now) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<PlayerRecord> {
    // The player and the token are committed together. A player left without a token would occupy
    // the name with nobody able to use it.
    PgTransaction transaction(db);
    PgResult added = db.exec(
        "INSERT INTO players (name, created_ms) VALUES ($1, $2) "
        "ON CONFLICT (name) DO NOTHING RETURNING id",
        name, now);
    // ON CONFLICT DO NOTHING returns no row when the name is taken, so nullopt means exactly that.
    // Letting the unique index decide, instead of asking first, leaves no gap in which another
    // server could add the same name.
    if (added.rows() == 0) return std::nullopt;
    const Id id = added.get<int64_t>(0, 0);
    db.exec("INSERT INTO tokens (hash, kind, player_id, created_ms) VALUES ($1, 'player', $2, $3)",
            tokenHash, id, now);
    transaction.commit();
    return PlayerRecord{id, name, now};
  });
}

bool PostgresStorage::addWorkerToken(const std::string& label, const std::string& tokenHash,
                                     TimeMs now) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Leaves player_id out, which tokenByHash reads back as 0. False means that the hash is
    // already stored, and the existing token stays as it was.
    return db.exec(
                 "INSERT INTO tokens (hash, kind, label, created_ms) VALUES ($1, 'worker', $2, $3) "
                 "ON CONFLICT (hash) DO NOTHING",
                 tokenHash, label, now)
               .affected() > 0;
  });
}

std::optional<TokenRecord> PostgresStorage::tokenByHash(const std::string& hash) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<TokenRecord> {
    PgResult r = db.exec(
        "SELECT hash, kind, COALESCE(player_id, 0), label, created_ms FROM tokens "
        "WHERE hash = $1",
        hash);
    if (r.rows() == 0) return std::nullopt;
    TokenRecord t;
    t.hash = r.get<std::string>(0, 0);
    // Any kind other than 'worker' is read as a player's token.
    t.kind = r.get<std::string>(0, 1) == "worker" ? TokenKind::Worker : TokenKind::Player;
    t.playerId = r.get<int64_t>(0, 2);
    t.label = r.get<std::string>(0, 3);
    t.created = r.get<int64_t>(0, 4);
    return t;
  });
}

std::optional<PlayerRecord> PostgresStorage::playerById(Id id) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<PlayerRecord> {
    PgResult r = db.exec("SELECT id, name, created_ms FROM players WHERE id = $1", id);
    if (r.rows() == 0) return std::nullopt;
    return playerRow(r, 0);
  });
}

std::optional<PlayerRecord> PostgresStorage::playerByName(const std::string& name) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<PlayerRecord> {
    PgResult r = db.exec("SELECT id, name, created_ms FROM players WHERE name = $1", name);
    if (r.rows() == 0) return std::nullopt;
    return playerRow(r, 0);
  });
}

std::vector<PlayerRecord> PostgresStorage::players() {
  return withConnection(pool_, [&](PgConnection& db) {
    PgResult r = db.exec("SELECT id, name, created_ms FROM players ORDER BY id");
    std::vector<PlayerRecord> list;
    for (int row = 0; row < r.rows(); ++row) list.push_back(playerRow(r, row));
    return list;
  });
}

std::optional<RobotRecord> PostgresStorage::addRobot(Id playerId, const std::string& name,
                                                     TimeMs now) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<RobotRecord> {
    // Robot names are unique across all players, so nullopt means that the name is taken, possibly
    // by the same player. The caller has to look up the owner to tell the two apart.
    PgResult added = db.exec(
        "INSERT INTO robots (player_id, name, created_ms) VALUES ($1, $2, $3) "
        "ON CONFLICT (name) DO NOTHING RETURNING id",
        playerId, name, now);
    if (added.rows() == 0) return std::nullopt;
    return RobotRecord{added.get<int64_t>(0, 0), playerId, name, now};
  });
}

std::optional<RobotRecord> PostgresStorage::robotById(Id id) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<RobotRecord> {
    PgResult r = db.exec("SELECT id, player_id, name, created_ms FROM robots WHERE id = $1", id);
    if (r.rows() == 0) return std::nullopt;
    return robotRow(r, 0);
  });
}

std::optional<RobotRecord> PostgresStorage::robotByName(const std::string& name) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<RobotRecord> {
    PgResult r =
        db.exec("SELECT id, player_id, name, created_ms FROM robots WHERE name = $1", name);
    if (r.rows() == 0) return std::nullopt;
    return robotRow(r, 0);
  });
}

std::vector<RobotRecord> PostgresStorage::robots() {
  return withConnection(pool_, [&](PgConnection& db) {
    PgResult r = db.exec("SELECT id, player_id, name, created_ms FROM robots ORDER BY id");
    std::vector<RobotRecord> list;
    for (int row = 0; row < r.rows(); ++row) list.push_back(robotRow(r, row));
    return list;
  });
}

Storage::AddedVersion PostgresStorage::addVersion(Id robotId, const std::string& hash,
                                                  const std::vector<ScriptFile>& files,
                                                  TimeMs now) {
  return withConnection(pool_, [&](PgConnection& db) {
    PgTransaction transaction(db);
    // The robot's row lock orders its uploads, so that two at once get
    // numbers one after the other (or the same version, for the same bytes).
    db.exec("SELECT 1 FROM robots WHERE id = $1 FOR UPDATE", robotId);
    // Looked up after the lock, so an identical upload that was waited for is already visible. The
    // search is within this robot: the same bytes under another robot become a version of their
    // own.
    PgResult same =
        db.exec(std::string(kVersionColumns) + "WHERE robot_id = $1 AND hash = $2", robotId, hash);
    // Nothing has been written, so the transaction is left without a commit. The existing version
    // comes back in whatever state it has reached, failed or retired included, and false tells the
    // caller not to queue it again.
    if (same.rows() > 0) return AddedVersion{versionRow(same, 0), false};
    int64_t bytes = 0;
    for (const ScriptFile& file : files) bytes += static_cast<int64_t>(file.content.size());
    // The aggregate yields one row even when the robot has no versions, so the first upload gets
    // COALESCE(0) + 1 = 1, and after versions 1, 2 and 3 the next is 4. Two uploads computing this
    // at once would get the same number if it were not for the lock above.
    PgResult added = db.exec(
        "INSERT INTO versions (robot_id, number, hash, bytes, state, created_ms) "
        "SELECT $1, COALESCE(MAX(number), 0) + 1, $2, $3, $4, $5 FROM versions "
        "WHERE robot_id = $1 RETURNING id, number",
        robotId, hash, bytes, versionStateName(VersionState::Qualifying), now);
    VersionRecord v;
    v.id = added.get<int64_t>(0, 0);
    v.robotId = robotId;
    v.number = added.get<int>(0, 1);
    v.hash = hash;
    v.bytes = bytes;
    v.created = now;
    // The position keeps the order of the upload, which versionFiles restores. The contents are
    // bound as bytes, so they are stored exactly as given, without text encoding rules.
    for (size_t k = 0; k < files.size(); ++k) {
      db.exec(
          "INSERT INTO version_files (version_id, position, name, content) "
          "VALUES ($1, $2, $3, $4)",
          v.id, k, files[k].name, PgBytes{files[k].content});
    }
    transaction.commit();
    return AddedVersion{v, true};
  });
}

std::optional<VersionRecord> PostgresStorage::versionById(Id id) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<VersionRecord> {
    PgResult r = db.exec(std::string(kVersionColumns) + "WHERE id = $1", id);
    if (r.rows() == 0) return std::nullopt;
    return versionRow(r, 0);
  });
}

std::optional<VersionRecord> PostgresStorage::versionByHash(const std::string& hash) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<VersionRecord> {
    // Several robots may hold versions with the same hash; the one with the lowest id is returned,
    // so the answer stays the same as later copies arrive.
    PgResult r =
        db.exec(std::string(kVersionColumns) + "WHERE hash = $1 ORDER BY id LIMIT 1", hash);
    if (r.rows() == 0) return std::nullopt;
    return versionRow(r, 0);
  });
}

std::vector<VersionRecord> PostgresStorage::versionsOfRobot(Id robotId) {
  return withConnection(pool_, [&](PgConnection& db) {
    return versionRows(
        db.exec(std::string(kVersionColumns) + "WHERE robot_id = $1 ORDER BY number", robotId));
  });
}

std::vector<VersionRecord> PostgresStorage::versions() {
  return withConnection(pool_, [&](PgConnection& db) {
    return versionRows(db.exec(std::string(kVersionColumns) + "ORDER BY id"));
  });
}

std::vector<ScriptFile> PostgresStorage::versionFiles(Id versionId) {
  return withConnection(pool_, [&](PgConnection& db) {
    PgResult r =
        db.exec("SELECT name, content FROM version_files WHERE version_id = $1 ORDER BY position",
                versionId);
    std::vector<ScriptFile> files;
    for (int row = 0; row < r.rows(); ++row) {
      // The content column is read with bytes() because it was written as PgBytes.
      files.push_back(ScriptFile{r.get<std::string>(row, 0), r.bytes(row, 1)});
    }
    return files;
  });
}

bool PostgresStorage::setVersionState(const VersionVerdict& verdict) {
  return withConnection(pool_, [&](PgConnection& db) { return updateVersionState(db, verdict); });
}

std::vector<Id> PostgresStorage::createMatches(const std::vector<NewMatch>& matches, TimeMs now) {
  // Spares a transaction, and a VALUES list with no rows would not be valid SQL.
  if (matches.empty()) return {};
  return withConnection(pool_, [&](PgConnection& db) {
    PgTransaction transaction(db);
    // A busy ladder queues hundreds at once, and each statement is a round
    // trip: the ids first (in order, so the queue keeps the list's order),
    // then every match in one statement and every slot in another, a few
    // hundred rows each (far below the limit on a statement's parameters).
    PgResult taken = db.exec(
        "SELECT nextval(pg_get_serial_sequence('matches', 'id')) FROM generate_series(1, $1)",
        matches.size());
    std::vector<Id> ids;
    for (int row = 0; row < taken.rows(); ++row) ids.push_back(taken.get<int64_t>(row, 0));
    std::sort(ids.begin(), ids.end());
    constexpr size_t kRowsPerStatement = 500;
    // 1200 matches go in three rounds: 0 to 499, 500 to 999 and 1000 to 1199. At seven values a
    // match, the first statement of a round binds at most 3500 parameters; 500 pairs bind another
    // 3000 for their slots. All rounds share one transaction, so workers see the whole batch or
    // none of it.
    for (size_t from = 0; from < matches.size(); from += kRowsPerStatement) {
      const size_t to = std::min(matches.size(), from + kRowsPerStatement);
      std::string insertMatches =
          "INSERT INTO matches (id, kind, seed, state, created_ms, verifies, avoid_workers) "
          "VALUES ";
      std::string insertSlots = "INSERT INTO match_slots (match_id, slot, version_id) VALUES ";
      std::vector<PgParam> matchValues, slotValues;
      // Appends "($n, $n+1, ...)" for `row`, each value bound in order.
      auto addRow = [](std::string& sql, std::vector<PgParam>& values, std::vector<PgParam> row) {
        // The placeholder numbers follow from how many values are already bound. The second row of
        // the slots, with three values before it, adds ", ($4, $5, $6)" to the statement.
        sql += values.empty() ? "(" : ", (";
        for (size_t k = 0; k < row.size(); ++k) {
          values.push_back(std::move(row[k]));
          sql += (k ? ", $" : "$") + std::to_string(values.size());
        }
        sql += ")";
      };
      for (size_t k = from; k < to; ++k) {
        const NewMatch& match = matches[k];
        addRow(insertMatches, matchValues,
               {pgParam(ids[k]), pgParam(matchKindName(match.kind)),
                pgParam(seedColumn(match.seed)), pgParam("queued"), pgParam(now),
                pgParam(match.verifies), pgParam(avoidColumn(match.avoidWorkers))});
        // Slots are numbered from 0 without gaps. recordResult relies on this when it uses an
        // index into a result's slots as the slot number.
        for (size_t slot = 0; slot < match.versions.size(); ++slot) {
          addRow(insertSlots, slotValues,
                 {pgParam(ids[k]), pgParam(slot), pgParam(match.versions[slot])});
        }
      }
      // The matches go in before the slots that refer to them.
      db.execParams(insertMatches, matchValues);
      // When no match of the round has versions, the statement would end after VALUES and be
      // refused by the server.
      if (!slotValues.empty()) db.execParams(insertSlots, slotValues);
    }
    transaction.commit();
    return ids;
  });
}

std::optional<StoredMatch> PostgresStorage::matchById(Id id) {
  return withConnection(pool_, [&](PgConnection& db) { return loadMatch(db, id); });
}

std::vector<StoredMatch> PostgresStorage::openMatches() {
  return withConnection(pool_, [&](PgConnection& db) {
    // Open means queued or leased, oldest id first. A lease past its deadline still counts as open
    // until requeueExpired moves it.
    return matchRows(db, db.exec(std::string(kMatchColumns) +
                                 "WHERE state IN ('queued', 'leased') ORDER BY id"));
  });
}

std::vector<StoredMatch> PostgresStorage::recentMatches(Id versionId, int limit) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Version id 0 asks for the finished matches of all versions.
    if (versionId == 0) {
      return matchRows(db,
                       db.exec(std::string(kMatchColumns) +
                                   "WHERE state IN ('done', 'failed') ORDER BY id DESC LIMIT $1",
                               limit));
    }
    // The subquery tests membership instead of joining, so a match appears once even if the
    // version holds several of its slots. Newest first means by id, the order of queueing, and not
    // by the time of finishing.
    return matchRows(db, db.exec(std::string(kMatchColumns) +
                                     "WHERE state IN ('done', 'failed') AND id IN "
                                     "(SELECT match_id FROM match_slots WHERE version_id = $1) "
                                     "ORDER BY id DESC LIMIT $2",
                                 versionId, limit));
  });
}

int64_t PostgresStorage::countMatches(MatchState state) {
  return withConnection(pool_, [&](PgConnection& db) {
    return db.exec("SELECT COUNT(*) FROM matches WHERE state = $1", matchStateName(state))
        .get<int64_t>(0, 0);
  });
}

std::optional<StoredMatch> PostgresStorage::leaseNextMatch(const std::string& leaseKey,
                                                           const std::string& worker, TimeMs now,
                                                           TimeMs deadline) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<StoredMatch> {
    // A lease need not outlive a crash of the database: one it forgets costs
    // a replayed match (its result is refused, the match is queued again),
    // so its commit does not wait for the disk. Whatever commits after it
    // synchronously (its result above all) flushes it too, since the log is
    // written in order.
    PgTransaction transaction(db, "BEGIN; SET LOCAL synchronous_commit = off");
    // The queue's usual form in PostgreSQL: the first row nobody else holds,
    // taken and changed in one statement. A row another server is leasing
    // right now is skipped, not waited for; one it leased already no longer
    // matches when re-checked, so nobody takes it twice. Qualifications
    // first, so that a new version learns its fate soon. The queued matches
    // are read in the order of their partial index, and the scan stops at
    // the first row it can take: every lease and result leaves a dead index
    // entry behind, and a scan of all the open matches' entries read
    // thousands of them at each lease. A match whose lease expired is taken
    // only when none is queued (the tick queues those again anyway).
    auto take = [&](const std::string& which) {
      // The commas around the name make the pattern match whole entries: worker w1 is not found in
      // ",w12,", so it may still take that match. In the ordering, false sorts before true, so a
      // qualification with id 90 goes before a ladder match with id 12. The attempt is counted
      // when the lease is given, so a worker that vanishes has used one up.
      return db.exec(
          "WITH next AS (SELECT id FROM matches WHERE " + which +
              " AND avoid_workers NOT LIKE '%,' || $2 || ',%' "
              "ORDER BY (kind <> 'qualification'), id LIMIT 1 FOR UPDATE SKIP LOCKED) "
              "UPDATE matches m SET state = 'leased', lease_key = $1, lease_worker = $2, "
              "lease_deadline_ms = $3, attempts = m.attempts + 1 FROM next "
              "WHERE m.id = next.id RETURNING m.id",
          leaseKey, worker, deadline, now);
    };
    PgResult leased = take("state = 'queued'");
    // The new key replaces the old one, so from here on the previous holder's heartbeats and
    // results no longer match and are refused.
    if (leased.rows() == 0) leased = take("state = 'leased' AND lease_deadline_ms < $4");
    if (leased.rows() == 0) return std::nullopt;
    // Read inside the transaction, so the match returned already carries the new key, deadline and
    // attempt count.
    std::optional<StoredMatch> match = loadMatch(db, leased.get<int64_t>(0, 0));
    transaction.commit();
    return match;
  });
}

bool PostgresStorage::extendLease(Id matchId, const std::string& leaseKey, TimeMs deadline) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Sets the deadline instead of adding to it. The old deadline is not checked: a late heartbeat
    // still saves the lease as long as nobody has requeued or taken the match. False tells the
    // worker's side that the lease is gone.
    return db.exec(
                 "UPDATE matches SET lease_deadline_ms = $3 "
                 "WHERE id = $1 AND state = 'leased' AND lease_key = $2",
                 matchId, leaseKey, deadline)
               .affected() > 0;
  });
}

bool PostgresStorage::releaseLease(Id matchId, const std::string& leaseKey) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Undoes the attempt that leaseNextMatch counted, since a worker that stops in good order says
    // nothing against the match: on its third lease the count goes from 3 back to 2. GREATEST
    // keeps it from falling below zero.
    return db.exec(
                 "UPDATE matches SET state = 'queued', lease_key = '', lease_worker = '', "
                 "lease_deadline_ms = 0, attempts = GREATEST(attempts - 1, 0) "
                 "WHERE id = $1 AND state = 'leased' AND lease_key = $2 AND $2 <> ''",
                 matchId, leaseKey)
               .affected() > 0;
  });
}

int PostgresStorage::requeueExpired(TimeMs now, int maxAttempts) {
  return withConnection(pool_, [&](PgConnection& db) {
    PgTransaction transaction(db);
    // The order of the two updates matters. With a limit of 3, an expired match on its third
    // attempt fails here, and one on its second is left for the next statement. Run the other way
    // round, the requeue would take both and no match would ever be given up.
    int64_t moved = db.exec(
                          "UPDATE matches SET state = 'failed', lease_key = '', finished_ms = $1 "
                          "WHERE state = 'leased' AND lease_deadline_ms < $1 AND attempts >= $2",
                          now, maxAttempts)
                        .affected();
    // Takes whatever expired leases remain. The attempt count is kept, so it adds up over leases
    // until the limit is reached. A deadline equal to now has not expired yet.
    moved += db.exec(
                   "UPDATE matches SET state = 'queued', lease_key = '', lease_worker = '' "
                   "WHERE state = 'leased' AND lease_deadline_ms < $1",
                   now)
                 .affected();
    transaction.commit();
    return static_cast<int>(moved);
  });
}

bool PostgresStorage::failMatch(Id matchId, TimeMs now) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Restricted to open matches, so a result that was accepted just before is not overwritten. If
    // the match was leased, its worker's later result is refused because the state is no longer
    // 'leased'.
    return db.exec(
                 "UPDATE matches SET state = 'failed', lease_key = '', finished_ms = $2 "
                 "WHERE id = $1 AND state IN ('queued', 'leased')",
                 matchId, now)
               .affected() > 0;
  });
}

ResultVerdict PostgresStorage::recordResult(const MatchResult& result, const std::string& leaseKey,
                                            const std::string& recording,
                                            const std::optional<VersionVerdict>& verdict) {
  return withConnection(pool_, [&](PgConnection& db) {
    PgTransaction transaction(db);
    // The match's row lock: a second result for it, from this server or
    // another, waits here and then finds the match done.
    PgResult locked =
        db.exec("SELECT state, lease_key FROM matches WHERE id = $1 FOR UPDATE", result.matchId);
    // This and the refusals below leave before anything is written, so the match and its lease
    // stay as they were and the holder may still send a correct result.
    if (locked.rows() == 0) return ResultVerdict::NoSuchMatch;
    const std::string state = locked.get<std::string>(0, 0);
    // Asked before the lease key is compared, because accepting a result clears the key. A worker
    // that sends its result again after losing the reply thus learns that the match is done,
    // rather than that it does not hold the lease.
    if (state == matchStateName(MatchState::Done)) return ResultVerdict::AlreadyDone;
    // The deadline is not looked at: a result that comes late is still accepted if the match has
    // not been requeued or leased to another worker in the meantime.
    if (state != matchStateName(MatchState::Leased) || leaseKey.empty() ||
        locked.get<std::string>(0, 1) != leaseKey) {
      return ResultVerdict::NotLeaseHolder;
    }
    PgResult slots = db.exec("SELECT version_id FROM match_slots WHERE match_id = $1 ORDER BY slot",
                             result.matchId);
    if (static_cast<size_t>(slots.rows()) != result.slots.size()) return ResultVerdict::WrongRobots;
    // Compared slot by slot, not as a set: for a match of versions 7 and 9, a result listing 9 and
    // then 7 is refused, since its outcomes would be written to the wrong slots.
    for (size_t k = 0; k < result.slots.size(); ++k) {
      if (result.slots[k].versionId != slots.get<int64_t>(static_cast<int>(k), 0)) {
        return ResultVerdict::WrongRobots;
      }
    }
    for (size_t k = 0; k < result.slots.size(); ++k) {
      const SlotOutcome& o = result.slots[k];
      db.exec(
          "UPDATE match_slots SET placed = $3, place = $4, kills = $5, survived = $6, "
          "outcome = $7, last_error = $8 WHERE match_id = $1 AND slot = $2",
          result.matchId, k, o.placed ? 1 : 0, o.place, o.kills, o.survived, o.outcome,
          o.lastError);
    }
    db.exec(
        "INSERT INTO results (match_id, worker, accepted_ms, results_json, result_hash, build) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        result.matchId, result.worker, result.accepted, result.resultsJson, result.resultHash,
        result.build);
    // Without a recording no row is stored, so recording() later returns nullopt instead of an
    // empty file.
    if (!recording.empty()) {
      db.exec("INSERT INTO recordings (match_id, data) VALUES ($1, $2)", result.matchId,
              PgBytes{recording});
    }
    // Clears the key but leaves lease_worker, which goes on naming the worker that held the match
    // last.
    db.exec("UPDATE matches SET state = 'done', lease_key = '', finished_ms = $2 WHERE id = $1",
            result.matchId, result.accepted);
    // A qualification's verdict is committed with its result, so a version cannot be left waiting
    // for a match that is already done, nor be judged without a stored result.
    if (verdict) updateVersionState(db, *verdict);
    // Its place in the readers' order is this transaction's id (the
    // column's default), so results commit side by side.
    db.exec("INSERT INTO result_order (match_id) VALUES ($1)", result.matchId);
    transaction.commit();
    return ResultVerdict::Accepted;
  });
}

std::optional<MatchResult> PostgresStorage::matchResult(Id matchId) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<MatchResult> {
    // nullopt until a result has been accepted. The results row holds what concerns the whole
    // match; the outcomes are read from the slots in a second query.
    PgResult r = db.exec(
        "SELECT worker, accepted_ms, results_json, result_hash, build, disputed FROM results "
        "WHERE match_id = $1",
        matchId);
    if (r.rows() == 0) return std::nullopt;
    MatchResult result;
    result.matchId = matchId;
    result.worker = r.get<std::string>(0, 0);
    result.accepted = r.get<int64_t>(0, 1);
    result.resultsJson = r.get<std::string>(0, 2);
    result.resultHash = r.get<std::string>(0, 3);
    result.build = r.get<std::string>(0, 4);
    result.disputed = r.get<int>(0, 5) != 0;
    PgResult slots = db.exec(
        "SELECT version_id, placed, place, kills, survived, outcome, last_error "
        "FROM match_slots WHERE match_id = $1 ORDER BY slot",
        matchId);
    for (int row = 0; row < slots.rows(); ++row) result.slots.push_back(slotRow(slots, row, 0));
    return result;
  });
}

std::optional<std::string> PostgresStorage::recording(Id matchId) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<std::string> {
    PgResult r = db.exec("SELECT data FROM recordings WHERE match_id = $1", matchId);
    if (r.rows() == 0) return std::nullopt;
    return r.bytes(0, 0);
  });
}

std::vector<Id> PostgresStorage::replaysOf(Id matchId) {
  return withConnection(pool_, [&](PgConnection& db) {
    // Limited to replays that are done, so a caller comparing them finds a stored result for each.
    // Replays still open or given up are left out.
    PgResult r = db.exec(
        "SELECT id FROM matches WHERE verifies = $1 AND state = 'done' ORDER BY id", matchId);
    std::vector<Id> ids;
    for (int row = 0; row < r.rows(); ++row) ids.push_back(r.get<int64_t>(row, 0));
    return ids;
  });
}

void PostgresStorage::markDisputed(Id matchId) {
  withConnection(pool_, [&](PgConnection& db) {
    // Marking twice changes nothing further, and a match without a result is passed over silently.
    return db.exec("UPDATE results SET disputed = 1 WHERE match_id = $1", matchId).affected();
  });
}

void PostgresStorage::flagWorker(const std::string& label, const std::string& reason, TimeMs now) {
  withConnection(pool_, [&](PgConnection& db) {
    return db
        .exec(
            "INSERT INTO worker_flags (label, reason, flagged_ms) VALUES ($1, $2, $3) "
            "ON CONFLICT (label) DO NOTHING",
            label, reason, now)
        .affected();
  });
}

bool PostgresStorage::clearWorker(const std::string& label) {
  return withConnection(pool_, [&](PgConnection& db) {
    return db.exec("DELETE FROM worker_flags WHERE label = $1", label).affected() > 0;
  });
}

std::optional<std::string> PostgresStorage::workerFlag(const std::string& label) {
  return withConnection(pool_, [&](PgConnection& db) -> std::optional<std::string> {
    PgResult r = db.exec("SELECT reason FROM worker_flags WHERE label = $1", label);
    // No row means that the worker is not flagged, which differs from a flag whose reason is
    // empty.
    if (r.rows() == 0) return std::nullopt;
    return r.get<std::string>(0, 0);
  });
}

std::vector<PlayedMatch> PostgresStorage::playedMatches(int64_t afterSequence) {
  return withConnection(pool_, [&](PgConnection& db) {
    // A result's number is its transaction's id, and only those below the
    // oldest transaction still running are read: every transaction below
    // that has ended, and every one to come gets a higher id, so a result
    // committed after this read never has a number below the ones it returns
    // (a transaction left open on the database delays the reading of new
    // results, not their acceptance). The new results first: left to itself
    // the planner (its statistics behind a fast-growing table) would walk
    // every done match instead, at every tick.
    PgResult r = db.exec(
        "WITH fresh AS MATERIALIZED (SELECT xact::text::bigint AS seq, match_id "
        "FROM result_order WHERE xact > $1::bigint::text::xid8 "
        "AND xact < pg_snapshot_xmin(pg_current_snapshot())) "
        "SELECT m.id, m.finished_ms, ro.seq, ms.version_id, ms.placed, ms.place, ms.kills, "
        "ms.survived, ms.outcome, ms.last_error FROM fresh ro "
        "JOIN matches m ON m.id = ro.match_id JOIN match_slots ms ON ms.match_id = m.id "
        "WHERE m.state = 'done' AND m.kind = 'ladder' AND m.verifies = 0 "
        "ORDER BY ro.seq, ms.slot",
        afterSequence);
    std::vector<PlayedMatch> list;
    for (int row = 0; row < r.rows(); ++row) {
      const Id id = r.get<int64_t>(row, 0);
      // One row per slot arrives, and the ordering keeps a match's rows together since
      // recordResult gives each match its own transaction number. A change of id therefore starts
      // the next match, and its slots follow in order.
      if (list.empty() || list.back().matchId != id) {
        list.push_back(PlayedMatch{id, {}, r.get<int64_t>(row, 1), r.get<int64_t>(row, 2)});
      }
      list.back().slots.push_back(slotRow(r, row, 3));
    }
    return list;
  });
}

void PostgresStorage::appendRatings(const std::vector<RatingPoint>& points) {
  withConnection(pool_, [&](PgConnection& db) {
    PgTransaction transaction(db);
    // Two servers refitting at once would pick the same next numbers.
    db.exec("SELECT pg_advisory_xact_lock($1)", kRatingsLock);
    for (const RatingPoint& p : points) {
      // Numbers run separately for each version, starting at 1. Each insert sees the ones before
      // it in this transaction, so two points of the same version in one list get consecutive
      // numbers in the list's order.
      db.exec(
          "INSERT INTO ratings (version_id, at_ms, seq, rating, low, high, matches) "
          "SELECT $1, $2, COALESCE(MAX(seq), 0) + 1, $3, $4, $5, $6 FROM ratings "
          "WHERE version_id = $1",
          p.versionId, p.at, p.rating, p.low, p.high, p.matches);
    }
    transaction.commit();
    return 0;
  });
}

std::vector<RatingPoint> PostgresStorage::latestRatings() {
  return withConnection(pool_, [&](PgConnection& db) {
    return ratingRows(
        db.exec("SELECT DISTINCT ON (version_id) version_id, at_ms, rating, low, high, matches "
                "FROM ratings ORDER BY version_id, seq DESC"));
  });
}

std::vector<RatingPoint> PostgresStorage::ratingHistory(Id versionId) {
  return withConnection(pool_, [&](PgConnection& db) {
    return ratingRows(
        db.exec(std::string(kRatingColumns) + "WHERE version_id = $1 ORDER BY seq", versionId));
  });
}

uint64_t PostgresStorage::nextCounter(const std::string& name, uint64_t count) {
  return withConnection(pool_, [&](PgConnection& db) {
    // One statement: the row is made or counted up under its lock.
    return static_cast<uint64_t>(
        db.exec("INSERT INTO counters (name, value) VALUES ($1, $2) "
                "ON CONFLICT (name) DO UPDATE SET value = counters.value + $2 "
                "RETURNING value - $2",
                name, count)
            .get<int64_t>(0, 0));
  });
}

}  // namespace ladder

// SQLite connection, statements and transactions.
#include "ladder/storage/sqlite_db.h"

namespace ladder {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so this has to run before another
// call on db replaces the message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw StorageError("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
  // A throw here skips the destructor, but nothing leaks: sqlite3_prepare_v2 leaves statement_
  // null when it fails.
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail(db, sql);
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
  // bound and die before step().
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::string& bytes) {
  if (sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

bool SqliteStatement::step() {
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  fail(db_, "step");
}

void SqliteStatement::run() {
  // Steps to the end, since a statement's work is complete only at SQLITE_DONE. Rows, if there are
  // some, are dropped.
  while (step()) {
  }
}

int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::text(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  // SQLite returns a null pointer for NULL and for a zero-length blob, so both read as an empty
  // string. The explicit size keeps zero bytes inside the data.
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size))
               : std::string();
}

SqliteDatabase::SqliteDatabase(const std::string& path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // message is copied first because closing frees it, and the destructor won't run after a throw
    // from here.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StorageError("sqlite: cannot open " + path + ": " + message);
  }
  // Another connection (a second process on the same file) holding the
  // write lock is waited for, not failed on.
  sqlite3_busy_timeout(db_, 5000);
}

SqliteDatabase::~SqliteDatabase() {
  // sqlite3_close refuses while a statement is unfinalized, so each SqliteStatement on this
  // connection must be destroyed before it.
  sqlite3_close(db_);
}

void SqliteDatabase::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before sqlite3_free releases SQLite's buffer.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StorageError("sqlite: " + text);
  }
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (const StorageError&) {
    // Nothing more to do: the connection rolls back when it closes.
  }
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeded: if it throws, done_ stays false and the destructor rolls
  // back.
  done_ = true;
}

}  // namespace ladder

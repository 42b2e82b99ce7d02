// A thin layer over SQLite's C API: one connection, prepared statements
// with bound parameters only (no text is ever pasted into SQL), and a
// transaction guard that rolls back unless committed. Errors throw
// StorageError with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "ladder/storage/storage.h"

namespace ladder {

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters by position, 1 first; each returns *this for chaining.
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, const std::string& text);
  SqliteStatement& bindBlob(int index, const std::string& bytes);

  // Steps once: true while a row is there to read.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;  // also blobs, as bytes

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
 public:
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  sqlite3* handle() { return db_; }
  // Runs fixed SQL text without parameters (schema, pragmas).
  void exec(const std::string& sql);
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction (the write lock at once, so two writers
// never deadlock upgrading), ROLLBACK on destruction unless commit() ran.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  void commit();

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

}  // namespace ladder

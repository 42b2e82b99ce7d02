// The storage contract on SQLite files in a scratch folder, and what only
// the SQLite store promises: WAL mode and the migrations it records.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "ladder/storage/migrations.h"
#include "ladder/storage/sqlite_storage.h"
#include "storage_contract.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps two test runs on one machine out of each other's files. Each call in a
// process builds the same path, so pathOf() and TearDown() agree on the folder without sharing a
// variable.
fs::path scratch() {
  return fs::temp_directory_path() / ("ladder-storage-" + std::to_string(getpid()));
}

// Removes the scratch folder when the program ends.
struct ScratchFolder : testing::Environment {
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
  }
};
// Registered during static initialisation, before any test runs; googletest takes ownership, so
// nothing here deletes it.
testing::Environment* const scratchFolder = testing::AddGlobalTestEnvironment(new ScratchFolder);

std::string pathOf(const std::string& place) {
  fs::path dir = scratch();
  fs::create_directories(dir);
  return (dir / (place + ".sqlite")).string();
}

// Starts from an empty database, whereas openSqlite() keeps what an earlier store left under the
// same place.
std::unique_ptr<ladder::Storage> createSqlite(const std::string& place) {
  const std::string path = pathOf(place);
  // The -wal and -shm files belong to the database beside them, so all three go together. Removing
  // a file that does not exist is not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  return std::make_unique<ladder::SqliteStorage>(path);
}

std::unique_ptr<ladder::Storage> openSqlite(const std::string& place) {
  return std::make_unique<ladder::SqliteStorage>(pathOf(place));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, StorageContract,
                         testing::Values(StorageBackend{"sqlite", createSqlite, openSqlite}),
                         backendName);

TEST(SqliteStorage, UsesWalModeAndRecordsEveryMigration) {
  const std::string path = pathOf("wal_and_migrations");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  { ladder::SqliteStorage store(path); }
  // The store above is already destroyed, so this second connection sees only what reached the
  // file. WAL mode is recorded there and survives the close.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto single = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
    std::string value;
    // Without a row the value stays empty and the comparison fails. The text is copied because
    // finalizing the statement frees SQLite's buffer.
    if (sqlite3_step(s) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return value;
  };
  EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
  const auto& migrations = ladder::sqliteMigrations();
  ASSERT_FALSE(migrations.empty());
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_migrations"), std::to_string(migrations.size()));
  EXPECT_EQ(single("SELECT name FROM schema_migrations ORDER BY number LIMIT 1"),
            migrations.front().name);
  // Strictly rising numbers rule out duplicates and make front() the lowest, which the LIMIT 1
  // query above relies on.
  for (size_t k = 1; k < migrations.size(); ++k) {
    EXPECT_LT(migrations[k - 1].number, migrations[k].number);
  }
  sqlite3_close(db);
}

TEST(SqliteStorage, ANameWithQuotesIsDataNotSql) {
  ladder::SqliteStorage store(":memory:");
  const std::string name = "x'); DROP TABLE players; --";
  ASSERT_TRUE(store.addPlayer(name, "h", 1));
  EXPECT_EQ(store.playerByName(name)->name, name);
  EXPECT_EQ(store.players().size(), 1u);
}

// Choosing the backend by the database argument's form.
#include "ladder/storage/open_storage.h"

#include "ladder/storage/postgres_storage.h"
#include "ladder/storage/sqlite_storage.h"

namespace ladder {

// Picks the backend by a case-sensitive prefix test: rfind from position 0 can match nowhere but
// at the start, so a path that merely contains a scheme opens SQLite.
bool isPostgresUri(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> openStorage(const std::string& database) {
  if (isPostgresUri(database)) return std::make_unique<PostgresStorage>(database);
  return std::make_unique<SqliteStorage>(database);
}

}  // namespace ladder

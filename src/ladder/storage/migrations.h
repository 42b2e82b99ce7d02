// The schema migrations kept as numbered SQL files in the repository
// (src/ladder/migrations/common/NNNN_name.sql, or one file per dialect in
// migrations/DIALECT/ where the SQL must differ), built into the program so
// that a store applies the ones it lacks when it opens, in number order.
// Both dialects have the same list: the same numbers and names.
#pragma once

#include <string>
#include <vector>

namespace ladder {

struct Migration {
  int number = 0;
  std::string name;  // the file name
  std::string sql;
};

// The SQLite dialect's migrations, lowest number first.
const std::vector<Migration>& sqliteMigrations();
// PostgreSQL's, the same list.
const std::vector<Migration>& postgresqlMigrations();

}  // namespace ladder

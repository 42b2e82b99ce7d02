// The schema migrations kept as numbered SQL files in the repository
// (src/ladder/migrations/DIALECT/NNNN_name.sql), built into the program so
// that a store applies the ones it lacks when it opens, in number order.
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

}  // namespace ladder

// The store that a --db argument names: a postgresql:// (or postgres://)
// connection URI opens the PostgreSQL storage, anything else is the path of
// an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "ladder/storage/storage.h"

namespace ladder {

bool isPostgresUri(const std::string& database);

// Throws StorageError when the store cannot be opened.
std::unique_ptr<Storage> openStorage(const std::string& database);

}  // namespace ladder

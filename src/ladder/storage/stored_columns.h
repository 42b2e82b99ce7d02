// How the storage backends keep what has no column type of its own: a
// replay's workers to avoid, and a match's state and kind read back from
// their stored names. One form for every backend, so a database written by
// one reads the same through any.
#pragma once

#include <string>
#include <vector>

#include "ladder/storage/storage.h"

namespace ladder {

// The workers a replay avoids, as one text ",a,b," that LIKE can search
// for ",worker,"; empty for none.
std::string avoidColumn(const std::vector<std::string>& workers);
std::vector<std::string> avoidOf(const std::string& column);

// The state or kind stored under `name`; an unknown state is a
// StorageError.
MatchState matchStateNamed(const std::string& name);
MatchKind matchKindNamed(const std::string& name);

}  // namespace ladder

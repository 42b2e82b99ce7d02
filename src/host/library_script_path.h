// Which librobot.js the client runs: the one in the working directory, or,
// when there is none and the client is installed, the installed copy.
#pragma once

#include <string>

// "librobot.js" while the working directory holds an entry of that name or
// no installed copy exists (so a build-tree client fails as before when the
// file is missing); otherwise the installed copy's full path.
std::string libraryScriptPath();

// When librobot.js cannot be found at all: where the client looked and how to
// get one, as one line ending in a newline; "" when a file was there to run.
std::string missingLibraryHint();

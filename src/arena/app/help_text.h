// The closing part of `arena --help`: how the standings are ranked, where a
// match finds the client and librobot.js, what the match clients may do, and
// what the exit statuses mean.
#pragma once

#include <string>

std::string arenaHelpFooter();

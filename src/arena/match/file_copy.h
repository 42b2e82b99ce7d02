// The runner's copy of a file into a client's scratch directory (the
// library beside each client). Plain read and write calls, each retried
// when a signal interrupts it: the arena's own signals (a client exiting,
// Ctrl-C) must not make a client fail to start with "Interrupted system
// call", as the standard library's copy can.
#pragma once

#include <string>

// Copies `from` to `to` (created, or emptied first, with mode 0644). False
// with `error` set to the system's reason when it cannot.
bool copyFileWhole(const std::string& from, const std::string& to, std::string& error);

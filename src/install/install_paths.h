// Where an installed copy of the tools keeps its shared files. An install
// puts the programs into PREFIX/bin and their files into
// PREFIX/share/robot-combat; the programs find that folder from their own
// executable's path, so any prefix, or an unpacked package, works as it is.
// A build tree has no such folder, and callers then keep their build-tree
// defaults.
#pragma once

#include <filesystem>
#include <optional>

// The shared-files folder of an install holding `executable`, if it exists.
std::optional<std::filesystem::path> installedDataDirOf(const std::filesystem::path& executable);

// The same for the running program (its path from /proc/self/exe).
std::optional<std::filesystem::path> installedDataDir();

// `relative` inside the running program's installed folder, if that file or
// folder exists there.
std::optional<std::filesystem::path> installedFile(const std::filesystem::path& relative);

// The installed folder is found by a path fixed at build time relative to
// the programs' folder (ROBOT_DATA_FROM_BIN), never by an absolute prefix.
#include "install/install_paths.h"

#include <system_error>

namespace fs = std::filesystem;

std::optional<fs::path> installedDataDirOf(const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  fs::path dir = (executable.parent_path() / ROBOT_DATA_FROM_BIN).lexically_normal();
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::nullopt;
  return dir;
}

std::optional<fs::path> installedDataDir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return installedDataDirOf(self);
}

std::optional<fs::path> installedFile(const fs::path& relative) {
  std::optional<fs::path> dir = installedDataDir();
  if (!dir) return std::nullopt;
  fs::path file = *dir / relative;
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  return file;
}

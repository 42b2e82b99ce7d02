// A file in the working directory always wins, even one that cannot be read:
// the player put it there, and its error is the one to report.
#include "host/library_script_path.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "install/install_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryScript = "librobot.js";

}  // namespace

std::string libraryScriptPath() {
  std::error_code error;
  if (fs::exists(fs::symlink_status(kLibraryScript, error))) return kLibraryScript;
  std::optional<fs::path> installed = installedFile(fs::path("lib") / kLibraryScript);
  return installed ? installed->string() : std::string(kLibraryScript);
}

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

std::string missingLibraryHint() {
  std::error_code error;
  if (fs::exists(fs::symlink_status(libraryScriptPath(), error))) return "";
  fs::path here = fs::current_path(error);
  std::string where = error ? std::string("the working directory") : here.string();
  std::optional<fs::path> data = installedDataDir();
  std::string installed =
      data ? "nor in this install's " + (*data / "lib").string()
           : std::string("and this client is not an installed one, so it has no copy of its own");
  return "librobot.js: not in " + where + " " + installed +
         ". Copy lib/librobot.js of the source tree here (the build puts one beside build/robot, "
         "so `cd build && ./robot ../my.js` finds it), or use an installed client (make install "
         "or the package), which falls back to its own copy\n";
}

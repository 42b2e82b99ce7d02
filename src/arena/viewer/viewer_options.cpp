// Declaration of the viewer's command-line options.
#include "arena/viewer/viewer_options.h"

#include <CLI/CLI.hpp>

#include "install/install_paths.h"

// Binds each command-line option to a field of the caller's options record, so parsing writes
// straight into it and a field whose option is absent keeps its default. The record must therefore
// outlive the parse, and webRootOf gives the user's choice only once parsing is done.
void declareViewerOptions(CLI::App& app, ViewerOptions& options) {
  // The handle is kept because --replay and --control name it as a prerequisite: parsing fails
  // when either is given without --http. The range excludes the default -1, so leaving the option
  // out is how the viewer stays off.
  CLI::Option* http =
      app.add_option("--http", options.httpPort,
                     "Serve the live viewer page and its stream on this HTTP port, at the --listen "
                     "address (0: any free port; the address is printed at start)")
          ->type_name("PORT")
          ->check(CLI::Range(0, 65535));
  // Does not need --http: a record file alone makes active() true while serving() stays false.
  app.add_option("--record", options.recordFile,
                 "Write every viewer snapshot to FILE, one JSON line each, for replay; a FILE "
                 "named *.gz is gzip-compressed (about a fifteenth of the size)")
      ->type_name("FILE");
  app.add_option("--replay", options.replayFile,
                 "Run no match: serve the recording FILE (plain or .gz) to the viewer page "
                 "(needs --http)")
      ->type_name("FILE")
      ->check(CLI::ExistingFile)
      ->needs(http);
  app.add_flag("--control", options.control,
               "Lockstep with --http: the viewer page, opened on this machine, gets pause, step "
               "and speed buttons that drive the match's virtual clock (the outcome is the same)")
      ->needs(http);
  app.add_option("--web-root", options.webRoot,
                 "Folder with the viewer page's files (default: the installed page, or web/ of the "
                 "source tree)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  // The default shown in the help is read from the field here, at declaration, so 16 unless the
  // caller changed it before.
  app.add_option("--max-viewers", options.maxViewers,
                 "Most viewer pages streaming at once; more are refused")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--http-host", options.httpHosts,
                 "A host name under which pages may reach the viewer, besides the listening "
                 "address (and localhost when it is a loopback one); repeat for more")
      ->type_name("NAME");
}

std::string webRootOf(const ViewerOptions& options) {
  if (!options.webRoot.empty()) return options.webRoot;
  // Reached only without --web-root; the directory check above does not cover this path or the
  // next.
  if (auto installed = installedFile("web")) return installed->string();
  return ARENA_WEB_ROOT;
}

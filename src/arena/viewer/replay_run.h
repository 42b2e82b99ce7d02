// `arena --replay FILE --http PORT`: no match, only the viewer page and the
// recording it plays, until a signal ends the run.
#pragma once

#include <iosfwd>
#include <string>

#include "arena/viewer/viewer_options.h"

// The process's exit status: 0 after a signal, 1 when the port cannot be used.
int runViewerReplay(const ViewerOptions& options, const std::string& listenAddress,
                    std::ostream& out, std::ostream& err);

// The Content-Disposition of the served recording: its own file name (the
// last part of `path`), percent-encoded, so the page can show it.
std::string recordingDisposition(const std::string& path);

// `arena --replay FILE --http PORT`: no match, only the viewer page and the
// recording it plays, until a signal ends the run.
#pragma once

#include <iosfwd>
#include <string>

#include "arena/viewer/viewer_hub.h"
#include "arena/viewer/viewer_options.h"

// The process's exit status: 0 after a signal, 1 when the port cannot be used.
int runViewerReplay(const ViewerOptions& options, const std::string& listenAddress,
                    std::ostream& out, std::ostream& err);

// The Content-Disposition of the served recording: its own file name (the
// last part of `path`), percent-encoded, so the page can show it.
std::string recordingDisposition(const std::string& path);

// The recording at `path` as the page is sent it: a compressed one as it
// is, marked as gzip data (not as a content encoding, which the browser
// would undo unasked: the page decompresses it itself, as it does a file
// picked from disk), with its own name.
ServedFile recordingFile(const std::string& path);

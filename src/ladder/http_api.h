// The ladder's HTTP routes: the pages, JSON under /api/ (docs/ladder.md),
// the workers' protocol, and the viewer's files under /viewer/ with the
// stored recordings, so that a match's replay link opens the viewer on it.
#pragma once

#include <string>

#include "ladder/http_server.h"
#include "ladder/service.h"

namespace ladder {

struct HttpLimits {
  size_t smallBody = 64 * 1024;    // every request but these two
  size_t uploadBody = 2u << 20;    // a robot upload
  size_t resultBody = 128u << 20;  // a worker's result with its recording
};

// Handlers that answer through `service`; `webRoot` holds the viewer.
HttpHandlers ladderHandlers(LadderService& service, const std::string& webRoot,
                            HttpLimits limits = {});

}  // namespace ladder

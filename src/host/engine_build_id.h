// Identifies the engine library the process runs on, so that a saved
// self-hosted stencil is only ever taken back by the very build that made it.
#pragma once

#include <js/BuildId.h>

// The build id operation for JS::SetProcessBuildIdOp: the engine's version
// and the GNU build id of its shared library. Fails when the library carries
// no build id, and the engine then compiles its self-hosted code as usual.
bool engineBuildId(JS::BuildIdCharVector* id);

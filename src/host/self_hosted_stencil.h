// The engine's self-hosted stencil, made at build time on this very engine
// library. Empty when the library carries no build id.
#pragma once

#include <js/Initialization.h>

JS::SelfHostedCache embeddedSelfHostedStencil();

// import() in a script. Scripts are classic scripts on one global and the
// client has no module loader, so every dynamic import is refused: the call
// gives a promise rejected with an Error that names the module.
#pragma once

#include <jsapi.h>

void refuseDynamicImports(JSContext* cx);

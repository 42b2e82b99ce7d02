// Hands the generated stencil bytes to the engine.
#include "host/self_hosted_stencil.h"

#include <cstddef>
#include <cstdint>

extern const size_t selfHostedStencilSize;
extern const uint8_t selfHostedStencil[];

JS::SelfHostedCache embeddedSelfHostedStencil() {
  return JS::SelfHostedCache(selfHostedStencil, selfHostedStencilSize);
}

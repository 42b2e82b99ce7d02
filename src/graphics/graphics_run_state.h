// What the graphics object keeps for one run: whether its link is connected.
// The run holds it (RunContext_t::graphicsState); natives reach it through
// graphicsRunState.
#pragma once

#include "host/run_context.h"

struct GraphicsRunState {
  // False until a graphics.connect returns normally; never cleared. While
  // false every drawing function returns 0 without looking at its arguments.
  bool connected = false;
};

// The run's graphics state, made on first use.
inline GraphicsRunState& graphicsRunState(RunContext_t& run) {
  if (run.graphicsState.get() == nullptr) {
    run.graphicsState.set(new GraphicsRunState, [](GraphicsRunState* state) { delete state; });
  }
  return *run.graphicsState.get();
}

// RunContext_t: everything one run of the client holds between script calls
// — the robot and graphics links, the run's flags, its timers and clock, and
// handles on what the floors above keep for the run (the robot object's and
// the graphics object's own state). The program makes one before the
// global's first script and keeps it until the engine goes; natives reach it
// through runContext(cx) rather than through process-wide objects, so a test
// can run the natives in-process over links of its own.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/random_streams.h"
#include "foundation/connect_arguments.h"
#include "foundation/diagnostics.h"
#include "foundation/run_flags.h"
#include "host/clock.h"
#include "host/floor_state.h"
#include "host/timers.h"
#include "link/controller.h"
#include "link/graphics_link.h"
#include "link/match_commands.h"

// What the robot floor (robot/robot_run_state.h) and the graphics floor
// (graphics/graphics_run_state.h) keep for a run.
struct RobotRunState;
struct GraphicsRunState;

struct RunContext_t {
  // Both links over the blocking socket.
  RunContext_t() = default;
  // Links over the given transports.
  RunContext_t(std::unique_ptr<LinkTransport_t> robotTransport,
               std::unique_ptr<LinkTransport_t> graphicsTransport)
      : controller(std::move(robotTransport)), graphics(std::move(graphicsTransport)) {}
  RunContext_t(const RunContext_t&) = delete;
  RunContext_t& operator=(const RunContext_t&) = delete;

  // Drops every root the run holds; must run before the engine's context goes.
  void releaseRoots() {
    timers.clear();
    robotState.reset();
    graphicsState.reset();
  }

  Controller_t controller;
  Graphics_t graphics;
  RunFlags flags;
  TimerTable_t timers;
  // Behind Date.now, sleep, yield and every timer: the wall clock, started
  // with the run, unless a lockstep match gives the arena's.
  std::unique_ptr<ClientClock> clock = makeStartedWallClock();
  // What the match runner told this client; an ordinary client's defaults.
  MatchClientSettings match;
  // Math.random's stream when the runner gave a seed; else the engine's own.
  std::optional<Xoshiro256> mathRandom;
  // Where connect goes for what a script leaves out; the command line may
  // name another host and ports.
  ConnectDefaults connectDefaults;
  // The diagnostics mode's record; the mode is on only once the program
  // enables it for the global.
  ScriptDiagnostics diagnostics;

  FloorState<RobotRunState> robotState;
  FloorState<GraphicsRunState> graphicsState;
};

// Hands `run` to the natives of the current global (kept with its realm,
// not owned); the global must not run scripts after `run` is gone.
void attachRunContext(JSContext* cx, RunContext_t* run);

// The context of the current global. Natives only run with one attached.
RunContext_t& runContext(JSContext* cx);

// The same, or null outside a realm or before one is attached (for hooks the
// engine may call at any time, such as its out-of-memory callback).
RunContext_t* runContextIfAttached(JSContext* cx);

// What a viewer page may ask of a lockstep match started with --control:
// pause, resume, step some ticks, or change the speed. A message is read as
// one of these or not at all; everything else a page sends is ignored.
#pragma once

#include <optional>
#include <string_view>

struct ControlRequest {
  enum class Action { Pause, Resume, Step, Speed };
  Action action = Action::Pause;
  int ticks = 0;       // Step: ticks to advance, 1..kMaxStepTicks
  double speed = 0.0;  // Speed: virtual seconds per wall second
};

// A step longer than this (ten minutes at 100 ticks a second) is refused.
constexpr int kMaxStepTicks = 60000;
// The same bounds as --speed.
constexpr double kMinControlSpeed = 0.01;
constexpr double kMaxControlSpeed = 1000.0;

// {"type":"control","action":"pause"|"resume"|"step"|"speed", "ticks":N,
// "speed":X}; none for anything else, including values out of bounds.
std::optional<ControlRequest> parseControlRequest(std::string_view text);

// Reading a page's control request.
#include "arena/viewer/page_control.h"

#include <cmath>
#include <nlohmann/json.hpp>

// Turns one text from a page into a ControlRequest, or into nothing as soon as a check fails. The
// envelope is checked first, then the action name, then the one argument that action needs, so a
// caller never sees a half-filled request.
std::optional<ControlRequest> parseControlRequest(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next check.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  const auto action = message.find("action");
  if (type == message.end() || *type != "control") return std::nullopt;
  if (action == message.end() || !action->is_string()) return std::nullopt;
  ControlRequest request;
  const std::string& name = action->get_ref<const std::string&>();
  if (name == "pause") {
    request.action = ControlRequest::Action::Pause;
  } else if (name == "resume") {
    request.action = ControlRequest::Action::Resume;
  } else if (name == "step") {
    const auto ticks = message.find("ticks");
    if (ticks == message.end() || !ticks->is_number_integer()) return std::nullopt;
    const int64_t n = ticks->get<int64_t>();
    // Checked while still 64 bits wide: narrowed first, 4294967297 would typically become 1 and
    // pass.
    if (n < 1 || n > kMaxStepTicks) return std::nullopt;
    request.action = ControlRequest::Action::Step;
    request.ticks = static_cast<int>(n);
  } else if (name == "speed") {
    const auto speed = message.find("speed");
    if (speed == message.end() || !speed->is_number()) return std::nullopt;
    const double x = speed->get<double>();
    if (!std::isfinite(x) || x < kMinControlSpeed || x > kMaxControlSpeed) return std::nullopt;
    request.action = ControlRequest::Action::Speed;
    request.speed = x;
  } else {
    return std::nullopt;
  }
  return request;
}

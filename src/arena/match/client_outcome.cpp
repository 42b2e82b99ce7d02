// Text and JSON forms of the clients' outcomes.
#include "arena/match/client_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

std::string signalText(int sig) {
  const char* name = strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
}

const char* endName(ClientEnd end) {
  switch (end) {
    case ClientEnd::Running:
      return "running";
    case ClientEnd::FailedToStart:
      return "failed-to-start";
    case ClientEnd::Exited:
      return "exited";
    case ClientEnd::Crashed:
      return "crashed";
    case ClientEnd::Stopped:
      return "stopped";
    case ClientEnd::OverThinkLimit:
      return "think-limit";
  }
  return "unknown";
}

}  // namespace

std::string describeOutcome(const ClientOutcome& o) {
  switch (o.end) {
    case ClientEnd::Running:
      return "running";
    case ClientEnd::FailedToStart:
      return "failed to start: " + o.detail;
    case ClientEnd::Exited:
      return "exited with status " + std::to_string(o.exitStatus) + " after " + seconds(o.seconds);
    case ClientEnd::Crashed:
      return "crashed: killed by " + signalText(o.signal) + " after " + seconds(o.seconds);
    case ClientEnd::Stopped:
      return o.forced ? "still running at the end; killed after the grace period"
                      : "still running at the end; stopped by the arena";
    case ClientEnd::OverThinkLimit:
      return "over its thinking limit (stuck in a loop?)";
  }
  return "unknown";
}

std::string formatClientTable(const std::vector<ClientOutcome>& outcomes) {
  size_t nameWidth = 4;
  size_t scriptWidth = 6;
  for (const ClientOutcome& o : outcomes) {
    nameWidth = std::max(nameWidth, o.name.size());
    scriptWidth = std::max(scriptWidth, o.script.size());
  }
  std::ostringstream out;
  auto pad = [](const std::string& text, size_t width) {
    return text + std::string(width - text.size() + 2, ' ');
  };
  out << pad("name", nameWidth) << pad("script", scriptWidth) << "outcome\n";
  for (const ClientOutcome& o : outcomes) {
    out << pad(o.name, nameWidth) << pad(o.script, scriptWidth) << describeOutcome(o) << "\n";
  }
  return out.str();
}

nlohmann::json clientsJson(const std::vector<ClientOutcome>& outcomes) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ClientOutcome& o : outcomes) {
    nlohmann::json row = {{"name", o.name},
                          {"script", o.script},
                          {"end", endName(o.end)},
                          {"seconds", o.seconds},
                          {"outcome", describeOutcome(o)}};
    if (o.end == ClientEnd::Exited) row["exitStatus"] = o.exitStatus;
    if (o.signal != 0) row["signal"] = o.signal;
    if (!o.detail.empty()) row["detail"] = o.detail;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool writeMatchResults(const std::string& path, const std::string& standingsJsonText,
                       const std::vector<ClientOutcome>& outcomes, std::string& error) {
  nlohmann::json doc = nlohmann::json::parse(standingsJsonText, nullptr, false);
  if (!doc.is_object()) doc = nlohmann::json::object();
  doc["clients"] = clientsJson(outcomes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot open " + path;
    return false;
  }
  out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// A double as the shortest text that reads back as the same double, for
// words that another run parses again (a match's arguments, a plan line).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string exactNumberText(double value) {
  char text[64];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

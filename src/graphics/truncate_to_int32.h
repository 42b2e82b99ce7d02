// The integer of a drawing command that scripts pass as a plain number: the
// fraction is dropped toward zero, and values no int32 can hold are pinned.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// NaN gives 0 and values beyond the 32-bit range saturate, so the cast below
// is always defined.
constexpr int32_t truncateToInt32(double d) {
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (d != d) return 0;
  if (d <= kMin) return std::numeric_limits<int32_t>::min();
  if (d >= kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// The truncated integer of the drawing commands at its edges: the fraction goes
// toward zero, NaN is 0, and out-of-range values stop at the int32 bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "graphics/truncate_to_int32.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct TruncateCase {
  const char* name;
  double input;
  int32_t expected;
};

// Test listings show the row name instead of the bytes.
void PrintTo(const TruncateCase& row, std::ostream* os) {
  *os << row.name;
}

class TruncateCases : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateCases, TowardZeroAndSaturating) {
  EXPECT_EQ(truncateToInt32(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TruncateCases,
    ::testing::Values(TruncateCase{"Positive", 2.9, 2}, TruncateCase{"Negative", -2.9, -2},
                      TruncateCase{"NegativeBelowOne", -0.5, 0}, TruncateCase{"Zero", 0.0, 0},
                      TruncateCase{"NaN", std::nan(""), 0},
                      TruncateCase{"JustBelowMaxPlusOne", 2147483647.9, kMax},
                      TruncateCase{"BelowMax", 2147483646.5, kMax - 1},
                      TruncateCase{"MaxPlusOne", 2147483648.0, kMax},
                      TruncateCase{"JustAboveMinMinusOne", -2147483648.9, kMin},
                      TruncateCase{"AboveMin", -2147483647.5, kMin + 1},
                      TruncateCase{"HugePositive", 1e300, kMax},
                      TruncateCase{"HugeNegative", -1e300, kMin},
                      TruncateCase{"PlusInfinity", std::numeric_limits<double>::infinity(), kMax},
                      TruncateCase{"MinusInfinity", -std::numeric_limits<double>::infinity(),
                                   kMin}),
    [](const ::testing::TestParamInfo<TruncateCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace

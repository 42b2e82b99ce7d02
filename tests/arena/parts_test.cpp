// Part prices and the parameter checks behind "Invalid part parameter".
#include "arena/world/parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// NaN compares false with every number, so a check written only as "less than zero" would let it
// through; that is why it has rows of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The part types differ, so each row wraps its own priceOf call in a function, which lets one
// table hold them all. The call is made in the loop, not while the table is built.
struct PartCase {
  const char* label;
  std::function<double()> price;
  double expected;
};

// The labels give the formula, with a, b, c and d as the part's parameters in order. The sensor is
// 0.5*300 + 40*1.5 + 20*2 = 150 + 60 + 40 = 250; the weapon is 6*10 + 0.2*200 + 40/0.5 + 0.1*300 =
// 60 + 40 + 80 + 30 = 210.
TEST(PartPrices, FollowThePriceTable) {
  const PartCase cases[] = {
      {"engine 2a+60b",
       [] {
         return priceOf(EnginePart{100, 2});
       },
       320},
      {"sensor .5a+40b+20c",
       [] {
         return priceOf(SensorPart{300, 1.5, 2});
       },
       250},
      {"battery .2a", [] { return priceOf(BatteryPart{500}); }, 100},
      {"turret 30a+20b",
       [] {
         return priceOf(TurretPart{2, 3});
       },
       120},
      {"weapon 6a+.2b+40/c+.1d",
       [] {
         return priceOf(WeaponPart{10, 200, 0.5, 300});
       },
       210},
      {"solar 15a", [] { return priceOf(SolarPanelPart{4}); }, 60},
      {"free engine",
       [] {
         return priceOf(EnginePart{0, 0});
       },
       0},
  };
  // Factors such as 0.2 and 0.1 have no exact binary form, so the comparison allows the few
  // last-place units that EXPECT_DOUBLE_EQ permits.
  for (const PartCase& c : cases) EXPECT_DOUBLE_EQ(c.price(), c.expected) << c.label;
}

// Same shape as PartCase, with a verdict in place of a price.
struct ValidityCase {
  const char* label;
  std::function<bool()> valid;
  bool expected;
};

// Each refused row spoils a single parameter and keeps the others acceptable, so a failure points
// at the check for that one value.
TEST(PartValidity, RefusesNegativeNonFiniteAndOutOfLimitParameters) {
  const ValidityCase cases[] = {
      {"engine ok",
       [] {
         return isValid(EnginePart{100, 1});
       },
       true},
      {"engine zero",
       [] {
         // Zero is a valid parameter here; only values below it are refused.
         return isValid(EnginePart{0, 0});
       },
       true},
      {"engine negative speed",
       [] {
         return isValid(EnginePart{-1, 1});
       },
       false},
      {"engine NaN turn",
       [] {
         return isValid(EnginePart{1, kNaN});
       },
       false},
      {"engine infinite",
       [] {
         return isValid(EnginePart{kInf, 1});
       },
       false},
      {"sensor full circle",
       [] {
         // The full circle itself is allowed, and the next row shows that the limit has no
         // tolerance: 1e-9 more is refused.
         return isValid(SensorPart{100, 2 * M_PI, 1});
       },
       true},
      {"sensor wider than a circle",
       [] {
         return isValid(SensorPart{100, 2 * M_PI + 1e-9, 1});
       },
       false},
      {"sensor negative range",
       [] {
         return isValid(SensorPart{-5, 1, 1});
       },
       false},
      {"battery negative", [] { return isValid(BatteryPart{-0.1}); }, false},
      {"battery NaN", [] { return isValid(BatteryPart{kNaN}); }, false},
      {"turret full arc",
       [] {
         return isValid(TurretPart{1, 2 * M_PI});
       },
       true},
      {"turret arc too wide",
       [] {
         // 7 is just over 2 * pi, about 6.283.
         return isValid(TurretPart{1, 7});
       },
       false},
      {"turret negative rate",
       [] {
         return isValid(TurretPart{-1, 1});
       },
       false},
      {"weapon shortest charge",
       [] {
         // The lower limit of the charge is inclusive: 0.1 passes and 0.09 does not. It also keeps
         // the price finite, since the charge divides 40 there: 0.1 gives 400, while zero would
         // divide by zero.
         return isValid(WeaponPart{10, 100, 0.1, 100});
       },
       true},
      {"weapon charge too short",
       [] {
         return isValid(WeaponPart{10, 100, 0.09, 100});
       },
       false},
      {"weapon zero charge",
       [] {
         return isValid(WeaponPart{10, 100, 0, 100});
       },
       false},
      {"weapon infinite range",
       [] {
         // Infinity is not negative and this parameter has no upper limit among the rows, so it
         // takes a finiteness check to refuse it.
         return isValid(WeaponPart{10, 100, 1, kInf});
       },
       false},
      {"weapon negative damage",
       [] {
         return isValid(WeaponPart{-1, 100, 1, 100});
       },
       false},
      {"solar ok", [] { return isValid(SolarPanelPart{3}); }, true},
      {"solar negative", [] { return isValid(SolarPanelPart{-3}); }, false},
      {"solar -inf", [] { return isValid(SolarPanelPart{-kInf}); }, false},
  };
  for (const ValidityCase& c : cases) EXPECT_EQ(c.valid(), c.expected) << c.label;
}

}  // namespace

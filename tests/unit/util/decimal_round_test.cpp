/*
 * Checks round_half_even at two decimal places, including exact ties, tiny and huge values, NaN
 * and infinity.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ql {
namespace {

TEST(RoundHalfEven, TwoPlacesOnTheExactBinaryValue) {
  struct Case {
    double in, out;
  };
  // 0.125 is stored exactly, so it is a true tie and goes to the even 0.12. 2.675 is stored
  // slightly below its decimal form and gives 2.67; 0.135 lies slightly above and gives 0.14.
  for (const Case& c :
       {Case{0.125, 0.12}, Case{0.375, 0.38}, Case{1.5, 1.5}, Case{0.0, 0.0}, Case{2.675, 2.67},
        Case{1.005, 1.0}, Case{0.135, 0.14}, Case{0.145, 0.14}, Case{0.005, 0.01}, Case{0.0049999, 0.0},
        Case{99.995, 100.0}, Case{0.625, 0.62}, Case{0.875, 0.88}, Case{123456.785, 123456.79},
        Case{9007199254740993.0, 9007199254740993.0}, Case{1e-300, 0.0}, Case{-0.125, -0.12},
        Case{5e-324, 0.0}}) {
    EXPECT_EQ(round_half_even(c.in, 2), c.out) << c.in;
  }
}

TEST(RoundHalfEven, NonFiniteValuesPassThrough) {
  EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 2),
            std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace ql

#include "numbers/real_math.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "host/failure.h"

namespace {

using services::Single;
using services::WorkReal;

TEST(RealMathTest, ToSingleRoundsOnceToNearestEven) {
  struct Case {
    WorkReal in;
    Single want;
  };
  const Case cases[] = {
      {1.5L, 1.5f},
      {-0.0L, -0.0f},
      {1 + 0x1p-24L, 1.0f},                         // tie, even stays
      {1 + 3 * 0x1p-24L, 1 + 0x1p-22f},             // tie, odd goes up
      {1 + 0x1p-24L + 0x1p-63L, 1 + 0x1p-23f},      // just above the tie: a detour through double would lose this
      {-(1 + 0x1p-24L + 0x1p-63L), -(1 + 0x1p-23f)},
      {FLT_MAX, FLT_MAX},
      {WorkReal(FLT_MAX) + 0x1p103L - 0x1p64L, FLT_MAX},  // just below half an ulp beyond the largest single
      {0x1p-149L, 0x1p-149f},                       // smallest subnormal
      {0x1p-150L, 0.0f},                            // half of it: tie to even gives 0
      {0x1p-150L + 0x1p-200L, 0x1p-149f},
      {3 * 0x1p-150L, 0x1p-148f},                   // subnormal tie rounds to even
      {1e-50L, 0.0f},
  };
  for (const Case& c : cases) {
    const Single got = services::toSingle(c.in);
    EXPECT_EQ(c.want, got) << "in=" << double(c.in);
    EXPECT_EQ(std::signbit(c.want), std::signbit(got)) << "in=" << double(c.in);
  }
}

TEST(RealMathTest, ToSingleFailsBeyondTheSingleRange) {
  const WorkReal tooLarge[] = {
      WorkReal(FLT_MAX) + 0x1p103L,  // the tie above the largest single: its significand is odd, so it rounds up
      -(WorkReal(FLT_MAX) + 0x1p103L),
      1e39L,
      -1e39L,
      std::numeric_limits<WorkReal>::infinity(),
      std::numeric_limits<WorkReal>::quiet_NaN(),
  };
  for (WorkReal x : tooLarge) EXPECT_EQ(6, failureOf([&] { services::toSingle(x); })) << double(x);
}

// A double goes to Single as it would through the working format: random
// doubles, ones next to the halfway points between singles, subnormals, and
// the edge of the range.
TEST(RealMathTest, DoubleToSingleIsTheRoundTripThroughWorkReal) {
  auto through = [](double x) -> std::optional<Single> {
    try {
      return services::toSingle(WorkReal(x));
    } catch (const services::Failure&) {
      return std::nullopt;
    }
  };
  auto direct = [](double x) -> std::optional<Single> {
    try {
      return services::toSingle(x);
    } catch (const services::Failure& failure) {
      EXPECT_EQ(6, failure.number);
      return std::nullopt;
    }
  };
  std::mt19937_64 random(2026);
  std::vector<double> values = {0.0, -0.0, 1e-46, 0x1p-149, 0x1p-150, 0x1.8p-150, 0x1p-126, 16777217.0,
                                FLT_MAX, 0x1.ffffffp127, 0x1.fffffefffffffp127, -0x1.ffffffp127, DBL_MAX};
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    switch (i % 3) {
      case 0: values.push_back(std::bit_cast<double>(bits)); break;
      case 1: {
        // Near a halfway point: a single's bits, then half a step and a few
        // doubles either way.
        const double single = std::bit_cast<Single>(static_cast<uint32_t>(bits));
        const double halfway = std::bit_cast<double>(std::bit_cast<uint64_t>(single) + (uint64_t{1} << 28));
        values.push_back(std::bit_cast<double>(std::bit_cast<uint64_t>(halfway) + (bits >> 40) % 5 - 2));
        break;
      }
      default: values.push_back(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 400) - 200));
    }
  }
  for (const double x : values) {
    if (std::isnan(x)) continue;
    const std::optional<Single> want = through(x), got = direct(x);
    ASSERT_EQ(want.has_value(), got.has_value()) << x;
    if (want) {
      ASSERT_EQ(std::bit_cast<uint32_t>(*want), std::bit_cast<uint32_t>(*got)) << x;
    }
  }
  EXPECT_EQ(6, failureOf([] { services::toSingle(std::nan("")); }));
}

// addSingles against the rule it stands for, sum in working precision and
// one rounding, on pairs of every kind: random bit patterns (mostly far
// apart in size), neighbours and near-opposites (the cancelling and the tie
// cases), and sums at the edge of the range. A failure must be the same.
TEST(RealMathTest, AddSinglesIsTheOnceRoundedSum) {
  auto reference = [](Single a, Single b) -> std::optional<Single> {
    try {
      return services::toSingle(WorkReal(a) + WorkReal(b));
    } catch (const services::Failure&) {
      return std::nullopt;
    }
  };
  auto added = [](Single a, Single b) -> std::optional<Single> {
    try {
      return services::addSingles(a, b);
    } catch (const services::Failure& failure) {
      EXPECT_EQ(6, failure.number);
      return std::nullopt;
    }
  };
  std::mt19937 random(2024);
  auto singleOf = [](uint32_t bits) { return std::bit_cast<Single>(bits); };
  int checked = 0;
  for (int i = 0; i < 300000; ++i) {
    const uint32_t bits = random();
    Single a = singleOf(bits), b;
    switch (i % 4) {
      case 0: b = singleOf(random()); break;
      case 1: b = singleOf(bits + random() % 64 - 32); break;             // a near neighbour
      case 2: b = -singleOf(bits + random() % 64 - 32); break;            // nearly opposite
      default: b = singleOf((bits & 0x807fffffu) | (random() % 40 + (bits >> 23 & 0xff) - 20) << 23); break;
    }
    if (std::isnan(a) || std::isnan(b)) continue;
    const std::optional<Single> want = reference(a, b), got = added(a, b);
    ASSERT_EQ(want.has_value(), got.has_value()) << a << " + " << b;
    if (want) {
      ASSERT_EQ(std::bit_cast<uint32_t>(*want), std::bit_cast<uint32_t>(*got)) << a << " + " << b;
    }
    ++checked;
  }
  EXPECT_GT(checked, 250000);
  EXPECT_EQ(FLT_MAX, services::addSingles(FLT_MAX, 0x1p102f));     // below the tie: stays
  EXPECT_EQ(6, failureOf([] { services::addSingles(FLT_MAX, 0x1p103f); }));  // the tie rounds up
  EXPECT_EQ(6, failureOf([] { services::addSingles(-FLT_MAX, -FLT_MAX); }));
}

TEST(RealMathTest, DivideRealFailsOnZeroDivisor) {
  EXPECT_EQ(11, failureOf([] { services::divideReal(5, 0); }));
  EXPECT_EQ(11, failureOf([] { services::divideReal(-5, -0.0L); }));
  EXPECT_EQ(6, failureOf([] { services::divideReal(0, 0); }));
  EXPECT_EQ(6, failureOf([] { services::divideReal(-0.0L, 0); }));
  const WorkReal inf = std::numeric_limits<WorkReal>::infinity();
  EXPECT_EQ(6, failureOf([&] { services::divideReal(inf, inf); }));
  EXPECT_EQ(6, failureOf([] { services::divideReal(LDBL_MAX, 0.5L); }));
}

TEST(RealMathTest, DivideRealKeepsWorkingPrecision) {
  EXPECT_EQ(0.0L, services::divideReal(0, 5));
  EXPECT_EQ(80.0L, services::divideReal(4000, 50));
  const WorkReal third = services::divideReal(1, 3);
  EXPECT_EQ(1.0L / 3.0L, third);
  EXPECT_NE(WorkReal(1.0 / 3.0), third);  // more than a double's precision
  // 30 hits + 10 criticals against 30 hits: the critical percentage.
  EXPECT_EQ(33.333332f, services::toSingle(services::divideReal(10, 30) * 100));
}

TEST(RealMathTest, RoundToIntegerTiesToEven) {
  struct Case {
    WorkReal in;
    int16_t want;
  };
  const Case cases[] = {
      {2.5L, 2},      {3.5L, 4},          {-2.5L, -2},        {-3.5L, -4},    {0.5L, 0},
      {-0.5L, 0},     {1.5L, 2},          {2.4999999L, 2},    {2.5000001L, 3}, {-7.0L, -7},
      {32767, 32767}, {32767.4L, 32767},  {-32768.5L, -32768}, {-32768, -32768}, {0.0L, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::roundToInteger(c.in)) << double(c.in);
}

TEST(RealMathTest, RoundToIntegerFailsOutsideSixteenBits) {
  const WorkReal outside[] = {32767.5L, 32768, -32768.6L, -32769.5L, 1e10L, -1e30L,
                              std::numeric_limits<WorkReal>::quiet_NaN(),
                              std::numeric_limits<WorkReal>::infinity()};
  for (WorkReal x : outside) EXPECT_EQ(6, failureOf([&] { services::roundToInteger(x); })) << double(x);
}

TEST(RealMathTest, ToRealIsExact) {
  EXPECT_EQ(-32768.0L, services::toReal(-32768));
  EXPECT_EQ(32767.0L, services::toReal(32767));
  EXPECT_EQ(0.0L, services::toReal(0));
}

}  // namespace

#include "numbers/exact_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "failure_of.h"

namespace {

using services::ExactSum;
using services::Single;

ExactSum sumOf(const std::vector<Single>& values) {
  ExactSum sum;
  for (const Single value : values) sum.add(value);
  return sum;
}

// Totals around 2^24, where a single sum starts to round, and 2^53, where a
// double sum does; negative damages; non-whole ones: each exact, against
// the true total in decimal.
TEST(ExactSumTest, TotalsAreExactWhereSingleAndDoubleSumsRound) {
  struct Case {
    const char* what;
    std::vector<Single> values;
    const char* total;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "0"},
      {"one below 2^24 and one", {16777215.0f, 1.0f}, "16777216"},
      {"2^24 and one", {16777216.0f, 1.0f}, "16777217"},
      {"2^24 and three ones", {16777216.0f, 1.0f, 1.0f, 1.0f}, "16777219"},
      {"2^53 and two ones", {9007199254740992.0f, 1.0f, 1.0f}, "9007199254740994"},
      {"2^53 and a half", {9007199254740992.0f, 0.5f}, "9007199254740992.5"},
      {"2^64 and one", {18446744073709551616.0f, 1.0f}, "18446744073709551617"},
      {"negative damages", {-5.0f, 3.0f, -0.25f}, "-2.25"},
      {"back to zero", {16777216.0f, 1.0f, -16777216.0f, -1.0f}, "0"},
      {"a tenth ten times", std::vector<Single>(10, 0.1f), "1.00000001490116119384765625"},
      {"the smallest subnormal", {std::numeric_limits<Single>::denorm_min()},
       "0.00000000000000000000000000000000000000000000140129846432481707092372958328991613128026194187651577175706828388979108268586060148663818836212158203125"},
      {"the largest single and its negation", {FLT_MAX, -FLT_MAX, 2.0f}, "2"},
      {"the largest single", {FLT_MAX}, "340282346638528859811704183484516925440"},
      // Whole values below 2^31 are summed apart from the others.
      {"whole ones about 2^31", {2147483520.0f, 2147483520.0f, 2147483648.0f, -2147483520.0f, -0.0f, 0.5f},
       "4294967168.5"},
  };
  for (const Case& c : cases) {
    const ExactSum sum = sumOf(c.values);
    EXPECT_EQ(c.total, sum.text()) << c.what;
    const std::optional<ExactSum> back = ExactSum::fromText(c.total);
    ASSERT_TRUE(back) << c.what;
    EXPECT_TRUE(*back == sum) << c.what;
  }
}

// 6,000 hits of four-digit damage: a single sum is 1,209 short of the true
// 25,943,997; the exact sum is it, and the figures read it as it is.
TEST(ExactSumTest, FourDigitDamagesOfAnEvening) {
  std::mt19937 random(23);
  ExactSum sum;
  Single single = 0;
  int64_t whole = 0;
  for (int i = 0; i < 6000; ++i) {
    const int damage = 1000 + static_cast<int>(random() % 7650);
    sum.add(static_cast<Single>(damage));
    single += static_cast<Single>(damage);
    whole += damage;
  }
  EXPECT_EQ(std::to_string(whole), sum.text());
  EXPECT_EQ(static_cast<services::WorkReal>(whole), sum.toReal());
  EXPECT_NE(static_cast<Single>(whole), single) << "a single sum would have been exact: no proof";
}

// Random singles of every size and sign, subnormals among them: the sum
// against an exact integer sum where all are whole multiples of 2^-20 below
// 2^30 (read through the working precision, which holds it exactly), and
// for any singles, the sum of a list less the sum of its front is the sum of
// its back, and the text reads back as the same sum.
TEST(ExactSumTest, RandomSumsAreExact) {
  std::mt19937_64 random(2027);
  for (int round = 0; round < 200; ++round) {
    ExactSum sum;
    int64_t units = 0;  // of 2^-20
    for (int i = 0; i < 2000; ++i) {
      const int64_t value = static_cast<int64_t>(random() % (uint64_t{1} << 24)) - (int64_t{1} << 23);
      const int shift = static_cast<int>(random() % 27);  // value * 2^(shift - 20) is an exact single
      sum.add(std::ldexp(static_cast<Single>(value), shift - 20));
      units += value * (int64_t{1} << shift);
    }
    ASSERT_EQ(std::ldexp(static_cast<services::WorkReal>(units), -20), sum.toReal()) << round;
  }
  for (int round = 0; round < 50; ++round) {
    std::vector<Single> values;
    for (int i = 0; i < 300; ++i) {
      Single value;
      do {
        value = std::bit_cast<Single>(static_cast<uint32_t>(random()));
      } while (!std::isfinite(value));
      values.push_back(value);
    }
    const size_t cut = random() % values.size();
    ExactSum all = sumOf(values);
    const ExactSum front = sumOf({values.begin(), values.begin() + static_cast<std::ptrdiff_t>(cut)});
    const ExactSum back = sumOf({values.begin() + static_cast<std::ptrdiff_t>(cut), values.end()});
    ExactSum rest = all;
    rest.subtract(front);
    EXPECT_TRUE(rest == back) << round;
    ExactSum again = front;
    again.add(back);
    EXPECT_TRUE(again == all) << round;
    const std::optional<ExactSum> read = ExactSum::fromText(all.text());
    ASSERT_TRUE(read) << all.text();
    EXPECT_TRUE(*read == all) << all.text();
  }
}

// The single range's edge: a total that rounds to a single is one, a total
// beyond it is 6. The largest single plus half its last unit is a tie that
// rounds up, beyond the range; a hair less rounds down to it (rounding to
// the working precision first would have made it the tie).
TEST(ExactSumTest, TotalsBeyondTheSingleRangeAre6) {
  const Single halfUnit = std::ldexp(1.0f, 103);
  const Single hair = std::numeric_limits<Single>::denorm_min();
  struct Case {
    std::vector<Single> values;
    std::optional<Single> single;  // nullopt: 6
  };
  const std::vector<Case> cases = {
      {{FLT_MAX}, FLT_MAX},
      {{FLT_MAX, FLT_MAX}, std::nullopt},
      {{-FLT_MAX, -FLT_MAX}, std::nullopt},
      {{FLT_MAX, halfUnit}, std::nullopt},
      {{FLT_MAX, halfUnit, -hair}, FLT_MAX},
      {{-FLT_MAX, -halfUnit, hair}, -FLT_MAX},
      {{FLT_MAX, FLT_MAX, -FLT_MAX}, FLT_MAX},
      {{1e35f, 1e35f}, 2e35f},
      {{hair, hair}, 2 * hair},
      {{16777216.0f, 1.0f}, 16777216.0f},
      {{16777216.0f, 1.0f, hair}, 16777218.0f},
  };
  for (const Case& c : cases) {
    const ExactSum sum = sumOf(c.values);
    if (c.single) {
      EXPECT_EQ(std::bit_cast<uint32_t>(*c.single), std::bit_cast<uint32_t>(sum.toSingle())) << sum.text();
    } else {
      EXPECT_EQ(6, failureOf([&] { sum.toSingle(); })) << sum.text();
    }
  }
}

// The working precision takes a total exactly while it fits its
// significand, and rounds it once (nearest, ties to even) beyond.
TEST(ExactSumTest, ToRealRoundsOnceToTheWorkingPrecision) {
  constexpr int kBits = std::numeric_limits<services::WorkReal>::digits;
  const Single top = std::ldexp(1.0f, kBits);
  const Single half = 0.5f, quarter = 0.25f;
  EXPECT_EQ(std::ldexp(1.0L, kBits) + 1, sumOf({top, 1.0f}).toReal());
  EXPECT_EQ(std::ldexp(1.0L, kBits), sumOf({top, half}).toReal());           // a tie: to even
  EXPECT_EQ(std::ldexp(1.0L, kBits) + 2, sumOf({top, 1.0f, half}).toReal());  // a tie: to even
  EXPECT_EQ(std::ldexp(1.0L, kBits) + 1, sumOf({top, half, quarter}).toReal());
  EXPECT_EQ(-std::ldexp(1.0L, kBits) - 1, sumOf({-top, -half, -quarter}).toReal());
  EXPECT_EQ(static_cast<services::WorkReal>(0.1f) * 3, sumOf({0.1f, 0.1f, 0.1f}).toReal());
}

// The digits are carried every 2^30 additions, in the middle of a run:
// across that carry the sum of the largest whole values stays exact.
TEST(ExactSumTest, CarriedAfterTwoToTheThirtyAdditions) {
#ifndef NDEBUG
  GTEST_SKIP() << "2^30 additions take minutes in an unoptimised build";
#endif
  ExactSum sum;
  const int64_t count = (int64_t{1} << 30) + 3;
  for (int64_t i = 0; i < count; ++i) sum.add(2147483520.0f);
  sum.add(0.25f);
  EXPECT_EQ(std::to_string(count * 2147483520) + ".25", sum.text());
}

TEST(ExactSumTest, TextsThatAreNoSum) {
  for (const char* text : {"", "-", "1.", ".5", "1e5", "0x10", "1.1", "+1", "1 ", "--1"})
    EXPECT_FALSE(ExactSum::fromText(text)) << text;
  EXPECT_TRUE(ExactSum::fromText("0.5"));
  EXPECT_TRUE(ExactSum::fromText("-0"));
  EXPECT_FALSE(ExactSum::fromText(std::string(120, '9'))) << "beyond every sum";
}

}  // namespace

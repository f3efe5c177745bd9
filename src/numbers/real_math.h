#pragma once
// Real arithmetic of the program. Every stored number is a Single (IEEE
// binary32). Sums, products and quotients are formed in WorkReal, a format
// with a 64-bit significand, rounded to nearest, ties to even, and rounded to
// Single once, when the result is stored (toSingle). The whole rule lives in
// these two types: on x86 `long double` is exactly the 64-bit-significand
// extended format. Where it is wider (the 113-bit format of most other 64-bit
// processors) the figures come out the same: each is a quotient or product
// of counts and singles that lies too far from a single's rounding midpoint
// for either working format to reach it, so both round it as the exact value
// rounds. Only a number text of many digits may then be read one unit of its
// double away (parseNumber rounds it once, not twice). The build refuses a
// platform whose `long double` has fewer than 64 bits.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/failure.h"

namespace services {

using Single = float;
using WorkReal = long double;

static_assert(std::numeric_limits<Single>::digits == 24 && std::numeric_limits<Single>::is_iec559,
              "Single must be IEEE binary32");
static_assert(std::numeric_limits<WorkReal>::digits >= 64,
              "WorkReal must carry at least a 64-bit significand (x87 extended precision or wider)");

// Rounds to Single, nearest, ties to even. Fails with 6 when the rounded
// magnitude lies beyond the Single range (or x is not a number); subnormals
// and precision loss never fail. Inline: the tally pass rounds every count
// and damage sum with it.
inline Single toSingle(WorkReal x) {
  if (std::isnan(x)) throw Failure{kOverflow};
  // On x86-64 the conversion is one x87 store: a single rounding from the
  // 64-bit significand, nearest, ties to even, subnormals included.
  const Single rounded = static_cast<Single>(x);
  if (std::isinf(rounded)) throw Failure{kOverflow};
  return rounded;
}

// toSingle of a double, such as a parsed number: a double is exact in
// WorkReal, so rounding it once to Single gives what the round trip through
// the working format gives, by the double-to-single conversion instead of
// the x87 one. Fails with 6 as toSingle does.
inline Single toSingle(double x) {
  if (std::isnan(x)) throw Failure{kOverflow};
  const Single rounded = static_cast<Single>(x);
  if (std::isinf(rounded)) throw Failure{kOverflow};
  return rounded;
}

// toSingle(WorkReal(a) + WorkReal(b)) without the round trip through the
// working format: where the exact sum does not fit the 64-bit significand,
// the smaller term lies below 2^-40 of the larger and both roundings give the
// larger, so the once-rounded single sum is the same. Fails with 6 where the
// sum lies beyond the Single range. The tally pass adds with it per line.
static_assert(FLT_EVAL_METHOD == 0, "single sums must be formed in single precision");
inline Single addSingles(Single a, Single b) {
  const Single sum = a + b;
  if (std::isnan(sum) || std::isinf(sum)) throw Failure{kOverflow};
  return sum;
}

// a / b in working precision. b = 0: fails with 11 when a is not 0, with 6
// when a is 0. Nothing is formed on failure.
WorkReal divideReal(WorkReal a, WorkReal b);

// Rounds to the nearest integer, ties to even; fails with 6 outside
// -32768..32767 (32767.5 fails, -32768.5 gives -32768).
int16_t roundToInteger(WorkReal x);

// An integer as a real; exact.
WorkReal toReal(int16_t k);

}  // namespace services

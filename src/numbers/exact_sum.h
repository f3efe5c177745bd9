#pragma once
// The exact sum of singles, at any size: the damage total of a run. A
// single is a whole multiple of 2^-149 (its smallest subnormal) below 2^128,
// so the sum is kept as a whole number of 2^-149 in 32-bit digits, wide
// enough for 2^64 singles of the largest magnitude: every addition is
// exact, nothing is ever rounded until the sum is read as a real. An
// addition is a few integer steps: a whole value below 2^31 (a damage, as a
// rule) goes into a whole part of its own, any other value by its
// significand into the two digits it falls into; the digits are carried
// only every 2^30 additions.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "numbers/real_math.h"

namespace services {

class ExactSum {
 public:
  // Adds `value` exactly. A single is never an infinity or a NaN here
  // (toSingle refuses them).
  void add(Single value) {
    addUncarried(value);
    if (++uncarried == kCarryEvery) carry();
  }
  // add, for a run of additions that counts itself: at most kCarryEvery of
  // them before `added(count)` tells how many there were. A whole value
  // below 2^31 (most damages) is added to a whole part of its own, in one
  // integer step.
  void addUncarried(Single value) {
    if (std::fabs(value) < 2147483648.0f) {
      const auto whole = static_cast<int64_t>(value);
      if (static_cast<Single>(whole) == value) {
        wholePart += whole;
        return;
      }
    }
    addPlaced(value);
  }
  // Any value, by its significand and its place.
  void addPlaced(Single value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t exponent = (bits >> 23) & 0xff;
    // The significand, and the place of its last bit above 2^-149: a
    // normal single's hidden bit is set and its place is exponent - 1.
    const uint64_t significand = (bits & 0x7fffff) | (uint64_t{exponent != 0} << 23);
    const uint32_t place = exponent - (exponent != 0);
    // Below 2^55, negated for a negative single, then split into the two
    // digits it falls into: a low part 0..2^32-1 and a signed high part.
    const int64_t negative = -static_cast<int64_t>(bits >> 31);
    const int64_t placed = (static_cast<int64_t>(significand << (place & 31)) ^ negative) - negative;
    int64_t* const at = digits + (place >> 5);
    at[0] += placed & 0xffffffff;
    at[1] += placed >> 32;
  }
  void added(uint32_t count) {
    uncarried += count;
    if (uncarried >= kCarryEvery) carry();
  }
  static constexpr uint32_t kCarryEvery = uint32_t{1} << 30;
  void add(const ExactSum& other);
  void subtract(const ExactSum& other);

  bool isZero() const;
  bool isNegative() const;
  bool isWhole() const;
  friend bool operator==(const ExactSum& a, const ExactSum& b);

  // The sum rounded once to a real of `bits` significant bits, nearest,
  // ties to even: toReal() with the working precision's significand, as the
  // figures take it; toSingle rounds straight to a single. 6 from toSingle
  // when the sum lies beyond the single range.
  WorkReal roundedTo(int bits) const;
  WorkReal toReal() const;
  Single toSingle() const;

  // The exact decimal text of the sum: '-' for a negative one, the digits
  // of its whole part, and, when it has a fraction, '.' and every decimal
  // of it (at most 149), no exponent: 25943997, -0.5, 400.25. Valid JSON.
  std::string text() const;
  // The sum that text() gives `text` for; nullopt for a text that is no
  // such sum (not that form, or not a whole multiple of 2^-149).
  static std::optional<ExactSum> fromText(std::string_view text);

 private:
  // Digit i weighs 2^(32i - 149); after a carry every digit but the last is
  // 0..2^32-1 and the last holds the sign. An addition adds at most 2^32 to
  // a digit's magnitude, so 2^30 additions fit an int64_t.
  static constexpr int kDigits = 12;
  int64_t digits[kDigits] = {};
  // Whole values added apart; below 2^31 each, so 2^30 of them fit.
  int64_t wholePart = 0;
  uint32_t uncarried = 0;

  void carry();
  // The magnitude in carried digits; `negative` set for a negative sum.
  void magnitude(uint32_t (&out)[kDigits], bool& negative) const;
};

}  // namespace services

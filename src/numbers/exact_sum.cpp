#include "numbers/exact_sum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace services {

namespace {

// The place of a sum's unit: digit 0's bit 0 weighs 2^-149.
constexpr int kUnitPlace = 149;

// Whole numbers of any width, as 32-bit digits from the lowest, for the
// decimal text of a sum and back.
using Wide = std::vector<uint32_t>;

void multiplyAdd(Wide& wide, uint32_t factor, uint32_t addend) {
  uint64_t carried = addend;
  for (uint32_t& digit : wide) {
    carried += uint64_t{digit} * factor;
    digit = static_cast<uint32_t>(carried);
    carried >>= 32;
  }
  if (carried != 0) wide.push_back(static_cast<uint32_t>(carried));
}

// Divides in place; the remainder.
uint32_t divide(Wide& wide, uint32_t divisor) {
  uint64_t rest = 0;
  for (size_t i = wide.size(); i-- > 0;) {
    rest = rest << 32 | wide[i];
    wide[i] = static_cast<uint32_t>(rest / divisor);
    rest %= divisor;
  }
  while (!wide.empty() && wide.back() == 0) wide.pop_back();
  return static_cast<uint32_t>(rest);
}

bool isZeroWide(const Wide& wide) {
  return std::all_of(wide.begin(), wide.end(), [](uint32_t digit) { return digit == 0; });
}

}  // namespace

void ExactSum::carry() {
  // The whole part goes in at the unit's place: 2^149 is bit 21 of digit 4.
  const int wholeAt = kUnitPlace / 32, shift = kUnitPlace % 32;
  const int64_t whole = wholePart;
  wholePart = 0;
  digits[wholeAt] += (whole & ((int64_t{1} << (32 - shift)) - 1)) << shift;
  digits[wholeAt + 1] += (whole >> (32 - shift)) & 0xffffffff;
  digits[wholeAt + 2] += whole >> (64 - shift);
  for (int i = 0; i + 1 < kDigits; ++i) {
    const int64_t carried = digits[i] >> 32;  // rounds down: the digit left is 0..2^32-1
    digits[i] -= carried * (int64_t{1} << 32);
    digits[i + 1] += carried;
  }
  uncarried = 0;
}

void ExactSum::add(const ExactSum& other) {
  ExactSum added = other;
  added.carry();
  carry();
  for (int i = 0; i < kDigits; ++i) digits[i] += added.digits[i];
  carry();
}

void ExactSum::subtract(const ExactSum& other) {
  ExactSum taken = other;
  taken.carry();
  carry();
  for (int i = 0; i < kDigits; ++i) digits[i] -= taken.digits[i];
  carry();
}

bool ExactSum::isZero() const {
  ExactSum carried = *this;
  carried.carry();
  return std::all_of(std::begin(carried.digits), std::end(carried.digits), [](int64_t digit) { return digit == 0; });
}

bool ExactSum::isNegative() const {
  ExactSum carried = *this;
  carried.carry();
  return carried.digits[kDigits - 1] < 0;
}

bool ExactSum::isWhole() const {
  ExactSum carried = *this;
  carried.carry();
  // The bits below the unit: digits 0 to 3 and the 21 low bits of digit 4.
  for (int i = 0; i < kUnitPlace / 32; ++i)
    if (carried.digits[i] != 0) return false;
  return (carried.digits[kUnitPlace / 32] & ((int64_t{1} << (kUnitPlace % 32)) - 1)) == 0;
}

bool operator==(const ExactSum& a, const ExactSum& b) {
  ExactSum difference = a;
  difference.subtract(b);
  return difference.isZero();
}

void ExactSum::magnitude(uint32_t (&out)[kDigits], bool& negative) const {
  ExactSum carried = *this;
  carried.carry();
  negative = carried.digits[kDigits - 1] < 0;
  if (negative) {
    for (int64_t& digit : carried.digits) digit = -digit;
    carried.carry();
  }
  for (int i = 0; i < kDigits; ++i) out[i] = static_cast<uint32_t>(carried.digits[i]);
}

WorkReal ExactSum::roundedTo(int bits) const {
  uint32_t wide[kDigits];
  bool negative = false;
  magnitude(wide, negative);
  int top = kDigits;
  while (top > 0 && wide[top - 1] == 0) --top;
  if (top == 0) return 0;
  const int length = 32 * (top - 1) + std::bit_width(wide[top - 1]);
  if (length > bits) {
    // Rounded at the place `cut`: nearest, ties to even.
    const int cut = length - bits;
    auto bitAt = [&](int place) { return (wide[place / 32] >> (place % 32)) & 1u; };
    const bool roundBit = bitAt(cut - 1) != 0;
    bool sticky = false;
    for (int place = 0; place < cut - 1 && !sticky; ++place) sticky = bitAt(place) != 0;
    for (int place = 0; place < cut; ++place) wide[place / 32] &= ~(1u << (place % 32));
    if (roundBit && (sticky || bitAt(cut) != 0)) {
      uint64_t carried = uint64_t{1} << (cut % 32);
      for (int i = cut / 32; i < kDigits && carried != 0; ++i) {
        carried += wide[i];
        wide[i] = static_cast<uint32_t>(carried);
        carried >>= 32;
      }
    }
  }
  // Every partial sum from the top holds at most `bits` + 1 significant bits:
  // exact in WorkReal.
  WorkReal value = 0;
  for (int i = kDigits; i-- > 0;) value = value * 4294967296.0L + static_cast<WorkReal>(wide[i]);
  value = std::ldexp(value, -kUnitPlace);
  return negative ? -value : value;
}

WorkReal ExactSum::toReal() const { return roundedTo(std::numeric_limits<WorkReal>::digits); }

Single ExactSum::toSingle() const { return services::toSingle(roundedTo(std::numeric_limits<Single>::digits)); }

std::string ExactSum::text() const {
  uint32_t wide[kDigits];
  bool negative = false;
  magnitude(wide, negative);
  // The whole part: the bits from the unit's place on.
  Wide whole;
  for (int place = kUnitPlace; place < 32 * kDigits; place += 32) {
    const int digit = place / 32, shift = place % 32;
    uint64_t word = wide[digit] >> shift;
    if (digit + 1 < kDigits) word |= uint64_t{wide[digit + 1]} << (32 - shift);
    whole.push_back(static_cast<uint32_t>(word));
  }
  std::string digitsText;
  while (!isZeroWide(whole)) digitsText += static_cast<char>('0' + divide(whole, 10));
  if (digitsText.empty()) digitsText = "0";
  std::reverse(digitsText.begin(), digitsText.end());
  // The fraction: the bits below the unit's place, times ten a decimal.
  Wide fraction(wide, wide + kUnitPlace / 32 + 1);
  fraction.back() &= (1u << (kUnitPlace % 32)) - 1;
  if (!isZeroWide(fraction)) {
    digitsText += '.';
    while (!isZeroWide(fraction)) {
      multiplyAdd(fraction, 10, 0);
      fraction.resize(kUnitPlace / 32 + 1, 0);
      const uint32_t top = fraction.back() >> (kUnitPlace % 32);
      fraction.back() &= (1u << (kUnitPlace % 32)) - 1;
      digitsText += static_cast<char>('0' + top);
    }
  }
  return (negative ? "-" : "") + digitsText;
}

std::optional<ExactSum> ExactSum::fromText(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view wholeText = text.substr(0, point);
  const std::string_view fractionText = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto allDigits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most the digits of 2^256 and the decimals of 2^-149.
  if (!allDigits(wholeText) || wholeText.size() > 78 || (point != std::string_view::npos && !allDigits(fractionText)) ||
      fractionText.size() > static_cast<size_t>(kUnitPlace))
    return std::nullopt;
  Wide whole{0};
  for (const char c : wholeText) multiplyAdd(whole, 10, static_cast<uint32_t>(c - '0'));
  // The fraction F / 10^d as a whole number of units: F * 2^149 / 10^d,
  // which must divide exactly.
  Wide units{0};
  for (const char c : fractionText) multiplyAdd(units, 10, static_cast<uint32_t>(c - '0'));
  for (int i = 0; i < kUnitPlace; ++i) multiplyAdd(units, 2, 0);
  for (size_t i = 0; i < fractionText.size(); ++i)
    if (divide(units, 10) != 0) return std::nullopt;
  for (int i = 0; i < kUnitPlace; ++i) multiplyAdd(whole, 2, 0);
  // whole + units, into the sum's digits (the last keeps the sign: at most
  // 31 bits in it).
  uint64_t carried = 0;
  ExactSum sum;
  const size_t longest = std::max(whole.size(), units.size());
  for (size_t i = 0; i < longest; ++i) {
    carried += uint64_t{i < whole.size() ? whole[i] : 0} + (i < units.size() ? units[i] : 0);
    const uint32_t digit = static_cast<uint32_t>(carried);
    carried >>= 32;
    if (digit == 0) continue;
    if (i >= static_cast<size_t>(kDigits) || (i == kDigits - 1 && digit >= (1u << 31))) return std::nullopt;
    sum.digits[i] = digit;
  }
  if (carried != 0) return std::nullopt;
  if (negative)
    for (int64_t& digit : sum.digits) digit = -digit;
  sum.carry();
  return sum;
}

}  // namespace services

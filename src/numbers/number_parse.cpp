#include "numbers/number_parse.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/failure.h"
#include "numbers/real_math.h"
#include "host/short_text_copy.h"

namespace services {
namespace {

// The number that a scan found: its value, whether it is whole, and where
// the scan stopped.
struct ScannedNumber {
  double value;
  bool whole;
  size_t end;
};

bool isSkippedInNumber(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(std::string_view text, size_t& at) {
  while (at < text.size() && isSkippedInNumber(text[at])) ++at;
}

// Exponent digits beyond this only push the value further to 0 or overflow.
constexpr long kExponentLimit = 1000000;

// The powers of ten that a 64-bit significand holds exactly: 10^27 is
// 5^27 * 2^27 and 5^27 lies below 2^63.
constexpr int kExactPowers = 27;
constexpr auto kPowersOfTen = [] {
  std::array<WorkReal, kExactPowers + 1> powers{};
  WorkReal power = 1;
  for (WorkReal& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// whole * 10^power (whole below 10^18) rounded first to the nearest value
// with a 64-bit significand, then that to the nearest double, both ties to
// even. Whole numbers and powers of ten within the table are exact in
// WorkReal, so one WorkReal product or quotient is the first rounding and its
// conversion the second. Otherwise strtold rounds the digits correctly to
// WorkReal, subnormals and underflow included; a text of plain digits and an
// exponent is read the same in every locale.
double valueOfDigits(int64_t whole, const char* digits, size_t digitCount, long power) {
  if (power >= -kExactPowers && power <= kExactPowers) {
    const WorkReal exact = static_cast<WorkReal>(whole);
    const WorkReal rounded = power >= 0 ? exact * kPowersOfTen[static_cast<size_t>(power)]
                                        : exact / kPowersOfTen[static_cast<size_t>(-power)];
    return static_cast<double>(rounded);
  }
  const std::string text = std::string(digits, digitCount) + "e" + std::to_string(power);
  return static_cast<double>(std::strtold(text.c_str(), nullptr));
}

ScannedNumber scanDecimal(std::string_view text) {
  size_t at = 0;
  skipBlanks(text, at);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }

  // The first 18 significant digits, and their value as a whole number; the
  // power of ten of the last kept digit follows from the digits after the
  // point and the dropped integer digits.
  char digits[18];
  size_t digitCount = 0;
  int64_t whole = 0;
  long power = 0;
  bool anyDigit = false;
  bool point = false;
  for (;;) {
    skipBlanks(text, at);
    if (at >= text.size()) break;
    const char c = text[at];
    if (isDigit(c)) {
      anyDigit = true;
      if (digitCount < 18) {
        if (digitCount > 0 || c != '0') {
          digits[digitCount++] = c;
          whole = whole * 10 + (c - '0');
        }
        if (point) --power;
      } else if (!point) {
        ++power;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++at;
  }

  bool exponentLetter = false;
  long exponent = 0;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
    exponentLetter = true;
    ++at;
    skipBlanks(text, at);
    bool exponentNegative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      exponentNegative = text[at] == '-';
      ++at;
    }
    for (;;) {
      skipBlanks(text, at);
      if (at >= text.size() || !isDigit(text[at])) break;
      exponent = std::min(exponent * 10 + (text[at] - '0'), kExponentLimit);
      ++at;
    }
    if (exponentNegative) exponent = -exponent;
  }

  double value = 0;  // no nonzero digit: +0 whatever the sign
  if (digitCount > 0 && power + exponent == 0) {
    // A whole number of at most 18 digits lies below 2^63, exact with a
    // 64-bit significand: its conversion from a 64-bit integer is the one
    // rounding left, to a double.
    value = static_cast<double>(whole);
    if (negative) value = -value;
  } else if (digitCount > 0) {
    value = valueOfDigits(whole, digits, digitCount, power + exponent);
    if (!(value < DBL_MAX)) throw Failure{kOverflow};
    if (negative) value = -value;
  }
  return ScannedNumber{value, anyDigit && !point && !exponentLetter, at};
}

int radixDigit(char c, bool hex) {
  if (c >= '0' && c <= '7') return c - '0';
  if (!hex) return -1;
  if (c == '8' || c == '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// text starts with '&'. Digits beyond 32 bits wrap: the value is kept
// modulo 2^32.
ScannedNumber scanRadix(std::string_view text) {
  size_t at = 1;
  bool hex = false;
  if (at < text.size() && (text[at] == 'H' || text[at] == 'h')) {
    hex = true;
    ++at;
  } else if (at < text.size() && (text[at] == 'O' || text[at] == 'o')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint32_t bits = 0;
  for (int digit; at < text.size() && (digit = radixDigit(text[at], hex)) >= 0; ++at)
    bits = bits * (hex ? 16u : 8u) + static_cast<uint32_t>(digit);
  if (negative) bits = 0u - bits;
  const double value = (bits >> 16) == 0 ? static_cast<double>(static_cast<int16_t>(bits))
                                         : static_cast<double>(static_cast<int32_t>(bits));
  return ScannedNumber{value, true, at};
}

// A '%' or '&' right after the number asks for a whole number in its range.
void checkSuffix(std::string_view text, const ScannedNumber& number) {
  size_t at = number.end;
  skipBlanks(text, at);
  if (at >= text.size()) return;
  if (text[at] == '%' && !(number.whole && number.value >= -32768 && number.value <= 32767))
    throw Failure{kTypeMismatch};
  if (text[at] == '&' && !(number.whole && number.value >= -2147483648.0 && number.value <= 2147483647.0))
    throw Failure{kTypeMismatch};
}

// The part of the text parseNumber examines: without the blanks, tabs and
// LFs before it, at most 255 characters.
std::string_view examinedPart(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) ++start;
  return text.substr(start, 255);
}

// What each byte can be in the common shape of a number (plainWholeNumber),
// one bit a role, so that each step asks one question of a byte.
enum ByteRole : uint8_t {
  kBlankBefore = 1,  // skipped before the number: blank, tab, LF
  kSkipped = 2,      // skipped inside it: those and CR
  kDigit = 4,
  kExponent = 8,  // E, e, D, d
  kSign = 16,
  kNotEnding = 32,  // a digit, '.', '%' or '&': the number does not end before it
};
constexpr auto kByteRoles = [] {
  std::array<uint8_t, 256> roles{};
  for (unsigned char c : {' ', '\t', '\n'}) roles[c] |= kBlankBefore | kSkipped;
  roles['\r'] |= kSkipped;
  for (unsigned char c = '0'; c <= '9'; ++c) roles[c] |= kDigit | kNotEnding;
  for (unsigned char c : {'E', 'e', 'D', 'd'}) roles[c] |= kExponent;
  for (unsigned char c : {'+', '-'}) roles[c] |= kSign;
  for (unsigned char c : {'.', '%', '&'}) roles[c] |= kNotEnding;
  return roles;
}();

// The common shape of a number in a line, read straight away: after the
// blanks, tabs and LFs before it, at most 18 digits, then nothing, or after
// blanks a byte that ends the number and is no suffix, or an exponent letter
// that no sign or digit follows (an exponent of 0), as in "12 damage!".
// Empty for any other text, which the full scan then reads. charAt(i) gives
// the text's byte i, and NUL past its end: a NUL ends each step as the end
// does (it has no role), so the steps need no test for the end of their own.
template <typename CharAt>
[[gnu::always_inline]] inline std::optional<double> plainWholeNumber(CharAt&& charAt) {
  auto role = [&](size_t at) { return kByteRoles[static_cast<unsigned char>(charAt(at))]; };
  size_t at = 0;
  while (role(at) & kBlankBefore) ++at;
  const size_t first = at;
  int64_t whole = 0;
  for (; (role(at) & kDigit) && at - first < 18; ++at) whole = whole * 10 + (charAt(at) - '0');
  if (at == first || (role(at) & kDigit)) return std::nullopt;
  while (role(at) & kSkipped) ++at;
  uint8_t next = role(at);
  if (next & kExponent) {
    ++at;
    while (role(at) & kSkipped) ++at;
    next = role(at);
    if (next & kSign) return std::nullopt;
  }
  if (next & kNotEnding) return std::nullopt;
  return static_cast<double>(whole);
}

// The texts that parseNumber does not read by its shortcut for short texts,
// out of its way, so that the shortcut needs few registers and no frame.
[[gnu::noinline]] double parseLonger(std::string_view text) {
  const std::string_view examined = examinedPart(text);
  if (const std::optional<double> value =
          plainWholeNumber([&](size_t at) { return at < examined.size() ? examined[at] : '\0'; }))
    return *value;
  return detail::parseNumberInFull(text);
}

[[gnu::noinline]] double parseInFull(std::string_view text) { return detail::parseNumberInFull(text); }

}  // namespace

double parseNumber(std::string_view text) {
  if (text.size() > 16) return parseLonger(text);
  // A short text (a hit line's last ten characters) is read from a copy
  // with NULs after it, so that no byte needs a test for the end.
  alignas(16) char padded[32] = {};
  detail::copyShort(padded, text.data(), text.size());
  if (const std::optional<double> value = plainWholeNumber([&](size_t at) { return padded[at]; })) return *value;
  return parseInFull(text);
}

namespace detail {

double parseNumberInFull(std::string_view text) {
  const std::string_view examined = examinedPart(text);
  const ScannedNumber number =
      !examined.empty() && examined[0] == '&' ? scanRadix(examined) : scanDecimal(examined);
  checkSuffix(examined, number);
  return number.value;
}

}  // namespace detail

}  // namespace services

#include "services/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "services/failure.h"
#include "services/short_copy.h"

namespace services {

namespace {

// A natural number in base 10^9, least significant limb first: just enough
// arithmetic to expand m * 2^k or m * 5^k exactly.
using DecimalLimbs = std::vector<uint32_t>;
constexpr uint32_t kLimbBase = 1000000000;

DecimalLimbs limbsOf(uint64_t value) {
  DecimalLimbs limbs;
  do {
    limbs.push_back(static_cast<uint32_t>(value % kLimbBase));
    value /= kLimbBase;
  } while (value != 0);
  return limbs;
}

void multiplyLimbs(DecimalLimbs& limbs, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& limb : limbs) {
    const uint64_t product = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(product % kLimbBase);
    carry = product / kLimbBase;
  }
  while (carry != 0) {
    limbs.push_back(static_cast<uint32_t>(carry % kLimbBase));
    carry /= kLimbBase;
  }
}

// limbs * base^count, in steps of the largest power of base below 2^32.
void multiplyByPower(DecimalLimbs& limbs, uint32_t base, int count) {
  const int stepCount = base == 2 ? 31 : 13;
  const uint32_t step = base == 2 ? (uint32_t{1} << 31) : 1220703125u;  // 2^31, 5^13
  for (; count >= stepCount; count -= stepCount) multiplyLimbs(limbs, step);
  uint32_t rest = 1;
  for (; count > 0; --count) rest *= base;
  multiplyLimbs(limbs, rest);
}

std::string decimalText(const DecimalLimbs& limbs) {
  std::string text = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    text.append(9 - part.size(), '0');
    text += part;
  }
  return text;
}

DecimalForm zeroForm(char sign) { return DecimalForm{sign, "0", 0}; }

void dropTrailingZeros(DecimalForm& form) {
  while (form.digits.size() > 1 && form.digits.back() == '0') {
    form.digits.pop_back();
    ++form.exponent;
  }
}

// The exponent of an exponent notation: its sign and at least two digits.
void appendPowerOfTen(std::string& out, int power) {
  out += power < 0 ? '-' : '+';
  const std::string digits = std::to_string(power < 0 ? -power : power);
  if (digits.size() < 2) out += '0';
  out += digits;
}

// The numeric field of a template: p integer positions, q decimals, and
// where it stands in the template.
struct TemplateField {
  size_t begin;
  size_t end;
  int p;
  int q;
};

// The first run of '#' that a '.' follows, with the run of '#' after the '.'.
std::optional<TemplateField> findField(std::string_view text) {
  size_t at = 0;
  while ((at = text.find('#', at)) != std::string_view::npos) {
    const size_t runEnd = text.find_first_not_of('#', at);
    if (runEnd == std::string_view::npos) return std::nullopt;
    if (text[runEnd] == '.') {
      size_t end = text.find_first_not_of('#', runEnd + 1);
      if (end == std::string_view::npos) end = text.size();
      return TemplateField{at, end, static_cast<int>(runEnd - at), static_cast<int>(end - runEnd - 1)};
    }
    at = runEnd;
  }
  return std::nullopt;
}

// The overflow form for a value whose integer digits need 5 or more
// positions beyond the field: "%", sign or blank, then p - 1 + q digits as
// d.ddE+XX, rounded from the 16-digit form.
std::string exponentFieldText(const DecimalForm& form, bool negative, int p, int q) {
  const DecimalForm rounded = roundDigits(form, p - 1 + q);
  std::string shown = rounded.digits;
  shown.resize(static_cast<size_t>(p - 1 + q), '0');
  std::string out = "%";
  out += negative ? '-' : ' ';
  out.append(shown, 0, static_cast<size_t>(p - 1));
  out += '.';
  out.append(shown, static_cast<size_t>(p - 1));
  out += 'E';
  appendPowerOfTen(out, static_cast<int>(rounded.digits.size()) + rounded.exponent - (p - 1));
  return out;
}

std::string fieldText(Single x, int p, int q) {
  const bool negative = x < 0;
  const DecimalForm form = decimalFormOf(x);
  const int n = static_cast<int>(form.digits.size());
  DecimalForm rounded = form;
  if (form.digits != "0") {
    const int count = n + form.exponent + q;
    rounded = count >= 0 ? roundDigits(form, count) : zeroForm(form.sign);
  }

  // The rounded magnitude as integer digits (none below 1) and q decimals.
  std::string integerDigits;
  std::string decimals;
  if (rounded.digits == "0") {
    decimals.assign(static_cast<size_t>(q), '0');
  } else {
    const int rn = static_cast<int>(rounded.digits.size());
    const int point = rn + rounded.exponent;  // digits before the point
    if (point > 0) {
      integerDigits = rounded.digits.substr(0, static_cast<size_t>(std::min(point, rn)));
      if (point > rn) integerDigits.append(static_cast<size_t>(point - rn), '0');
    }
    for (int k = 1; k <= q; ++k) {
      const int index = point - 1 + k;  // the digit worth 10^-k
      decimals += index >= 0 && index < rn ? rounded.digits[static_cast<size_t>(index)] : '0';
    }
  }

  const int i = static_cast<int>(integerDigits.size());
  const int need = i + (negative ? 1 : 0) - p;
  if (need >= 5) return exponentFieldText(form, negative, p, q);
  std::string body;
  if (negative) body += '-';
  body += i == 0 && need < 0 ? "0" : integerDigits;
  body += '.';
  body += decimals;
  if (need > 0) return "%" + body;
  return std::string(static_cast<size_t>(p + 1 + q) - body.size(), ' ') + body;
}

// ---- Reading numbers ----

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

}  // namespace

DecimalForm decimalFormOf(WorkReal x) {
  if (!std::isfinite(x)) throw Failure{kOverflow};
  if (x == 0) return zeroForm(' ');

  // |x| = m * 2^e2 exactly, m odd; then |x| = m * 2^e2 or m * 5^-e2 / 10^-e2.
  int binaryExponent = 0;
  const WorkReal fraction = std::frexp(std::fabs(x), &binaryExponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  int e2 = binaryExponent - 64;
  const int shift = std::countr_zero(m);
  m >>= shift;
  e2 += shift;
  DecimalLimbs limbs = limbsOf(m);
  DecimalForm form{x < 0 ? '-' : ' ', "", 0};
  if (e2 > 0) {
    multiplyByPower(limbs, 2, e2);
  } else if (e2 < 0) {
    multiplyByPower(limbs, 5, -e2);
    form.exponent = e2;
  }
  form.digits = decimalText(limbs);

  // Exact digits, so half a unit of the 16th digit or more is a first
  // dropped digit of 5 or more.
  if (form.digits.size() > 16) {
    const bool raise = form.digits[16] >= '5';
    form.exponent += static_cast<int>(form.digits.size()) - 16;
    form.digits.resize(16);
    if (raise) {
      const size_t last = form.digits.find_last_not_of('9');
      if (last == std::string::npos) {
        form.digits.assign(1, '1');
        form.exponent += 16;
      } else {
        ++form.digits[last];
        std::fill(form.digits.begin() + static_cast<std::ptrdiff_t>(last) + 1, form.digits.end(), '0');
      }
    }
  }
  dropTrailingZeros(form);
  return form;
}

DecimalForm roundDigits(const DecimalForm& form, int count) {
  if (count < 0) count = 0;
  const int n = static_cast<int>(form.digits.size());
  if (n <= count) return form;
  DecimalForm rounded{form.sign, form.digits.substr(0, static_cast<size_t>(count)), form.exponent + n - count};
  if (form.digits[static_cast<size_t>(count)] >= '5') {
    while (!rounded.digits.empty() && rounded.digits.back() == '9') {
      rounded.digits.pop_back();
      ++rounded.exponent;
    }
    if (rounded.digits.empty())
      rounded.digits.assign(1, '1');
    else
      ++rounded.digits.back();
  } else if (rounded.digits.empty()) {
    return zeroForm(form.sign);
  }
  dropTrailingZeros(rounded);
  return rounded;
}

std::string numberItemText(Single x) {
  // A whole single below 10^7 has an exact form of at most 7 digits, which
  // rounding to 7 digits keeps and fixed notation prints with its zeros: its
  // plain digits. Zero, -0 included, is " 0 " on both paths.
  if (std::fabs(x) < 1e7f && x == std::trunc(x)) {
    char buffer[16];
    buffer[0] = x < 0 ? '-' : ' ';
    const int32_t k = static_cast<int32_t>(x);
    char* end = std::to_chars(buffer + 1, buffer + sizeof buffer - 1, k < 0 ? -k : k).ptr;
    *end++ = ' ';
    return std::string(buffer, end);
  }
  // Every single from 10^7 to below 10^8 is whole, with 8 exact digits:
  // rounding to 7 digits is half up on the last one, and the item is in
  // exponent notation (the progress counter past ten million lines).
  if (std::fabs(x) >= 1e7f && std::fabs(x) < 1e8f) {
    const uint32_t rounded = (static_cast<uint32_t>(std::fabs(x)) + 5) / 10;
    const bool tenTo8 = rounded == 10000000;
    char digits[8];
    char* digitsEnd = std::to_chars(digits, digits + sizeof digits, tenTo8 ? 1u : rounded).ptr;
    while (digitsEnd - digits > 1 && digitsEnd[-1] == '0') --digitsEnd;
    std::string out(1, x < 0 ? '-' : ' ');
    out += digits[0];
    if (digitsEnd - digits > 1) {
      out += '.';
      out.append(digits + 1, digitsEnd);
    }
    out += tenTo8 ? "E+08 " : "E+07 ";
    return out;
  }

  const DecimalForm form = roundDigits(decimalFormOf(x), 7);
  const int n = static_cast<int>(form.digits.size());
  const int e = form.exponent;
  std::string out(1, form.sign);
  if (e >= -7 && n + e <= 7) {
    if (e >= 0) {
      out += form.digits;
      out.append(static_cast<size_t>(e), '0');
    } else if (n + e > 0) {
      out.append(form.digits, 0, static_cast<size_t>(n + e));
      out += '.';
      out.append(form.digits, static_cast<size_t>(n + e));
    } else {
      out += '.';
      out.append(static_cast<size_t>(-(n + e)), '0');
      out += form.digits;
    }
  } else {
    out += form.digits[0];
    if (n > 1) {
      out += '.';
      out.append(form.digits, 1);
    }
    out += 'E';
    appendPowerOfTen(out, n + e - 1);
  }
  out += ' ';
  return out;
}

std::string integerItemText(int16_t k) {
  const int value = k;
  std::string text(1, value < 0 ? '-' : ' ');
  text += std::to_string(value < 0 ? -value : value);
  text += ' ';
  return text;
}

std::string templateLineText(std::string_view templateText, Single x) {
  const std::optional<TemplateField> field = findField(templateText);
  if (!field) return std::string(templateText);
  std::string line(templateText.substr(0, field->begin));
  line += fieldText(x, field->p, field->q);
  line += templateText.substr(field->end);
  return line;
}

namespace {

// The part of the text parseNumber examines: without the blanks, tabs and
// LFs before it, at most 255 characters.
std::string_view examinedPart(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) ++start;
  return text.substr(start, 255);
}

// The common shape of a number in a line, read straight away: after the
// blanks, tabs and LFs before it, at most 18 digits, then nothing, or after
// blanks a byte that ends the number and is no suffix, or an exponent letter
// that no sign or digit follows (an exponent of 0), as in "12 damage!".
// Empty for any other text, which the full scan then reads. charAt(i) gives
// the text's byte i, and NUL past its end: a NUL ends each step as the end
// does (it is no blank, digit, exponent letter, sign or suffix), so the steps
// need no test for the end of their own.
template <typename CharAt>
[[gnu::always_inline]] inline std::optional<double> plainWholeNumber(CharAt&& charAt) {
  size_t at = 0;
  while (charAt(at) == ' ' || charAt(at) == '\t' || charAt(at) == '\n') ++at;
  const size_t first = at;
  int64_t whole = 0;
  for (; isDigit(charAt(at)) && at - first < 18; ++at) whole = whole * 10 + (charAt(at) - '0');
  if (at == first || isDigit(charAt(at))) return std::nullopt;
  while (isSkippedInNumber(charAt(at))) ++at;
  char c = charAt(at);
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    ++at;
    while (isSkippedInNumber(charAt(at))) ++at;
    c = charAt(at);
    if (c == '+' || c == '-') return std::nullopt;
  }
  if (isDigit(c) || c == '.' || c == '%' || c == '&') return std::nullopt;
  return static_cast<double>(whole);
}

}  // namespace

double parseNumber(std::string_view text) {
  std::optional<double> value;
  if (text.size() <= 16) {
    // A short text (a hit line's last ten characters) is read from a copy
    // with NULs after it, so that no byte needs a test for the end.
    alignas(16) char padded[32] = {};
    detail::copyShort(padded, text.data(), text.size());
    value = plainWholeNumber([&](size_t at) { return padded[at]; });
  } else {
    const std::string_view examined = examinedPart(text);
    value = plainWholeNumber([&](size_t at) { return at < examined.size() ? examined[at] : '\0'; });
  }
  if (value) return *value;
  return detail::parseNumberInFull(text);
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

#include "numbers/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "host/failure.h"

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

std::string countItemText(uint64_t count) { return " " + std::to_string(count) + " "; }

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

}  // namespace services

/*
 * Pins down how numbers become text in two ways: tables of hand-picked inputs with literal
 * results, and a slow reference worked out on decimal digits that is compared with the tested
 * functions over thousands of singles. The reference expands a single into its exact decimal
 * digits, rounds those to 16 significant digits, and rounds that form again for the field or item
 * being written. Both roundings must stay in this order, because the expected texts come from the
 * 16-digit form and not from the exact value. Zero has no digits in the expansion, so it takes its
 * own path throughout.
 */
#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "digit_strings.h"
#include "host/failure.h"

namespace {

using namespace std::literals;
using services::DecimalForm;
using services::Single;
using services::WorkReal;

// ---- Tables of cases ----

TEST(NumberTextTest, DecimalFormIsTheExactValueRoundedHalfUp) {
  struct Case {
    WorkReal in;
    char sign;
    const char* digits;
    int exponent;
  };
  // The long double suffix matters in the tie cases: 10000000000000005 is odd and above 2^53, so a
  // double could not hold it. Results carry no trailing zeros: 10000000000000195 keeps
  // 1000000000000019, the dropped 5 makes that ...020, and the zero moves into the exponent, 1
  // becoming 2.
  const Case cases[] = {
      {0.0L, ' ', "0", 0},
      {-0.0L, ' ', "0", 0},
      {1.0L, ' ', "1", 0},
      {1000.0L, ' ', "1", 3},
      {123456789.0L, ' ', "123456789", 0},
      {-2.5L, '-', "25", -1},
      {1e20L, ' ', "1", 20},
      {0.1f, ' ', "1000000014901161", -16},
      {0.1, ' ', "1", -1},
      {0.1L, ' ', "1", -1},
      {5.555f, ' ', "5554999828338623", -15},
      {18446744073709551615.0L, ' ', "1844674407370955", 4},
      {10000000000000005.0L, ' ', "1000000000000001", 1},  // a tie rounds up, never to even
      {10000000000000025.0L, ' ', "1000000000000003", 1},
      {99999999999999995.0L, ' ', "1", 17},                // the carry runs through every digit
      {10000000000000195.0L, ' ', "100000000000002", 2},   // the carry turns 9s into dropped zeros
      {FLT_MAX, ' ', "3402823466385289", 23},
      {0x1p-149f, ' ', "1401298464324817", -60},
      {-0x1p-16445L, '-', "3645199531882475", -4966},      // smallest subnormal of the working format
  };
  for (const Case& c : cases) {
    const DecimalForm form = services::decimalFormOf(c.in);
    EXPECT_EQ(c.sign, form.sign) << double(c.in);
    EXPECT_EQ(c.digits, form.digits) << double(c.in);
    EXPECT_EQ(c.exponent, form.exponent) << double(c.in);
  }
}

TEST(NumberTextTest, RoundDigitsGoesHalfAwayFromZero) {
  struct Case {
    const char* digits;
    int exponent;
    int count;
    const char* wantDigits;
    int wantExponent;
  };
  // The exponent belongs to the last digit, so dropping digits raises it and stripping zeros
  // raises it again: 1995 at -3 becomes 200 at -2, then 2 at 0. With a count of 0 the first digit
  // alone decides: 5 at -3 rounds up to 1 at -2, while 4 vanishes and zero is given exponent 0.
  const Case cases[] = {
      {"123", 0, 5, "123", 0},   {"123", 0, 3, "123", 0},  {"1234", 0, 3, "123", 1},
      {"1235", 0, 3, "124", 1},  {"1995", -3, 3, "2", 0},  {"9995", 0, 3, "1", 4},
      {"5", -3, 0, "1", -2},     {"4", -3, 0, "0", 0},     {"96", 0, 1, "1", 2},
      {"1201", 0, 3, "12", 2},   {"1205", 0, 3, "121", 1}, {"0", 0, 0, "0", 0},
      {"5554999828338623", -15, 3, "555", -2},
  };
  for (const Case& c : cases) {
    // Every case goes in negative, which shows that the sign survives even when the digits round
    // to zero.
    const DecimalForm rounded = services::roundDigits(DecimalForm{'-', c.digits, c.exponent}, c.count);
    EXPECT_EQ(c.wantDigits, rounded.digits) << c.digits << " to " << c.count;
    EXPECT_EQ(c.wantExponent, rounded.exponent) << c.digits << " to " << c.count;
    EXPECT_EQ('-', rounded.sign) << c.digits << " to " << c.count;
  }
}

TEST(NumberTextTest, NumberItemTable) {
  struct Case {
    Single in;
    const char* want;
  };
  // An item has at most 7 significant digits, a sign place in front and a space behind. The plain
  // form needs its last digit at 10^-7 or higher and its first at 10^6 or lower, so .0000001 is
  // written out while 1.5E-07, whose last digit sits at 10^-8, is not.
  const Case cases[] = {
      {1, " 1 "},
      {2000, " 2000 "},
      {1234567, " 1234567 "},
      {12345678, " 1.234568E+07 "},
      {10000000, " 1E+07 "},
      {1234566.5f, " 1234567 "},
      {0.5f, " .5 "},
      {0.01f, " .01 "},
      {0.0000001f, " .0000001 "},
      {0.00000015f, " 1.5E-07 "},
      {123.4567f, " 123.4567 "},
      {0, " 0 "},
      {-0.0f, " 0 "},
      {-0.5f, "-.5 "},
      {-1234567, "-1234567 "},
      {9999999, " 9999999 "},
      {16777216, " 1.677722E+07 "},
      {1e-8f, " 1E-08 "},
      {FLT_MAX, " 3.402823E+38 "},
      {0x1p-149f, " 1.401298E-45 "},
      {8388607.5f, " 8388608 "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::numberItemText(c.in)) << c.in;
}

TEST(NumberTextTest, IntegerItemTable) {
  EXPECT_EQ(" 6 ", services::integerItemText(6));
  EXPECT_EQ(" 0 ", services::integerItemText(0));
  EXPECT_EQ(" 32767 ", services::integerItemText(32767));
  EXPECT_EQ("-32768 ", services::integerItemText(-32768));
  EXPECT_EQ("-1 ", services::integerItemText(-1));
}

TEST(NumberTextTest, FieldTable) {
  struct Case {
    Single in;
    const char* want;
  };
  // The sign uses up one of the two places before the point. A number needing up to four places
  // more is written in full behind a '%', and beyond that in E form: 999999 is four over, -123456
  // with its sign is five over. Inputs are singles, so 0.005f lies just below the tie and gives
  // 0.00, while 0.625f is an exact tie and goes up.
  const Case cases[] = {
      {0, " 0.00"},
      {0.005f, " 0.00"},
      {0.006f, " 0.01"},
      {0.5f, " 0.50"},
      {0.625f, " 0.63"},
      {5.555f, " 5.55"},
      {33.333332f, "33.33"},
      {99.994f, "99.99"},
      {99.995f, "%100.00"},
      {100, "%100.00"},
      {123.456f, "%123.46"},
      {999999, "%999999.00"},
      {1234567, "% 1.23E+06"},
      {-0.004f, "-0.00"},
      {-0.5f, "-0.50"},
      {-1.5f, "-1.50"},
      {-12.5f, "%-12.50"},
      {-99999, "%-99999.00"},
      {-123456, "%-1.23E+05"},
      // Beyond the table: the sign of negative zero, the edges of each form.
      {-0.0f, " 0.00"},
      {9.995f, " 9.99"},     // the single lies below 9.995
      {-9.995f, "-9.99"},
      {-9.996f, "%-10.00"},
      {999999.5f, "%999999.50"},
      {9999994, "% 1.00E+07"},  // rounds to 3 digits from the 16-digit form
      {-1e30f, "%-1.00E+30"},
      {FLT_MAX, "% 3.40E+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::templateLineText("##.##", c.in)) << c.in;
}

TEST(NumberTextTest, ReportTemplatesKeepTheirLabels) {
  struct Case {
    const char* templateText;
    Single in;
    const char* want;
  };
  // A '%' before the number marks a value too wide for its field, while the one at the end is
  // label text. The overflowing field grows, so the text after it moves right.
  const Case cases[] = {
      {"    Accuracy = ##.## %", 80, "    Accuracy = 80.00 %"},
      {"    Accuracy = ##.## %", 100, "    Accuracy = %100.00 %"},
      {"    Crit Pct = ##.## %", 100, "    Crit Pct = %100.00 %"},
      {"    Crit Pct = ##.## %", 33.333332f, "    Crit Pct = 33.33 %"},
      {"Damage/Swing = ##.##", 8, "Damage/Swing =  8.00"},
      {"  Damage/Hit = ##.##", 10, "  Damage/Hit = 10.00"},
      {"Damage/Round = ##.##", 24, "Damage/Round = 24.00"},
      {"Damage/Round = ##.##", 3e6f, "Damage/Round = % 3.00E+06"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::templateLineText(c.templateText, c.in));
}

TEST(NumberTextTest, FieldOfOtherWidths) {
  EXPECT_EQ("a   3.1 b", services::templateLineText("a ###.# b", 3.14f));
  EXPECT_EQ("a %1234.6 b", services::templateLineText("a ###.# b", 1234.56f));
  EXPECT_EQ("x0.500", services::templateLineText("x#.###", 0.5f));
  // The sign takes the only place before the point, so the optional zero is left out.
  EXPECT_EQ("x-.500", services::templateLineText("x#.###", -0.5f));
  EXPECT_EQ("#  1.00 ##", services::templateLineText("# ##.## ##", 1));  // the first '#' run followed by '.'
  // A template without a field comes back unchanged, and the number is not shown.
  EXPECT_EQ("no field", services::templateLineText("no field", 1));
}

// ---- Exact reference: decimal digits of a single, by hand ----

// |x| = digits * 10^scale, exactly: the significand doubled or multiplied by 5
// (halved and shifted one decimal place) once per binary place, digit by digit.
struct ExactDecimal {
  // Trailing zeros may remain: 0.5f expands to a 5 and 23 zeros with scale -24.
  std::string digits;  // no leading zeros
  int scale;
};

ExactDecimal exactDecimalOf(Single x) {
  int binaryExponent = 0;
  // The sign is dropped here, so callers take it from x itself. For zero the digit string comes
  // out empty, which is why callers handle zero before using the result.
  const float fraction = std::frexp(std::fabs(x), &binaryExponent);
  // The fraction lies in [0.5, 1), so 24 binary places make it a whole number without rounding.
  // Subnormals work too, since frexp normalises them.
  uint32_t significand = static_cast<uint32_t>(std::ldexp(fraction, 24));
  binaryExponent -= 24;
  std::vector<int> reversed;  // least significant digit first
  // Keeping the lowest digit first lets a carry run forward and a new leading digit be appended at
  // the end.
  for (; significand != 0; significand /= 10) reversed.push_back(static_cast<int>(significand % 10));
  int scale = 0;
  for (; binaryExponent != 0; binaryExponent += binaryExponent > 0 ? -1 : 1) {
    // Halving is done as times 5 with the scale lowered by one, since 1/2 = 5/10, so the digits
    // stay whole and nothing is lost.
    const int factor = binaryExponent > 0 ? 2 : 5;
    int carry = 0;
    for (int& digit : reversed) {
      const int product = digit * factor + carry;
      digit = product % 10;
      carry = product / 10;
    }
    // One push is enough: the largest product is 9 * 5 + 4 = 49, so the carry never exceeds 4.
    if (carry != 0) reversed.push_back(carry);
    if (factor == 5) --scale;
  }
  std::string digits;
  for (auto digit = reversed.rbegin(); digit != reversed.rend(); ++digit) digits += static_cast<char>('0' + *digit);
  return ExactDecimal{digits, scale};
}

// The value rounded half up to `keep` significant digits; may gain a digit.
ExactDecimal keepSignificant(ExactDecimal value, int keep) {
  // A shorter value is returned as it is, without padding zeros.
  if (static_cast<int>(value.digits.size()) <= keep) return value;
  // The first dropped digit settles the rounding, because a tie and anything above it both go up
  // in magnitude.
  const bool up = value.digits[static_cast<size_t>(keep)] >= '5';
  value.scale += static_cast<int>(value.digits.size()) - keep;
  value.digits.resize(static_cast<size_t>(keep));
  if (up) value.digits = plusOne(value.digits);
  return value;
}

// The 16-digit form of a nonzero single.
ExactDecimal formOf(Single x) { return keepSignificant(exactDecimalOf(x), 16); }

// value * 10^q rounded half up to a whole number, as digits ("0" for zero).
std::string scaledWhole(const ExactDecimal& value, int q) {
  // Example: 5.555f has the form 5554999828338623 at scale -15. With q = 2 the shift is -13, which
  // leaves 555, and the next digit 4 rounds down.
  const int shift = value.scale + q;
  if (shift >= 0) return value.digits + std::string(static_cast<size_t>(shift), '0');
  const size_t drop = static_cast<size_t>(-shift);
  // Here even the leading digit lies below the tenths place, so the value cannot reach one half.
  // When drop equals the digit count, kept is empty and the first digit decides: 0.006 with q = 2
  // gives 1.
  if (drop > value.digits.size()) return "0";
  const std::string kept = value.digits.substr(0, value.digits.size() - drop);
  const bool up = value.digits[value.digits.size() - drop] >= '5';
  std::string whole = up ? plusOne(kept.empty() ? "0" : kept) : kept;
  // Strips leading zeros but leaves a last one. If nothing was kept and nothing rounded up, whole
  // is empty, the erase does nothing, and the next line supplies the zero.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
  return whole.empty() ? "0" : whole;
}

std::string twoDigitPower(int power) {
  std::string text = std::to_string(std::abs(power));
  if (text.size() < 2) text = "0" + text;
  return (power < 0 ? "-" : "+") + text;
}

// `form` is formOf(x) for a nonzero x.
std::string referenceField(Single x, const ExactDecimal& sixteenDigits, int p, int q) {
  // Negative zero does not compare below zero, so it prints without a sign, whereas -0.004 keeps
  // its sign although it rounds to -0.00.
  const bool negative = x < 0;
  const std::string sign = negative ? "-" : "";
  std::string integerPart = "";
  std::string decimals(static_cast<size_t>(q), '0');
  ExactDecimal form{"0", 0};
  if (x != 0) {
    form = sixteenDigits;
    std::string whole = scaledWhole(form, q);
    // Padding to q + 1 digits guarantees one digit before the split: 1 with q = 2 becomes 001,
    // that is 0 and 01.
    if (whole.size() < static_cast<size_t>(q) + 1) whole.insert(0, static_cast<size_t>(q) + 1 - whole.size(), '0');
    integerPart = whole.substr(0, whole.size() - static_cast<size_t>(q));
    decimals = whole.substr(whole.size() - static_cast<size_t>(q));
    // A lone zero before the point is optional, so it must not count towards the places needed.
    if (integerPart == "0") integerPart = "";
  }
  // The number of places missing before the point. In ##.##, -12.5 needs 2 + 1 - 2 = 1 more; a
  // negative result means places to spare.
  const int need = static_cast<int>(integerPart.size()) + (negative ? 1 : 0) - p;
  if (need <= 0) {
    // The optional zero appears only when a place is free, so -0.5 gives -0.50 in ##.## but -.500
    // in #.###.
    const std::string body = sign + (integerPart.empty() && need < 0 ? "0" : integerPart) + "." + decimals;
    return std::string(static_cast<size_t>(p + 1 + q) - body.size(), ' ') + body;
  }
  if (need <= 4) return "%" + sign + integerPart + "." + decimals;
  // One place is reserved for the sign, so p - 1 + q digits are shown, rounded from the 16-digit
  // form.
  const ExactDecimal shown = keepSignificant(form, p - 1 + q);
  std::string digits = shown.digits + std::string(static_cast<size_t>(p - 1 + q), '0');
  // Counted from the actual length, because a carry can add a digit: 9999994 to 3 digits is 1000
  // at scale 4, so the power is 3 + 4 = 7. With p = 1 no digit stands before the point, and 1e7 in
  // #.### reads % .100E+08.
  const int leadingPower = static_cast<int>(shown.digits.size()) - 1 + shown.scale;
  // d.dd shows p - 1 digits before its point: the power that scales it up.
  return "%" + (negative ? "-"s : " "s) + digits.substr(0, static_cast<size_t>(p - 1)) + "." +
         digits.substr(static_cast<size_t>(p - 1), static_cast<size_t>(q)) + "E" +
         twoDigitPower(leadingPower + 1 - (p - 1));
}

std::string referenceItem(Single x) {
  if (x == 0) return " 0 ";
  ExactDecimal value = keepSignificant(formOf(x), 7);
  // The scale has to describe the shortest digits before the form is chosen: ten million arrives
  // as 1000000 at scale 1 and leaves as 1 at scale 7.
  while (value.digits.size() > 1 && value.digits.back() == '0') {
    value.digits.pop_back();
    ++value.scale;
  }
  const int leadingPower = static_cast<int>(value.digits.size()) - 1 + value.scale;
  std::string body;
  if (value.scale >= -7 && leadingPower <= 6) {
    // Written out in full with a point, then stripped to the shortest form.
    std::string full = value.digits;
    if (value.scale >= 0) {
      full += std::string(static_cast<size_t>(value.scale), '0');
    } else {
      const size_t decimals = static_cast<size_t>(-value.scale);
      // For .01 the digit 1 at scale -2 is padded to 001, gets its point as 0.01, and then loses
      // the leading zero.
      if (full.size() <= decimals) full.insert(0, decimals + 1 - full.size(), '0');
      full.insert(full.size() - decimals, ".");
      if (full[0] == '0') full.erase(0, 1);
    }
    body = full;
  } else {
    body = value.digits.substr(0, 1);
    if (value.digits.size() > 1) body += "." + value.digits.substr(1);
    body += "E" + twoDigitPower(leadingPower);
  }
  return (x < 0 ? "-" : " ") + body + " ";
}

// Singles of every kind: random bit patterns, random magnitudes, the
// neighbours of hundredths and of 7-digit ties, and the edges of the field.
std::vector<Single> sampleSingles(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<Single> values;
  auto addWithNeighbours = [&](Single x) {
    values.push_back(x);
    values.push_back(std::nextafter(x, INFINITY));
    values.push_back(std::nextafter(x, -INFINITY));
  };
  std::uniform_int_distribution<int> power(-12, 12);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int i = 0; i < count; ++i) {
    uint32_t bits = static_cast<uint32_t>(random());
    Single fromBits;
    std::memcpy(&fromBits, &bits, sizeof fromBits);
    // Random bits can also spell infinities and NaNs, which have no decimal digits to compare.
    if (std::isfinite(fromBits)) values.push_back(fromBits);
    const double sign = random() % 2 ? 1.0 : -1.0;
    values.push_back(static_cast<Single>(sign * unit(random) * std::pow(10.0, power(random))));
    // Multiples of 0.005 below 2000: the odd ones are ties between hundredths, and the neighbours
    // fall on either side of them.
    addWithNeighbours(static_cast<Single>(sign * static_cast<double>(random() % 400000) / 200.0));
    const double tie = (static_cast<double>(1000000 + random() % 9000000) + 0.5) * std::pow(10.0, power(random));
    addWithNeighbours(static_cast<Single>(sign * tie));
    values.push_back(static_cast<Single>(sign * static_cast<double>(random() % 20000000)));
  }
  for (double edge : {99.995, 9.995, 0.005, 0.995, 999999.995, 99999.995, 9999999.5, 9999995.0, 1e7, 1e-7, 1e-8,
                      16777216.0, 1234566.5}) {
    Single x = static_cast<Single>(edge);
    // Four steps towards zero, then nine values upwards, cover the edge and four singles on each
    // side, in both signs.
    for (int k = 0; k < 4; ++k) x = std::nextafter(x, 0.0f);
    for (int k = 0; k < 9; ++k, x = std::nextafter(x, INFINITY)) {
      values.push_back(x);
      values.push_back(-x);
    }
  }
  return values;
}

TEST(NumberTextTest, FieldMatchesExactReference) {
  const std::vector<Single> values = sampleSingles(20240611, 1000);
  for (Single x : values) {
    // One 16-digit form serves all three templates; zero needs a stand-alone digit because its
    // expansion is empty.
    const ExactDecimal form = x == 0 ? ExactDecimal{"0", 0} : formOf(x);
    ASSERT_EQ(referenceField(x, form, 2, 2), services::templateLineText("##.##", x)) << std::hexfloat << x;
    ASSERT_EQ(referenceField(x, form, 3, 1), services::templateLineText("###.#", x)) << std::hexfloat << x;
    ASSERT_EQ(referenceField(x, form, 1, 3), services::templateLineText("#.###", x)) << std::hexfloat << x;
  }
}

TEST(NumberTextTest, NumberItemMatchesExactReference) {
  std::vector<Single> values = sampleSingles(7, 1500);
  // The whole values that the progress counter takes, around every decimal length.
  for (int k = 0; k < 3000; ++k) values.push_back(static_cast<Single>(k));
  // Crosses from 7 to 8 digits, where the item switches from plain to E form.
  for (int k = 9999000; k < 10001000; ++k) values.push_back(static_cast<Single>(k));
  for (int k = 16776000; k <= 16777216; ++k) values.push_back(static_cast<Single>(k));
  // Singles of this size are 8 apart, so adding 1 would round back to x and the loop would never
  // end; nextafter always advances.
  for (Single x = 99999000; x < 100000100; x = std::nextafter(x, INFINITY)) values.push_back(x);
  for (Single x : values) ASSERT_EQ(referenceItem(x), services::numberItemText(x)) << std::hexfloat << x;
}

}  // namespace

#include "numbers/number_parse.h"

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
#include "numbers/real_math.h"

namespace {

using namespace std::literals;
using services::Single;
using services::WorkReal;

struct ParseCase {
  std::string_view in;
  double want;
};

TEST(NumberTextTest, ParseNumberTable) {
  const ParseCase cases[] = {
      {"12 damage!", 12},
      {" 5 damage!", 5},
      {"amage!", 0},
      {"for 37 dmg", 0},
      {"", 0},
      {"3", 3},
      {"1 2", 12},
      {"-4", -4},
      {"- 1 2 . 5 e 1 x", -125},
      {"5 E-2", 0.05},
      {"2d6", 2000000},
      {"7 D 2", 700},
      {"3e2 dmg", 300},
      {"1e", 1},
      {"5+3", 5},
      {"+-3", 0},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {"1,000", 1},
      {"-0", 0},
      {"12%", 12},
      {"50% dmg!!", 50},
      {"-32768%", -32768},
      {"12&", 12},
      {"1E-400", 0},
      {"&HFF", 255},
      {"&h1f", 31},
      {"&O17", 15},
      {"&17", 15},
      {"&HFFFF", -1},
      {"&H 5", 0},
      // Beyond the table.
      {"1E+39", 1e39},
      {"\t\n 7", 7},
      {"\r7", 7},
      {"1\r\n2", 12},
      {"1e+", 1},
      {"1e-x", 1},
      {"e5", 0},
      {"12 %", 12},
      {"-2147483648&", -2147483648.0},
      {"12#", 12},
      {"12!", 12},
      {"0.000000000000000000001234", 1.234e-21},
      {"123456789012345678901234", 1.23456789012345678e23},
      {"1152921504606847105", 0x1p60},  // the 19th digit only places the point: no rounding up
      {"12345678901234567890.123", 12345678901234567800.0},
      {"0e999999999999", 0},
      {"-0.0e5", 0},
      {"1e-99999999999", 0},
      {"4.9406564584124654e-324", 0x1p-1074},
      {"2.4703282292062327e-324", 0},                     // half the smallest subnormal: ties to even
      {"2.4703282292062328e-324", 0x1p-1074},
      {"1.7976931348623155e308", std::nextafter(DBL_MAX, 0.0)},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H-1", -1},
      {"&H+1F", 31},
      {"&-17", -15},
      {"&o-1", -1},
      {"&", 0},
      {"&8", 0},
      {"&H100000000", 0},      // beyond 32 bits the digits wrap modulo 2^32
      {"&H1FFFFFFFF", -1},
      {"&H5 %", 5},
      {"&HFFFF%", -1},
      {"&O%", 0},
  };
  for (const ParseCase& c : cases) {
    const std::optional<int16_t> failure = failureOf([&] {
      const double got = services::parseNumber(c.in);
      EXPECT_EQ(c.want, got) << "in=" << c.in;
      EXPECT_EQ(c.want < 0, std::signbit(got)) << "in=" << c.in;  // -0 reads as +0
    });
    EXPECT_EQ(std::nullopt, failure) << "in=" << c.in;
  }
}

TEST(NumberTextTest, ParseNumberFailures) {
  struct Case {
    std::string_view in;
    int16_t want;
  };
  const Case cases[] = {
      {"32768%", 13},     {"1.5%", 13},      {"%5", 13},        {"1.5&", 13},       {"1E400", 6},
      {"-1E400", 6},      {"1e99999999999", 6}, {"1.7976931348623157e308", 6}, {"1e%", 13},
      {"-32769%", 13},    {"2147483648&", 13}, {"-2147483649&", 13}, {".%", 13},   {"-&", 13},
      {"&H10000%", 13},   {"1.5 \r\n %", 13}, {"\r&H10", 13},  // CR is not skipped at the start: no radix form
      {"99999999999999999999%", 13},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, failureOf([&] { services::parseNumber(c.in); })) << c.in;
}

// parseNumber reads the common plain whole numbers by a shortcut; on every
// text it must give what the full scan gives, the value or the failure.
TEST(NumberTextTest, ParseNumberShortcutAgreesWithTheFullScan) {
  auto outcome = [](auto parse, const std::string& text) -> std::pair<uint64_t, int> {
    try {
      return {std::bit_cast<uint64_t>(parse(text)), 0};
    } catch (const services::Failure& failure) {
      return {0, failure.number};
    }
  };
  const std::string_view alphabet = "0123456789012345 .eEdD+-%&x!\t\r\n\0"sv;
  std::mt19937 random(99);
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    if (i % 3 == 0) text = std::to_string(random() % 100000) + text;  // mostly numbers first
    ASSERT_EQ(outcome(services::detail::parseNumberInFull, text), outcome(services::parseNumber, text))
        << testing::PrintToString(text);
  }
  for (std::string_view text : {"12 damage!"sv, "7 dmg"sv, " 99999999999999999 e x"sv, "123456789012345678 "sv,
                                "1234567890123456789"sv, "0"sv, "000"sv, "5e"sv, "5 d  "sv, "12345678 x"sv,
                                "123456789 x"sv, "\t123456789012345"sv, "98765432109876 d"sv, "00000001"sv})
    EXPECT_EQ(outcome(services::detail::parseNumberInFull, std::string(text)),
              outcome(services::parseNumber, std::string(text)))
        << text;
}

// The shortcuts look at a short text (up to 16 bytes) all at once, a word
// of bytes at a time, and at a longer one byte by byte. On edge texts of
// every length up to past 16, with a sign, the bytes whose low seven bits
// are a digit, a blank or an exponent letter, and digits up to 16 of them and
// beyond 18, and on random texts of digits, blanks, signs, points, exponent
// letters, other letters, colour codes, high bytes and long runs of digits,
// parseNumber gives what the full scan gives, value and failure bit for bit.
TEST(NumberTextTest, ParseNumberShortcutsAgreeWithTheFullScanOnEdgeAndRandomTexts) {
  auto outcome = [](auto parse, const std::string& text) -> std::pair<uint64_t, int> {
    try {
      return {std::bit_cast<uint64_t>(parse(text)), 0};
    } catch (const services::Failure& failure) {
      return {0, failure.number};
    }
  };
  auto expectSame = [&](const std::string& text) {
    ASSERT_EQ(outcome(services::detail::parseNumberInFull, text), outcome(services::parseNumber, text))
        << testing::PrintToString(text);
  };
  const std::string_view edges[] = {
      "+5"sv, "-5"sv, "-0"sv, "+0"sv, "-000"sv, "- 5"sv, "+-5"sv, "--5"sv, "-"sv, "+"sv, "-5%"sv, "-5 damage!"sv,
      " -12 d"sv, "\t\n 7\r\r e \r x"sv, "\r5"sv, "\r&H10"sv, "5\r"sv, "5e-"sv, "5e+"sv, "5 e 3"sv, "5 E"sv,
      "5d!"sv, "5D\t"sv, "5.x"sv, "5 .x"sv, "5&"sv, "5 %"sv, "&H1F"sv, "0"sv, "00000000"sv, "000000001"sv,
      "9999999999999999"sv, "1234567812345678"sv, "12345678 x"sv, "123456789"sv, "99999999999999999"sv,
      "123456789012345678"sv, "1234567890123456789"sv, "12345678901234567890 d"sv, "\xb5"sv, "5\xb5"sv,
      "\xa0" "5"sv, "5\xa0"sv, "5\xa0\xb5"sv, "5\xc5-"sv, "5\x8d"sv, "5\x89\x8a"sv, "\xad\x35"sv, "\xab\x35"sv,
      "5\xe5"sv, "5\xae"sv, "5\xa5"sv, "5\xa6"sv, "7\x1b[0m"sv, "\x1b[1m7"sv, "7\0 9"sv, "\0 7"sv,
      "15 damage!"sv, " 9 damage!"sv, "for 12"sv, "abc"sv, ""sv, " "sv, "                "sv,
  };
  for (std::string_view edge : edges) {
    expectSame(std::string(edge));
    // The same text after blanks and before others, at every length up to
    // past 16 and so on either side of the two ways of reading.
    for (size_t before = 0; before <= 17; ++before)
      for (std::string_view after : {""sv, " x"sv, "0"sv, "        "sv, "           z"sv})
        expectSame(std::string(before, ' ') + std::string(edge) + std::string(after));
  }
  const std::string_view pieces[] = {
      "0"sv, "1"sv, "5"sv, "9"sv, "12"sv, "7345"sv, "12345678"sv, "123456789012345678"sv, "9999999999999999999"sv,
      " "sv, " "sv, "\t"sv, "\n"sv, "\r"sv, "+"sv, "-"sv, "."sv, "E"sv, "e"sv, "D"sv, "d"sv, "%"sv, "&"sv,
      "&H"sv, "&O"sv, "x"sv, "damage!"sv, "amage"sv, "\x1b[1;31m"sv, "\x1b[0m"sv, "\x1b"sv, "\0"sv, "\xb3"sv,
      "\xa0"sv, "\xc5"sv, "\xff"sv, "\x80"sv, "1E39"sv, "1D-3"sv, "32768"sv, "2147483648"sv,
  };
  std::mt19937 random(2027);
  for (int i = 0; i < 300000; ++i) {
    std::string text;
    const size_t count = random() % (i % 10 == 0 ? 12 : 5);
    for (size_t j = 0; j < count; ++j) text += pieces[random() % std::size(pieces)];
    expectSame(text);
  }
}

TEST(NumberTextTest, ParseNumberExaminesAtMost255Characters) {
  const std::string skipped(300, ' ');
  EXPECT_EQ(1e254, services::parseNumber(skipped + "1" + std::string(254, '0')));
  EXPECT_EQ(1e254, services::parseNumber(skipped + "1" + std::string(260, '0')));
  EXPECT_EQ(1.5, services::parseNumber("1.5" + std::string(252, ' ') + "%"));
  EXPECT_EQ(13, failureOf([] { services::parseNumber("1.5" + std::string(251, ' ') + "%"); }));
  EXPECT_EQ(1, services::parseNumber("1" + std::string(253, ' ') + "e5"));
  EXPECT_EQ(1e5, services::parseNumber("1" + std::string(252, ' ') + "e5"));
}

// ---- Exact reference: a decimal rational rounded to a double ----

// A natural number in binary, least significant 32-bit word first.
struct Natural {
  std::vector<uint32_t> words;
};

void multiplyAdd(Natural& n, uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (uint32_t& word : n.words) {
    const uint64_t product = uint64_t{word} * factor + carry;
    word = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) n.words.push_back(static_cast<uint32_t>(carry));
}

int bitLength(const Natural& n) {
  for (size_t i = n.words.size(); i-- > 0;)
    if (n.words[i] != 0) return static_cast<int>(i * 32) + 32 - std::countl_zero(n.words[i]);
  return 0;
}

Natural shiftedLeft(const Natural& n, int bits) {
  Natural out;
  out.words.assign(static_cast<size_t>(bits / 32), 0);
  uint32_t carry = 0;
  const int rest = bits % 32;
  for (uint32_t word : n.words) {
    out.words.push_back(rest == 0 ? word : (word << rest) | carry);
    carry = rest == 0 ? 0 : word >> (32 - rest);
  }
  out.words.push_back(carry);
  return out;
}

int compare(const Natural& a, const Natural& b) {
  const size_t size = std::max(a.words.size(), b.words.size());
  for (size_t i = size; i-- > 0;) {
    const uint32_t x = i < a.words.size() ? a.words[i] : 0;
    const uint32_t y = i < b.words.size() ? b.words[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void subtract(Natural& a, const Natural& b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.words.size(); ++i) {
    int64_t difference = int64_t{a.words[i]} - borrow - (i < b.words.size() ? int64_t{b.words[i]} : 0);
    borrow = difference < 0 ? 1 : 0;
    a.words[i] = static_cast<uint32_t>(difference + (borrow << 32));
  }
}

// A value with a 64-bit significand: significand * 2^exponent, the
// significand's top bit set.
struct Extended {
  uint64_t significand;
  int exponent;
};

// digits * 10^power (digits not all zero) rounded to the nearest value with a
// 64-bit significand, ties to even: long division to a 64-bit quotient, then
// twice the remainder against the divisor.
Extended referenceExtended(const std::string& digits, int power) {
  Natural numerator{{0}};
  for (char c : digits) multiplyAdd(numerator, 10, static_cast<uint32_t>(c - '0'));
  Natural denominator{{1}};
  for (int i = 0; i < std::abs(power); ++i) multiplyAdd(power > 0 ? numerator : denominator, 10, 0);
  // The quotient of numerator * 2^shift by denominator lies in [2^62, 2^64);
  // one more place when it falls below 2^63.
  int shift = 63 - (bitLength(numerator) - bitLength(denominator));
  for (;;) {
    Natural dividend = shift >= 0 ? shiftedLeft(numerator, shift) : numerator;
    const Natural divisor = shift < 0 ? shiftedLeft(denominator, -shift) : denominator;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
      const Natural part = shiftedLeft(divisor, bit);
      if (compare(dividend, part) >= 0) {
        subtract(dividend, part);
        quotient |= uint64_t{1} << bit;
      }
    }
    if ((quotient >> 63) == 0) {
      ++shift;
      continue;
    }
    const int half = compare(shiftedLeft(dividend, 1), divisor);
    if (half > 0 || (half == 0 && (quotient & 1) != 0)) {
      if (++quotient == 0) return Extended{uint64_t{1} << 63, 1 - shift};
    }
    return Extended{quotient, -shift};
  }
}

// An exact 64-bit-significand value rounded to the nearest double, ties to
// even, subnormals included (infinity beyond the range).
double roundedToDouble(Extended value) {
  const int top = 63 + value.exponent;  // the value lies in [2^top, 2^(top+1))
  const int drop = top >= -1022 ? 11 : 11 + (-1022 - top);
  if (drop > 64) return 0;
  const uint64_t kept = drop == 64 ? 0 : value.significand >> drop;
  const uint64_t rest = drop == 64 ? value.significand : value.significand & ((uint64_t{1} << drop) - 1);
  const uint64_t half = uint64_t{1} << (drop - 1);
  const bool up = rest > half || (rest == half && (kept & 1) != 0);
  return std::ldexp(static_cast<double>(kept + (up ? 1 : 0)), value.exponent + drop);
}

// digits * 10^power as parseNumber must form it: rounded to a 64-bit
// significand first, then to a double.
double referenceDouble(const std::string& digits, int power) {
  if (digits.find_first_not_of('0') == std::string::npos) return 0;
  return roundedToDouble(referenceExtended(digits, power));
}

// A random decimal text with its mantissa digits, point and exponent known.
struct NumberText {
  std::string text;
  bool negative;
  std::string mantissa;  // all digits, in order
  int pointAt;           // digits before the point
  int exponent;
};

// digits * 10^power of the first 18 significant digits, as the design reads a mantissa.
double expectedValue(const NumberText& number) {
  const size_t first = number.mantissa.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const std::string kept = number.mantissa.substr(first, 18);
  const int power = number.pointAt - static_cast<int>(first + kept.size()) + number.exponent;
  const double magnitude = referenceDouble(kept, power);
  return number.negative ? -magnitude : magnitude;
}

NumberText randomNumberText(std::mt19937& random) {
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto blanks = [&] {
    std::string out;
    while (chance(15)) out += " \t\n\r"[random() % 4];
    return out;
  };
  NumberText number{"", chance(40), "", 0, 0};
  if (number.negative || chance(20)) number.text += blanks() + (number.negative ? "-" : "+");
  const int length = 1 + static_cast<int>(random() % 30);
  const int leadingZeros = chance(30) ? static_cast<int>(random() % 25) : 0;
  for (int i = 0; i < length; ++i)
    number.mantissa += i < leadingZeros ? '0' : static_cast<char>('0' + random() % 10);
  number.pointAt = chance(60) ? static_cast<int>(random() % (length + 1)) : length;
  for (int i = 0; i <= length; ++i) {
    if (i == number.pointAt && number.pointAt != length) number.text += blanks() + ".";
    if (i < length) number.text += blanks() + number.mantissa[static_cast<size_t>(i)];
  }
  if (chance(70)) {
    number.exponent = static_cast<int>(random() % 700) - 350;
    number.text += blanks() + "EeDd"[random() % 4] + blanks();
    if (number.exponent < 0 || chance(30)) number.text += number.exponent < 0 ? "-" : "+";
    number.text += blanks() + std::to_string(std::abs(number.exponent));
  }
  const char* tails[] = {"", " damage!", "x", "#", "!", ",5", "+3", "-1", "  .7"};
  std::string tail = tails[random() % std::size(tails)];
  const bool pointOrExponent = number.pointAt != length || number.exponent != 0 || number.text.find_first_of("EeDd") != std::string::npos;
  if (tail == "  .7" && !pointOrExponent) tail = "";  // it would continue the mantissa
  number.text += blanks() + tail;
  return number;
}

void expectParsed(const std::string& text, double want) {
  if (!(std::fabs(want) < DBL_MAX)) {
    EXPECT_EQ(6, failureOf([&] { services::parseNumber(text); })) << "in=" << text;
    return;
  }
  double got = 0;
  ASSERT_EQ(std::nullopt, failureOf([&] { got = services::parseNumber(text); })) << "in=" << text;
  ASSERT_EQ(want, got) << std::hexfloat << "in=" << text;
  ASSERT_EQ(std::signbit(want), std::signbit(got)) << "in=" << text;
}

TEST(NumberTextTest, ParseNumberMatchesExactReference) {
  std::mt19937 random(1987);
  for (int i = 0; i < 2000; ++i) {
    const NumberText number = randomNumberText(random);
    expectParsed(number.text, expectedValue(number));
  }
}

TEST(NumberTextTest, ParseNumberRoundsNearTiesBetweenDoubles) {
  // The midpoint between two neighbouring doubles, written with 18 to 25
  // significant digits (so some texts are cut at the 18th digit), and its
  // neighbours in the last written place.
  std::mt19937_64 random(42);
  for (int i = 0; i < 800; ++i) {
    uint64_t bits = random() % 0x7FEFFFFFFFFFFFFFull;
    double low;
    std::memcpy(&low, &bits, sizeof low);
    const long double midpoint = (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*Le", 17 + static_cast<int>(random() % 8), midpoint);
    const std::string text = buffer;
    const size_t e = text.find('e');
    std::string mantissa = text.substr(0, 1) + text.substr(2, e - 2);
    const int exponent = std::stoi(text.substr(e + 1)) - static_cast<int>(mantissa.size()) + 1;
    for (int step = 0; step < 2; ++step) {
      if (step == 1) mantissa = plusOne(mantissa);
      NumberText number{mantissa + "e" + std::to_string(exponent), false, mantissa,
                        static_cast<int>(mantissa.size()), exponent};
      expectParsed(number.text, expectedValue(number));
    }
  }
}

TEST(NumberTextTest, ParseNumberRoundsLongWholeNumbers) {
  // Whole numbers beyond 2^53 round to a neighbouring double, ties to even.
  const std::string_view texts[] = {"9007199254740992", "9007199254740993", "9007199254740995",
                                    "18014398509481987", "123456789012345678", "999999999999999999",
                                    "-9007199254740993", "1.8014398509481987e16", "12345678901234567.8e1"};
  for (std::string_view text : texts) {
    std::string digits;
    int power = 0;
    bool afterPoint = false;
    for (char c : text.substr(0, text.find('e'))) {
      if (c == '.') afterPoint = true;
      if (c >= '0' && c <= '9') {
        digits += c;
        if (afterPoint) --power;
      }
    }
    if (text.find('e') != std::string_view::npos) power += std::stoi(std::string(text.substr(text.find('e') + 1)));
    const double magnitude = referenceDouble(digits, power);
    expectParsed(std::string(text), text[0] == '-' ? -magnitude : magnitude);
  }
}


// Texts whose value the rounding to a 64-bit significand decides: it lands
// on a tie between two doubles (which then goes to the even one) where one
// rounding straight to a double would go the other way; exact ties; the
// edges of the double range.
TEST(NumberTextTest, ParseNumberRoundsToSixtyFourBitsFirst) {
  const ParseCase cases[] = {
      {"0.552322536706924494", 0x1.1aca050000000p-1},      // straight: 0x1.1aca050000001p-1
      {"287.635053743917382", 0x1.1fa292e1d553ep+8},       // straight: ...553dp+8
      {"0.365331633590774002", 0x1.76197ee9ddd42p-2},      // straight: ...dd41p-2
      {"9.43430049340354069e25", 0x1.3827a22e8129cp+86},   // straight: ...129bp+86
      {"3.25961454018522365e-29", 0x1.4a906e82ebb12p-95},  // straight: ...bb13p-95
      {"199745950740693144e-36", 0x1.d7a304c36cc8cp-63},   // straight: ...cc8bp-63
      {"-287.635053743917382", -0x1.1fa292e1d553ep+8},
      // Subnormal doubles, the second rounding to fewer places.
      {"1.81877596389382130e-308", 0x0.d14124d25deb4p-1022},  // straight: ...deb5p-1022
      {"4.63889693346218441e-309", 0x0.355f217579060p-1022},  // straight: ...7905fp-1022
      {"7.08161048287694161e-310", 0x0.0825c67e84708p-1022},  // straight: ...84709p-1022
      {"1e-4951", 0},
      {"1e-5000", 0},
      // Exact ties between doubles: to the even one.
      {"90071992547409930e-1", 0x1p53},
      {"1801439850948199e1", 0x1.0000000000002p+54},
      // The largest double but one; the next text rounds to the largest.
      {"179769313486231560e291", 0x1.ffffffffffffep+1023},
  };
  for (const ParseCase& c : cases) {
    double got = 0;
    ASSERT_EQ(std::nullopt, failureOf([&] { got = services::parseNumber(c.in); })) << "in=" << c.in;
    EXPECT_EQ(c.want, got) << std::hexfloat << "in=" << c.in;
  }
  for (std::string_view text : {"179769313486231561e291"sv, "1.7976931348623157e308"sv, "1e4933"sv})
    EXPECT_EQ(6, failureOf([&] { services::parseNumber(text); })) << text;
}

// 18-digit mantissas times 10^28 and 10^-28, just past the powers that a
// 64-bit significand holds exactly (10^27 = 5^27 * 2^27, 5^27 below 2^63;
// 5^28 is not): these texts are ones where a product or quotient with 10^28
// rounded to 64 bits lands one unit of the double away from the exact value.
TEST(NumberTextTest, ParseNumberIsExactJustPastTheExactPowers) {
  const std::string_view texts[] = {
      "479117567483138978e28",  "544268078310694145e28",  "387694139149492005e28",  "641786181526139551e28",
      "929015819825824410e28",  "167676399501714867e-28", "581924651981732229e-28", "582981327263311748e-28",
      "786300053759619059e-28", "467681759378441633e-28",
  };
  long double roundedPower = 1;
  for (int i = 0; i < 28; ++i) roundedPower *= 10;
  int apartFromTheRoundedPower = 0;
  for (std::string_view text : texts) {
    const std::string digits(text.substr(0, 18));
    const int power = std::stoi(std::string(text.substr(19)));
    const double want = referenceDouble(digits, power);
    expectParsed(std::string(text), want);
    const long double whole = std::stold(digits);
    const auto withRoundedPower = static_cast<double>(power > 0 ? whole * roundedPower : whole / roundedPower);
    apartFromTheRoundedPower += withRoundedPower != want;
  }
  EXPECT_EQ(10, apartFromTheRoundedPower);  // each text tells the two apart
}

TEST(NumberTextTest, DamageTextRoundsThreeTimes) {
  // To 64 bits, to a double, to a single: 0.552322506904602, the single
  // below 0.5523225665092468 (0x1.1aca06p-1), which one rounding straight to
  // a double would lead to.
  EXPECT_EQ(0x1.1aca04p-1f, services::toSingle(services::parseNumber("0.552322536706924494")));
}

// 18-digit mantissas with exponents around the range where the products and
// quotients of a 64-bit significand stay exact and beyond it, and the
// 18-digit texts nearest ties between two doubles, where the two roundings
// part from one rounding straight to a double often enough to be seen.
TEST(NumberTextTest, ParseNumberMatchesTwoRoundingsOnEighteenDigits) {
  std::mt19937_64 random(2718);
  int partsFromOneRounding = 0;
  auto check = [&](const std::string& mantissa, int pointAt, int exponent) {
    std::string text = mantissa;
    if (pointAt < static_cast<int>(mantissa.size())) text.insert(static_cast<size_t>(pointAt), ".");
    text += "e" + std::to_string(exponent);
    const NumberText number{text, false, mantissa, pointAt, exponent};
    const double want = expectedValue(number);
    expectParsed(text, want);
    if (want != std::strtod(text.c_str(), nullptr)) ++partsFromOneRounding;
  };
  for (int i = 0; i < 2000; ++i) {
    std::string mantissa(1, static_cast<char>('1' + random() % 9));
    while (mantissa.size() < 18) mantissa += static_cast<char>('0' + random() % 10);
    check(mantissa, static_cast<int>(random() % 19), static_cast<int>(random() % 81) - 40);
  }
  for (int i = 0; i < 2000; ++i) {
    const double low = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52,
                                  static_cast<int>(random() % 260) - 130);
    const long double midpoint = (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17Le", midpoint);
    const std::string printed = buffer;
    const size_t e = printed.find('e');
    const std::string mantissa = printed.substr(0, 1) + printed.substr(2, e - 2);
    const int exponent = std::stoi(printed.substr(e + 1)) - 17;
    check(mantissa, 18, exponent);
    check(plusOne(mantissa), 18, exponent);
  }
  EXPECT_GE(partsFromOneRounding, 10);
}

}  // namespace

#pragma once
// Number text: how a real is shown (print items, numeric templates) and how
// text is read as a number. Every function here is pure; a failure raises a
// numbered Failure (services/failure.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "services/real_math.h"

namespace services {

// The decimal digits of a real's magnitude.
struct DecimalForm {
  char sign = ' ';     // '-' for a negative real, ' ' otherwise (zero, -0 included)
  std::string digits;  // 1..16 digits; first and last not '0', except zero is "0"
  int exponent = 0;    // power of ten of the last digit; 0 for zero
};

// The 16-significant-digit decimal form of x's exact binary value, rounded
// half up (a tie raises the 16th digit, never to even), trailing zeros
// dropped. Fails with 6 for an infinity or a NaN, which no stored real is.
DecimalForm decimalFormOf(WorkReal x);

// The form rounded to at most `count` digits, half away from zero on the
// magnitude; count 0 gives "1" (first dropped digit >= 5) or zero. The sign
// is kept, also when the result is zero.
DecimalForm roundDigits(const DecimalForm& form, int count);

// x as a plain print item: sign or blank, 7 significant digits in fixed or
// exponent notation, one trailing blank (" 2000 ", " 1E+07 ", "-.5 ").
std::string numberItemText(Single x);

// k as a plain print item: blank or '-', the digits, one trailing blank.
std::string integerItemText(int16_t k);

// The template with its first "#...#.#...#" field filled with x, including
// both overflow forms ("%100.00", "% 1.23E+06"). The field is the first run
// of '#' that a '.' follows, with the '.' and the run of '#' after it; a
// template without one comes back unchanged. Never fails.
std::string templateLineText(std::string_view templateText, Single x);

// The number that `text` begins with, as a 64-bit real: the decimal form
// (blanks inside skipped, E or D exponent, 18 significant digits) or the
// radix forms &H, &O, &. Fails with 6 on overflow, 13 on a refused '%' or
// '&' suffix. A text that begins with no number gives 0.
// The decimal value is the first 18 significant digits, read as a whole
// number, times the power of ten that the point and exponent give, rounded
// twice: first to the nearest value with a 64-bit significand (the WorkReal
// format), then that to the nearest double, each ties to even, subnormals
// included. The two can differ from one rounding straight to a double:
// 0.552322536706924494 lies just above a tie between two doubles, but its
// 64-bit rounding is the tie, which goes to the even double below. A result
// whose magnitude is the largest double or more fails with 6. Radix digits
// beyond 32 bits wrap: the value is kept modulo 2^32.
// The 255 examined characters include the suffix character.
double parseNumber(std::string_view text);

namespace detail {
// parseNumber by the full scan alone, without its shortcut for a plain whole
// number; the tests compare the two.
double parseNumberInFull(std::string_view text);
}  // namespace detail

}  // namespace services

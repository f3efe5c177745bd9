#pragma once
// Number text as it is printed: the exact decimal digits of a real, their
// rounding, plain print items and numeric templates. Every function here is
// pure; a failure raises a numbered Failure (host/failure.h). Reading
// text as a number is number_parse.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "numbers/real_math.h"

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

// A count as a print item of any width: a blank, every digit, a trailing
// blank (" 2000 ", " 16777217 "); below ten million numberItemText of the
// count, character for character.
std::string countItemText(uint64_t count);

// The template with its first "#...#.#...#" field filled with x, including
// both overflow forms ("%100.00", "% 1.23E+06"). The field is the first run
// of '#' that a '.' follows, with the '.' and the run of '#' after it; a
// template without one comes back unchanged. Never fails.
std::string templateLineText(std::string_view templateText, Single x);

}  // namespace services

#pragma once
// Number text as it is read: the number that a text begins with, by the
// exact rules of the decimal and radix forms, the two roundings and the
// suffix check. Pure; a failure raises a numbered Failure
// (host/failure.h). Printing numbers is number_text.h.

#include <string_view>

namespace services {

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

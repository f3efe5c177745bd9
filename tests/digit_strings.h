#pragma once
// Arithmetic on decimal digit strings, for the tests' exact references.

#include <cstddef>
#include <string>

// The digits string plus one unit in its last place.
inline std::string plusOne(std::string digits) {
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) return "1" + digits;
  ++digits[i - 1];
  return digits;
}

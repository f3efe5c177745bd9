#pragma once
// The one letter-case rule of the program: ASCII letters alone have a case,
// every other byte (UTF-8 included) stands for itself. Names on disk, the
// command interpreter's words and the configuration's keys all compare by it.

#include <cstddef>
#include <string_view>

namespace services {

// `c` with an ASCII capital made small; any other byte as it is.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `c` with an ASCII small letter made capital; any other byte as it is.
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a and b are equal when ASCII letters are compared without regard
// to case.
constexpr bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace services

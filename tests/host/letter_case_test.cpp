/*
 * Pins case folding to the ASCII letters, for whole strings and then for each single byte value.
 */
#include "host/letter_case.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(LetterCaseTest, EqualIgnoringCaseFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // The pairs from "@" to "\xe4" differ only in bit 0x20, as letter cases do, so a compare that
  // just masks that bit fails here.
  const Case cases[] = {
      {"copy", "COPY", true}, {"Del", "dEL", true},  {"", "", true},        {"copy", "cop", false},
      {"@", "`", false},      {"[", "{", false},     {"\xc4", "\xe4", false}, {"a1", "A1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, services::equalIgnoringCase(c.a, c.b)) << c.a << " " << c.b;
}

// Each fold changes the ASCII letters of one case alone: every other byte,
// UTF-8's included, stands for itself.
TEST(LetterCaseTest, FoldsChangeOnlyAsciiLetters) {
  // An int counter can reach 256 and end the loop; an 8-bit char could not.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool capital = c >= 'A' && c <= 'Z';
    const bool small = c >= 'a' && c <= 'z';
    EXPECT_EQ(capital ? static_cast<char>(c + 32) : c, services::lowerAscii(c)) << i;
    EXPECT_EQ(small ? static_cast<char>(c - 32) : c, services::upperAscii(c)) << i;
  }
  // Compiles only while both folds stay usable in constant expressions.
  static_assert(services::upperAscii('q') == 'Q' && services::lowerAscii('Q') == 'q');
}

}  // namespace

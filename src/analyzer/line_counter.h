#pragma once
// The count of the filtering pass's progress row: the number of capture
// lines taken so far, as a Single, and its print item, formed for millions
// of lines at a few instructions each.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"
#include "services/byte_scan.h"
#include "services/screen_rows.h"

namespace analyzer {

// The line counter of the progress row and its print item. While the count
// is a whole number below ten million its item is a blank, its digits and a
// blank, so the digits are counted up in place instead of formed anew for
// every line; from there on numberItemText forms it, and once adding 1 no
// longer changes the single the item stays as it is. It starts at a whole
// value from 0 up.
class LineCounter {
 public:
  explicit LineCounter(Single start = 0);
  // Adds 1 (rounded to a single) and gives the new value's print item.
  std::string_view advance() {
    // Nine steps in ten below ten million only raise the last digit: those
    // left before the next carry are counted down.
    if (quickSteps != 0) {
      --quickSteps;
      ++whole;
      // As one 16-byte whole (little-endian: the digit is byte
      // digitsLength - 2 of the low word), so that what reads the item next
      // takes it straight from the store.
      services::addToLowWord16(digits, lastDigitOne);
      return {digits, digitsLength};
    }
    return advanceCarrying();
  }
  // advance, as a text that printLinesAt moves in one piece: an item of a
  // whole count is never longer than 14 bytes (" 1.677722E+07 ") and holds
  // only digits, blanks, '.', 'E' and '+'.
  services::ShortPlainText nextItem() {
    const std::string_view text = advance();
    if (text.data() != digits) std::memcpy(digits, text.data(), text.size());  // the wide item
    return {digits, text.size()};
  }
  Single value() const { return wide ? count : static_cast<Single>(whole); }
  std::string_view item() const { return wide ? std::string_view(formed) : std::string_view(digits, digitsLength); }

 private:
  Single count;             // from ten million on (below it, `whole`)
  uint32_t whole = 0;       // the count below ten million
  uint32_t quickSteps = 0;  // advances left before the last digit carries
  uint64_t lastDigitOne = 0;  // a one in the last digit's byte of the digits' low word
  // Below ten million: the item, always written and read as one 16-byte
  // whole, so that the printing right after reads it without waiting.
  alignas(16) char digits[16] = {};
  size_t digitsLength = 0;
  std::string formed;  // from ten million on
  bool wide = false;    // formed holds the item

  // advance where a digit carries, the item grows or the count is wide.
  std::string_view advanceCarrying();
  void setDigitsLength(size_t length);
};

}  // namespace analyzer

#pragma once
// The count of the filtering pass's progress row: the number of capture
// lines taken so far, as a Single, and its print item, formed for millions
// of lines at a few instructions each.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"
#include "files/byte_scan.h"
#include "console/screen_rows.h"

namespace analyzer {

// The line counter of the progress row and its print item. The count is a
// whole number that a single holds exactly up to 16777216 (2^24), so it is
// counted as an integer; from there on adding 1 no longer changes the
// single, and the count and its item stay. The item changes far less often
// than the count, so it is formed anew only where it changes and otherwise
// kept or counted up in place: below ten million it is a blank, the digits
// and a blank, and nine advances in ten only raise its last digit; from ten
// million on it is the count rounded to seven digits in exponent notation,
// which changes once in ten advances. It starts at a whole value from 0 up.
class LineCounter {
 public:
  explicit LineCounter(Single start = 0);
  // Adds 1 (rounded to a single) and gives the new value's print item.
  std::string_view advance() {
    // The advances left before the item changes otherwise than in its last
    // digit are counted down; below ten million each raises the last
    // digit, from there on none changes the item (lastDigitOne is 0).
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
  services::ShortPlainText nextItem() { return {digits, advance().size()}; }
  // The next of up to `most` advances that each only raise the last digit
  // (or, from ten million on, change nothing), taken at once as a run of
  // items (services::QuickTexts): how many, 0 when the next advance changes
  // the item otherwise.
  size_t takeQuickAdvances(size_t most, services::QuickTexts& run) {
    const size_t taken = most < quickSteps ? most : quickSteps;
    if (taken == 0) return 0;
    run.low = services::lowWord16(digits);
    std::memcpy(&run.high, digits + 8, 8);
    run.step = lastDigitOne;
    run.size = digitsLength;
    quickSteps -= static_cast<uint32_t>(taken);
    whole += taken;
    services::setLowWord16(digits, run.low + taken * lastDigitOne);
    return taken;
  }
  Single value() const { return static_cast<Single>(whole < kLastExact ? whole : kLastExact); }
  std::string_view item() const { return {digits, digitsLength}; }

 private:
  // The last count that a single holds with every count below it.
  static constexpr uint64_t kLastExact = uint64_t{1} << 24;

  uint64_t whole = 0;         // the count, as if it were exact past 2^24 too
  uint32_t quickSteps = 0;    // advances left before the item changes otherwise
  uint64_t lastDigitOne = 0;  // a one in the last digit's byte of the digits' low word; 0 from ten million on
  // The item, always written and read as one 16-byte whole, so that the
  // printing right after reads it without waiting.
  alignas(16) char digits[16] = {};
  size_t digitsLength = 0;

  // advance where a digit carries or the item changes.
  std::string_view advanceCarrying();
  // Forms the item of the count anew, and the advances until it changes.
  void formItem();
};

// A counter's items as printLinesAt takes them: one at a time, and runs of
// them that differ only in the last digit.
struct CounterItems {
  LineCounter& counter;
  services::ShortPlainText operator()() { return counter.nextItem(); }
  size_t quickTexts(size_t most, services::QuickTexts& run) { return counter.takeQuickAdvances(most, run); }
};

}  // namespace analyzer

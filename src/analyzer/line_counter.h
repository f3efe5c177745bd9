#pragma once
// The count of the filtering pass's progress row: the number of capture
// lines taken so far, exact at any size, and its print item, formed for
// millions of lines at a few instructions each.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"
#include "files/byte_scan.h"
#include "console/progress_rows.h"

namespace analyzer {

// The line counter of the progress row and its print item: a blank, every
// digit of the count and a blank (countItemText). The item is formed anew
// only where a digit carries and otherwise counted up in place: below ten
// million, where its last digit lies in its first eight bytes, nine advances
// in ten only raise that digit (quick advances); from ten million on each
// advance raises the last digit in place, outside the quick path.
class LineCounter {
 public:
  explicit LineCounter(uint64_t start = 0);
  // Adds 1 (rounded to a single) and gives the new value's print item.
  std::string_view advance() {
    // The advances left before the item changes otherwise than in its last
    // digit are counted down; below ten million each raises the last
    // digit; from there on there are none.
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
  // advance, as a text that printLinesAt moves in one piece: an item holds
  // only digits and blanks, and is at most 16 bytes long below 10^14 (the
  // longest, of a count of 2^64 - 1, is 22), with 32 bytes readable.
  services::ShortPlainText nextItem() { return {digits, advance().size()}; }
  // The next of up to `most` advances that each only raise the last digit
  // (or, from ten million on, change nothing), taken at once as a run of
  // items (services::QuickTexts): how many, 0 when the next advance changes
  // the item otherwise or the count is ten million or more.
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
  uint64_t value() const { return whole; }
  std::string_view item() const { return {digits, digitsLength}; }

 private:
  uint64_t whole = 0;         // the count
  uint32_t quickSteps = 0;    // advances left before the item changes otherwise
  uint64_t lastDigitOne = 0;  // a one in the last digit's byte of the digits' low word; 0 from ten million on
  // The item, below ten million always written and read as one 16-byte
  // whole, so that the printing right after reads it without waiting.
  alignas(16) char digits[32] = {};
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

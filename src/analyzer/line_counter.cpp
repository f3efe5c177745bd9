#include "analyzer/line_counter.h"

#include "services/number_text.h"

namespace analyzer {

LineCounter::LineCounter(Single start) : count(start) {
  const std::string text = services::numberItemText(start);
  wide = !(start < 1e7f && text.size() < sizeof digits);
  if (wide) {
    formed = text;
  } else {
    whole = static_cast<uint32_t>(start);
    quickSteps = 9 - whole % 10;
    std::memcpy(digits, text.data(), text.size());
    setDigitsLength(text.size());
  }
}

void LineCounter::setDigitsLength(size_t length) {
  digitsLength = length;
  lastDigitOne = uint64_t{1} << (8 * (length - 2));
}

std::string_view LineCounter::advanceCarrying() {
  if (wide) {
    // count + 1 is exact in the working precision, so rounding it once to a
    // single is the single addition itself; from 2^24 on it no longer
    // changes the count, and the item stays.
    const Single next = count + 1.0f;
    if (next == count) return item();
    count = next;
    formed = services::numberItemText(next);
    return formed;
  }
  // Below ten million the count is a whole number that a single holds
  // exactly, so it is counted as an integer and only converted.
  ++whole;
  if (whole >= 10000000) {
    count = static_cast<Single>(whole);
    formed = services::numberItemText(count);
    wide = true;
    return formed;
  }
  // Carry through the trailing 9s of the digits, which stand at 1..7; the
  // last digit is 0 then, and nine quick steps follow.
  quickSteps = 9;
  size_t at = digitsLength - 2;
  // The digits as a little-endian word (byte i at bits 8i), read and written
  // back with the rest of the item as one 16-byte whole.
  uint64_t low = services::lowWord16(digits);
  auto byteAt = [&](size_t place) { return static_cast<char>(low >> (8 * place)); };
  while (byteAt(at) == '9') {
    low -= uint64_t{9} << (8 * at);
    --at;
  }
  if (at != 0) {
    low += uint64_t{1} << (8 * at);
    services::setLowWord16(digits, low);
    return item();
  }
  // All nines: one digit more.
  const std::string text = services::numberItemText(static_cast<Single>(whole));
  std::memcpy(digits, text.data(), text.size());
  setDigitsLength(text.size());
  return item();
}

}  // namespace analyzer

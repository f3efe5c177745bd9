#include "analyzer/line_counter.h"

#include <algorithm>
#include <cstdint>

#include "numbers/number_text.h"

namespace analyzer {

namespace {

constexpr uint64_t kTenMillion = 10000000;

}  // namespace

LineCounter::LineCounter(uint64_t start) : whole(start) { formItem(); }

void LineCounter::formItem() {
  const std::string text = services::countItemText(whole);
  std::memcpy(digits, text.data(), text.size());
  digitsLength = text.size();
  if (whole < kTenMillion) {
    lastDigitOne = uint64_t{1} << (8 * (digitsLength - 2));
    quickSteps = static_cast<uint32_t>(9 - whole % 10);
    return;
  }
  // The last digit lies beyond the first eight bytes: every advance raises
  // it in place (advanceCarrying).
  lastDigitOne = 0;
  quickSteps = 0;
}

std::string_view LineCounter::advanceCarrying() {
  ++whole;
  if (whole > kTenMillion) {
    // The digits from the last, 9s carried; all nines take one digit more.
    size_t at = digitsLength - 2;
    while (at != 0 && digits[at] == '9') digits[at--] = '0';
    if (at == 0) {
      formItem();
    } else {
      ++digits[at];
    }
    return item();
  }
  if (whole % 10 != 0) {
    formItem();
    return item();
  }
  // Below ten million: carry through the trailing 9s of the digits, which
  // stand at 1..7; the last digit is 0 then, and nine quick steps follow.
  // Ten million itself and a count of all nines before it take one digit
  // more, formed anew.
  size_t at = digitsLength - 2;
  // The digits as a little-endian word (byte i at bits 8i), read and written
  // back with the rest of the item as one 16-byte whole.
  uint64_t low = services::lowWord16(digits);
  auto byteAt = [&](size_t place) { return static_cast<char>(low >> (8 * place)); };
  while (at != 0 && byteAt(at) == '9') {
    low -= uint64_t{9} << (8 * at);
    --at;
  }
  if (at == 0 || whole == kTenMillion) {
    formItem();
    return item();
  }
  low += uint64_t{1} << (8 * at);
  services::setLowWord16(digits, low);
  quickSteps = 9;
  return item();
}

}  // namespace analyzer

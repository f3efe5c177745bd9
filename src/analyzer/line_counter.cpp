#include "analyzer/line_counter.h"

#include <algorithm>
#include <cstdint>

#include "numbers/number_text.h"

namespace analyzer {

namespace {

constexpr uint64_t kTenMillion = 10000000;

}  // namespace

LineCounter::LineCounter(Single start) : whole(static_cast<uint64_t>(start)) { formItem(); }

void LineCounter::formItem() {
  const std::string text = services::numberItemText(value());
  std::memcpy(digits, text.data(), text.size());
  digitsLength = text.size();
  if (whole < kTenMillion) {
    lastDigitOne = uint64_t{1} << (8 * (digitsLength - 2));
    quickSteps = static_cast<uint32_t>(9 - whole % 10);
    return;
  }
  lastDigitOne = 0;
  // Seven digits: the item stands for the counts from 10k - 5 to 10k + 4,
  // and changes at the next count that ends in 5; never again once the
  // count stays at 2^24.
  const uint64_t nextChange = whole + 10 - (whole + 5) % 10;
  quickSteps = nextChange > kLastExact ? UINT32_MAX : static_cast<uint32_t>(nextChange - whole - 1);
}

std::string_view LineCounter::advanceCarrying() {
  ++whole;
  if (whole > kTenMillion || whole % 10 != 0) {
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

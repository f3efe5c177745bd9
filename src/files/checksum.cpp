/*
 * Mixes bytes into four lanes, one 8-byte word per lane each round, then folds lanes and total
 * length into one value. Taking the value changes no state, so adding may go on.
 */
#include "files/checksum.h"

#include <cstring>

namespace services {
namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;

uint64_t mix(uint64_t lane, uint64_t word) {
  lane = (lane ^ word) * kMultiplier;
  return lane ^ (lane >> 29);
}

}  // namespace

void Checksum::add(const char* bytes, size_t count) {
  length += count;
  size_t i = 0;
  for (; i + 32 <= count; i += 32)
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, 8);
      lanes[lane] = mix(lanes[lane], word);
    }
  // The tail restarts at lane 0: 13 bytes give it a full word and lane 1 five bytes padded with
  // zeros.
  for (int lane = 0; i < count; i += 8, lane = (lane + 1) % 4) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, count - i < 8 ? count - i : 8);
    lanes[lane] = mix(lanes[lane], word);
  }
}

uint64_t Checksum::value() const {
  // Padding hides trailing NULs from the lanes; the length tells such inputs apart.
  uint64_t result = mix(length, lanes[0]);
  for (int lane = 1; lane < 4; ++lane) result = mix(result, lanes[lane]);
  return mix(result, length);
}

uint64_t checksumOf(std::string_view bytes) {
  Checksum sum;
  sum.add(bytes.data(), bytes.size());
  return sum.value();
}

}  // namespace services

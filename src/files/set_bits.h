#pragma once
// Counting and listing the set bits of a 64-bit scan: the channel's line
// ends and the passes' marker places.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace services::detail {

// The number of set bits, by adding neighbouring fields: the build targets
// plain x86-64, where std::popcount is a library call (no popcnt
// instruction may be assumed), once for every 64 bytes scanned.
[[gnu::always_inline]] inline size_t bitCount(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<size_t>((bits * 0x0101010101010101ULL) >> 56);
}

// Appends `chunk` + the index of every set bit of `bits`, lowest first, to
// `places`, which has room for 64 more; `count` is the number of bits set
// (bitCount(bits)).
// The first kAlways are written whatever the count, so that a chunk that
// holds no more than that takes no branch on how many it holds. Returns
// `count`.
template <size_t kAlways>
[[gnu::always_inline]] inline size_t appendBitPlaces(uint64_t bits, size_t count, size_t chunk,
                                                     uint32_t* places) {
  // The top bit only makes the places past the count some value instead of
  // a case of their own: they are not counted.
  constexpr uint64_t kTop = uint64_t{1} << 63;
  for (size_t i = 0; i < kAlways; ++i) {
    places[i] = static_cast<uint32_t>(chunk + static_cast<size_t>(std::countr_zero(bits | kTop)));
    bits &= bits - 1;
  }
  for (size_t i = kAlways; i < count; ++i) {
    places[i] = static_cast<uint32_t>(chunk + static_cast<size_t>(std::countr_zero(bits)));
    bits &= bits - 1;
  }
  return count;
}

}  // namespace services::detail

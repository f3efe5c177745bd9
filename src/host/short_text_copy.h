#pragma once
// Copying a short text (a line, a row, a number's text) with a few
// fixed-size moves instead of a call.

#include <cstddef>
#include <cstring>

namespace services::detail {

// Copies `count` bytes from `from` to `to`. From 16 bytes on: whole 16-byte
// parts while more than 48 are left, then the same three 16-byte moves
// whatever the length left (the middle one 16 bytes on, or overlapping the
// others when less is left), so that texts of different lengths up to 48
// bytes take the same way. Shorter texts go in two overlapping moves of 8 or
// 4 bytes, or byte by byte.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, size_t count) {
  if (count >= 16) {
    size_t at = 0;
    for (; count - at > 48; at += 16) std::memcpy(to + at, from + at, 16);
    const size_t left = count - at;
    const size_t middle = at + (left - 16 < 16 ? left - 16 : 16);
    std::memcpy(to + at, from + at, 16);
    std::memcpy(to + middle, from + middle, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (size_t at = 0; at < count; ++at) to[at] = from[at];
  }
}

}  // namespace services::detail

#include "files/block_lines.h"

#include <algorithm>
#include <bit>

#include "files/set_bits.h"
#include "files/byte_scan.h"
#include "files/text_channel.h"

namespace services {
namespace {

constexpr char kLf = 10;
constexpr char kCr = 13;

// The bits of places 0..count-1 of a 64-bit scan (count up to 64).
uint64_t bitsBelow(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

}  // namespace

// 64 bytes at a time, the block's slack making every load safe.
size_t findSpecial(const char* data, size_t from, size_t to) {
  for (size_t chunk = from; chunk < to; chunk += 64) {
    const LineEndBits bits = lineEndBits(data + chunk);
    const uint64_t found = (bits.cr | bits.lf | bits.stop) & bitsBelow(to - chunk);
    if (found != 0) return chunk + static_cast<size_t>(std::countr_zero(found));
  }
  return to;
}

namespace {

// Most line ends one scan of whole lines collects before it hands them on.
constexpr size_t kMostWholeLines = 512;

// takeWholeLines on a block: the whole lines from `start` on, into `lines`;
// `start` ends at the first line not taken. First the line ends of whole
// lines are collected 64 bytes at a time from `start` (the slack after the
// block makes every load safe), up to the first byte that belongs to a line
// readLine must take: by the CR form (kEnds CrLf) the CRs, up to the first
// LF that does not follow a CR, NUL or Ctrl-Z, and before the block's last
// byte, since a CR's next byte says whether an LF goes with it; by the LF
// form the first byte of each line end (the CR of a CR LF, or an LF alone),
// an LF as the block's last byte among them but not a CR there, up to the
// first NUL or Ctrl-Z. Then the lines between them are handed out, each
// ending where its line end begins.
// With kMarked, the places of `marks` in each chunk scanned are listed too,
// each with the line it lies in, as the number of line ends before it (see
// scanWholeLinesMarked); the scan stops where their room could not take
// another chunk's.
template <typename Scans, bool kMarked, LineEnds kEnds>
[[gnu::always_inline]] inline size_t scanWholeLinesWith(const char* data, size_t filled, size_t& start,
                                                        std::span<std::string_view> lines,
                                                        const MarkerProbe* marks = nullptr,
                                                        uint32_t* places = nullptr, uint32_t* placeLines = nullptr,
                                                        size_t* placeCount = nullptr) {
  constexpr bool kByLf = kEnds == LineEnds::Lf;
  if constexpr (kMarked) *placeCount = 0;
  // By the CR form the block's last byte ends no whole line.
  constexpr size_t kLastEndsNone = kByLf ? 0 : 1;
  if (start + kLastEndsNone >= filled || lines.empty()) return 0;
  const size_t wanted = std::min(lines.size(), kMostWholeLines);
  uint32_t ends[kMostWholeLines + 64];
  size_t found = 0;
  // No line end from here on ends a whole line (by the LF form, an LF as the
  // block's last byte still does).
  const size_t lastEnd = kByLf ? filled - (data[filled - 1] != kLf) : filled - 1;
  size_t listed = 0;  // places
  // A copy of its own, which no store of the scan could change: its bytes
  // are spread into vectors once, not for every chunk.
  const MarkerProbe probe = kMarked ? *marks : MarkerProbe{};
  for (size_t chunk = start; chunk < lastEnd && found < wanted; chunk += 64) {
    if constexpr (kMarked) {
      if (listed > kMostMarkedPlaces - 64) break;
    }
    const LineStops bits =
        kByLf ? Scans::lineStopsLf(data + chunk, chunk == start) : Scans::lineStops(data + chunk, chunk == start);
    uint64_t unexpected = bits.stops;
    uint64_t endBits = bits.ends;
    // Only the chunk that reaches the block's last byte holds bytes past the
    // block or a CR whose next byte is not in it.
    if (chunk + 64 > lastEnd) [[unlikely]] {
      unexpected &= bitsBelow(filled - chunk);
      endBits &= bitsBelow(lastEnd - chunk);
    }
    if (unexpected != 0) endBits &= bitsBelow(static_cast<size_t>(std::countr_zero(unexpected)));
    if constexpr (kMarked) {
      // A place lies in the line whose end is the first counted after it: its
      // index is the number of ends counted before it. Two written whatever
      // the count (most chunks hold none or one), the others by a loop; a
      // bit's index is at most 63.
      uint64_t marked = Scans::places(data + chunk, probe);
      const size_t count = Scans::bitCount(marked);
      constexpr uint64_t kTop = uint64_t{1} << 63;
      for (size_t i = 0; i < 2; ++i) {
        const auto bit = static_cast<size_t>(std::countr_zero(marked | kTop));
        places[listed + i] = static_cast<uint32_t>(chunk - start + bit);
        placeLines[listed + i] = static_cast<uint32_t>(found + Scans::bitCount(endBits & ((uint64_t{1} << bit) - 1)));
        marked &= marked - 1;
      }
      for (size_t i = 2; i < count; ++i) {
        const auto bit = static_cast<size_t>(std::countr_zero(marked));
        places[listed + i] = static_cast<uint32_t>(chunk - start + bit);
        placeLines[listed + i] = static_cast<uint32_t>(found + Scans::bitCount(endBits & ((uint64_t{1} << bit) - 1)));
        marked &= marked - 1;
      }
      listed += count;
    }
    found += Scans::appendBitPlaces(endBits, chunk, ends + found);
    if (unexpected != 0) break;
  }
  size_t count = 0;
  size_t at = start;  // kept apart from `start`, which the views could alias
  for (const size_t last = std::min(found, lines.size()); count < last; ++count) {
    const size_t end = ends[count];
    if (end - at > kLongestLine) break;
    lines[count] = std::string_view(data + at, end - at);
    // The next line begins after the line end: by the CR form its CR and an
    // LF after it, by the LF form its LF and a CR before it.
    if constexpr (kByLf) {
      at = end + (data[end] == kCr ? 2 : 1);
    } else {
      at = end + (data[end + 1] == kLf ? 2 : 1);
    }
  }
  start = at;
  if constexpr (kMarked) *placeCount = listed;
  return count;
}

// Each set's scans, built for its target, by each form of the rule. Each
// begins on a 64-byte boundary, so that its speed does not move with the
// code laid out before it (docs/performance.md, the hot path).
#define QUENFOR_SCAN_START gnu::aligned(64)

template <LineEnds kEnds>
[[QUENFOR_SCAN_START]]
size_t scanWholeLinesNarrow(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines) {
  return scanWholeLinesWith<NarrowScans, false, kEnds>(data, filled, start, lines);
}

template <LineEnds kEnds>
[[QUENFOR_WIDE_TARGET, QUENFOR_SCAN_START]]
size_t scanWholeLinesWide(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines) {
  return scanWholeLinesWith<WideScans, false, kEnds>(data, filled, start, lines);
}

template <LineEnds kEnds>
[[QUENFOR_WIDEST_TARGET, QUENFOR_SCAN_START]]
size_t scanWholeLinesWidest(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines) {
  return scanWholeLinesWith<WidestScans, false, kEnds>(data, filled, start, lines);
}

template <LineEnds kEnds>
[[QUENFOR_SCAN_START]]
size_t scanWholeLinesMarkedNarrow(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines,
                                  const MarkerProbe& marks, uint32_t* places, uint32_t* placeLines,
                                  size_t& placeCount) {
  return scanWholeLinesWith<NarrowScans, true, kEnds>(data, filled, start, lines, &marks, places, placeLines,
                                                      &placeCount);
}

template <LineEnds kEnds>
[[QUENFOR_WIDE_TARGET, QUENFOR_SCAN_START]]
size_t scanWholeLinesMarkedWide(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines,
                                const MarkerProbe& marks, uint32_t* places, uint32_t* placeLines,
                                size_t& placeCount) {
  return scanWholeLinesWith<WideScans, true, kEnds>(data, filled, start, lines, &marks, places, placeLines,
                                                    &placeCount);
}

template <LineEnds kEnds>
[[QUENFOR_WIDEST_TARGET, QUENFOR_SCAN_START]]
size_t scanWholeLinesMarkedWidest(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines,
                                  const MarkerProbe& marks, uint32_t* places, uint32_t* placeLines,
                                  size_t& placeCount) {
  return scanWholeLinesWith<WidestScans, true, kEnds>(data, filled, start, lines, &marks, places, placeLines,
                                                      &placeCount);
}

// The scans of one form of the rule by the set `scans`.
template <LineEnds kEnds>
size_t scanWholeLinesBy(ScanSet scans, const char* data, size_t filled, size_t& start,
                        std::span<std::string_view> lines) {
  switch (scans) {
    case ScanSet::Widest: return scanWholeLinesWidest<kEnds>(data, filled, start, lines);
    case ScanSet::Wide: return scanWholeLinesWide<kEnds>(data, filled, start, lines);
    case ScanSet::Narrow: break;
  }
  return scanWholeLinesNarrow<kEnds>(data, filled, start, lines);
}

template <LineEnds kEnds>
size_t scanWholeLinesMarkedBy(ScanSet scans, const char* data, size_t filled, size_t& start,
                              std::span<std::string_view> lines, const MarkerProbe& marks, uint32_t* places,
                              uint32_t* placeLines, size_t& placeCount) {
  switch (scans) {
    case ScanSet::Widest:
      return scanWholeLinesMarkedWidest<kEnds>(data, filled, start, lines, marks, places, placeLines, placeCount);
    case ScanSet::Wide:
      return scanWholeLinesMarkedWide<kEnds>(data, filled, start, lines, marks, places, placeLines, placeCount);
    case ScanSet::Narrow: break;
  }
  return scanWholeLinesMarkedNarrow<kEnds>(data, filled, start, lines, marks, places, placeLines, placeCount);
}

}  // namespace

size_t scanWholeLines(ScanSet scans, LineEnds ends, const char* data, size_t filled, size_t& start,
                      std::span<std::string_view> lines) {
  if (ends == LineEnds::Lf) return scanWholeLinesBy<LineEnds::Lf>(scans, data, filled, start, lines);
  return scanWholeLinesBy<LineEnds::CrLf>(scans, data, filled, start, lines);
}

size_t scanWholeLines(LineEnds ends, const char* data, size_t filled, size_t& start,
                      std::span<std::string_view> lines) {
  static const ScanSet scans = bestScanSet();
  return scanWholeLines(scans, ends, data, filled, start, lines);
}

size_t scanWholeLinesMarked(ScanSet scans, LineEnds ends, const char* data, size_t filled, size_t& start,
                            std::span<std::string_view> lines, const MarkerProbe& marks, uint32_t* places,
                            uint32_t* placeLines, size_t& placeCount) {
  if (ends == LineEnds::Lf)
    return scanWholeLinesMarkedBy<LineEnds::Lf>(scans, data, filled, start, lines, marks, places, placeLines,
                                                placeCount);
  return scanWholeLinesMarkedBy<LineEnds::CrLf>(scans, data, filled, start, lines, marks, places, placeLines,
                                                placeCount);
}

size_t scanWholeLinesMarked(LineEnds ends, const char* data, size_t filled, size_t& start,
                            std::span<std::string_view> lines, const MarkerProbe& marks, uint32_t* places,
                            uint32_t* placeLines, size_t& placeCount) {
  static const ScanSet scans = bestScanSet();
  return scanWholeLinesMarked(scans, ends, data, filled, start, lines, marks, places, placeLines, placeCount);
}

}  // namespace services

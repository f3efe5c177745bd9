#include "analyzer/filter_pass.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Built for QUENFOR_WIDE_TARGET, as the channel's wide scan.
#define QUENFOR_WIDE_PLACES 1
#else
#define QUENFOR_WIDE_PLACES 0
#endif

#include "services/bit_places.h"
#include "services/console.h"
#include "services/host_calls.h"
#include "services/number_text.h"
#include "services/real_math.h"
#include "services/text_channel.h"

namespace analyzer {

int16_t findText(std::string_view line, std::string_view marker) {
  if (line.empty()) return 0;
  if (marker.empty()) return 1;
  if (marker.size() > line.size()) return 0;
  const void* found = memmem(line.data(), line.size(), marker.data(), marker.size());
  if (found == nullptr) return 0;
  return static_cast<int16_t>(static_cast<const char*>(found) - line.data() + 1);
}

Classification classifyLine(std::string_view line, const AnalyzerConfig& config) {
  if (int16_t p = findText(line, config.hitMarker); p > 0) return {LineKind::Hit, p};
  if (int16_t p = findText(line, config.critMarker); p > 0) return {LineKind::Critical, p};
  if (int16_t p = findText(line, config.missMarker); p > 0) return {LineKind::Miss, p};
  return {};
}

namespace {

constexpr LineKind kKindOrder[3] = {LineKind::Hit, LineKind::Critical, LineKind::Miss};
constexpr size_t kBlock = 16;

// The markers still in question while a line is scanned, one bit each in the
// order hit, critical, miss, and the first place found for each.
struct MarkerScan {
  unsigned wanted = 0;
  int16_t found[3] = {0, 0, 0};
};

// Tries the markers still in question at index `at`, whose byte is the first
// byte of at least one marker. A marker found settles itself and every marker
// after it in the order: they can no longer decide. True once the hit marker
// is found, which decides the line at once.
bool tryAt(std::string_view line, size_t at, const PreparedMarkers& prepared, MarkerScan& scan) {
  const size_t left = line.size() - at;
  for (unsigned k = 0; k < 3; ++k) {
    if ((scan.wanted & (1u << k)) == 0) continue;
    const std::string& marker = prepared.markers[k];
    if (marker.size() > left || marker[0] != line[at]) continue;
    if (marker.size() >= 8) {
      // Markers that share their first bytes ("You hit", "You miss") mostly
      // differ within eight: one load each settles those before memcmp.
      uint64_t lineBytes, markerBytes;
      std::memcpy(&lineBytes, line.data() + at, 8);
      std::memcpy(&markerBytes, marker.data(), 8);
      if (lineBytes != markerBytes) continue;
      if (std::memcmp(line.data() + at + 8, marker.data() + 8, marker.size() - 8) != 0) continue;
    } else if (std::memcmp(line.data() + at + 1, marker.data() + 1, marker.size() - 1) != 0) {
      continue;
    }
    scan.found[k] = static_cast<int16_t>(at + 1);
    scan.wanted &= (1u << k) - 1;
    return k == 0;
  }
  return false;
}

#if defined(__SSE2__)
// The markers' three first bytes, each repeated over 16 bytes.
struct FirstByteVectors {
  __m128i bytes[3];
};

FirstByteVectors firstByteVectors(const PreparedMarkers& prepared) {
  FirstByteVectors vectors;
  for (int k = 0; k < 3; ++k)
    vectors.bytes[k] = _mm_set1_epi8(prepared.firstBytes[k]);
  return vectors;
}

// Bits of the 16 bytes at `block` that equal a marker's first byte.
unsigned firstByteBits(const char* block, const FirstByteVectors& vectors) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, vectors.bytes[0]),
                                                 _mm_cmpeq_epi8(bytes, vectors.bytes[1])),
                                    _mm_cmpeq_epi8(bytes, vectors.bytes[2]));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Scans the line from its start for the markers in question; stops early
// when the hit marker is found or nothing is in question any more.
void scanLine(std::string_view line, const PreparedMarkers& prepared, MarkerScan& scan) {
  size_t at = 0;
#if defined(__SSE2__)
  const FirstByteVectors vectors = firstByteVectors(prepared);
  for (; at + kBlock <= line.size() && scan.wanted != 0; at += kBlock) {
    for (unsigned bits = firstByteBits(line.data() + at, vectors); bits != 0; bits &= bits - 1) {
      if (tryAt(line, at + static_cast<size_t>(__builtin_ctz(bits)), prepared, scan)) return;
      if (scan.wanted == 0) return;
    }
  }
  if (at < line.size() && scan.wanted != 0) {
    if (line.size() >= kBlock) {
      // The last 16 bytes of the line, without those already scanned.
      const size_t last = line.size() - kBlock;
      unsigned bits = firstByteBits(line.data() + last, vectors) & (~0u << (at - last));
      for (; bits != 0; bits &= bits - 1) {
        if (tryAt(line, last + static_cast<size_t>(__builtin_ctz(bits)), prepared, scan)) return;
        if (scan.wanted == 0) return;
      }
    } else {
      for (; at < line.size() && scan.wanted != 0; ++at) {
        const char c = line[at];
        if (c != prepared.firstBytes[0] && c != prepared.firstBytes[1] && c != prepared.firstBytes[2]) continue;
        if (tryAt(line, at, prepared, scan)) return;
      }
    }
  }
#else
  for (; at < line.size() && scan.wanted != 0; ++at) {
    if (tryAt(line, at, prepared, scan)) return;
  }
#endif
}

}  // namespace

PreparedMarkers prepareMarkers(const AnalyzerConfig& config) {
  PreparedMarkers prepared{{config.hitMarker, config.critMarker, config.missMarker}};
  for (const std::string& marker : prepared.markers) {
    if (marker.empty()) continue;
    char* end = prepared.firstBytes + prepared.firstByteCount;
    if (std::find(prepared.firstBytes, end, marker[0]) == end) prepared.firstBytes[prepared.firstByteCount++] = marker[0];
  }
  // The spare places repeat the first, so that a scan may test all three.
  for (int k = prepared.firstByteCount; k < 3; ++k) prepared.firstBytes[k] = prepared.firstBytes[0];
  return prepared;
}

Classification classifyPrepared(std::string_view line, const PreparedMarkers& prepared) {
  if (line.empty()) return {};
  MarkerScan scan;
  // An empty marker occurs at 1 in every line that is not empty; the markers
  // after it can no longer decide.
  for (unsigned k = 0; k < 3; ++k) {
    if (prepared.markers[k].empty()) {
      scan.found[k] = 1;
      break;
    }
    scan.wanted |= 1u << k;
  }
  if (scan.found[0] == 0) scanLine(line, prepared, scan);
  for (unsigned k = 0; k < 3; ++k) {
    if (scan.found[k] > 0) return {kKindOrder[k], scan.found[k]};
  }
  return {};
}

namespace {

// Whether the `count` bytes at a and b are equal; the markers are short, so
// a few word compares do instead of a call.
bool sameBytes(const char* a, const char* b, size_t count) {
  if (count >= 8) {
    uint64_t x, y;
    for (size_t at = 0; at + 8 < count; at += 8) {
      std::memcpy(&x, a + at, 8);
      std::memcpy(&y, b + at, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + count - 8, 8);
    std::memcpy(&y, b + count - 8, 8);
    return x == y;
  }
  if (count >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + count - 4, 4);
    std::memcpy(&v, b + count - 4, 4);
    return x == y && u == v;
  }
  for (size_t at = 0; at < count; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

// How far past a place the second byte that marks it as a possible start of
// a marker may lie.
constexpr size_t kFarthestProbe = 15;

// classifyLines over its stretch of memory, 64 places at a time. For each
// chunk of 64 places a bit is set where some marker could start: its first
// byte stands there, and its byte at the probe offset at that distance. The
// probe is where the markers' common beginning ends ("You hit", "You miss":
// the fifth byte), so that the lines that only share that beginning are
// passed over.
// Each such place, in increasing order, is given to the line it lies in (the
// lines are passed over as the places move on), and every marker that could
// still decide that line and fits in it from there is compared there: its
// first eight bytes (fewer for a shorter marker) against the eight bytes of
// the place in one word compare, then the rest. The first occurrence of a
// marker in a line is the one that counts, and it decides while no marker
// before it in the order has been found.
class StretchSearch {
 public:
  StretchSearch(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                std::span<Classification> out, bool stepByStep)
      : lines(lines), prepared(prepared), out(out), stepByStep(stepByStep), base(lines.front().data()),
        size(static_cast<size_t>(lines.back().data() + lines.back().size() - base)) {
    for (int k = 0; k < 3; ++k) {
      const std::string& marker = prepared.markers[k];
      length[k] = marker.size();
      const size_t head = std::min<size_t>(marker.size(), 8);
      prefix[k] = 0;
      std::memcpy(&prefix[k], marker.data(), head);  // in the order the place's word is read
      const unsigned char kept[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
      prefixMask[k] = 0;
      std::memcpy(&prefixMask[k], kept, head);
    }
    // The probe: the length of the markers' common beginning, inside the
    // shortest marker (0, the first byte again, for a marker of one byte).
    const std::string* markers = prepared.markers;
    const size_t shortest = std::min({length[0], length[1], length[2]});
    while (probe + 1 < shortest && probe < kFarthestProbe && markers[0][probe] == markers[1][probe] &&
           markers[0][probe] == markers[2][probe])
      ++probe;
    for (int k = 0; k < 3; ++k) {
      firstBytes[k] = markers[k][0];
      probeBytes[k] = markers[k][probe];
    }
#if defined(__SSE2__)
    for (int k = 0; k < 3; ++k) {
      firstVector[k] = _mm_set1_epi8(firstBytes[k]);
      probeVector[k] = _mm_set1_epi8(probeBytes[k]);
    }
#endif
  }

  void run() {
#if QUENFOR_WIDE_PLACES
    if (services::wideScans()) {
      runWide();
      return;
    }
#endif
    runFor<NarrowPlaces>();
  }

  // Most lines one search takes, and so one batch of the passes.
  static constexpr size_t kMostLines = kBatchLines;

 private:
  static constexpr size_t kEndsAhead = 8;
  static constexpr size_t kMostPlaces = 1024;

  size_t startOf(size_t line) const { return static_cast<size_t>(lines[line].data() - base); }

  // The places of a chunk whose probe bytes lie inside the stretch, in the
  // portable or the wide form.
  struct NarrowPlaces {
    static uint64_t of(const StretchSearch& search, size_t chunk) { return search.vectorPlaces(chunk); }
    static size_t count(uint64_t places) { return services::detail::bitCount(places); }
  };

#if QUENFOR_WIDE_PLACES
  // 32 bytes at a time, for processors with AVX2 (as the channel's wide scan).
  struct WidePlaces {
    [[QUENFOR_WIDE_TARGET]] static uint64_t of(const StretchSearch& search, size_t chunk) {
      const char* place = search.base + chunk;
      uint64_t places = 0;
      for (int part = 0; part < 2; ++part) {
        const char* at = place + 32 * part;
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i probed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.probe));
        __m256i found = _mm256_setzero_si256();
        for (int k = 0; k < 3; ++k)
          found = _mm256_or_si256(found,
                                  _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(search.firstBytes[k])),
                                                   _mm256_cmpeq_epi8(probed, _mm256_set1_epi8(search.probeBytes[k]))));
        places |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(found))} << (32 * part);
      }
      return places;
    }
    [[QUENFOR_WIDE_TARGET]] static size_t count(uint64_t places) {
      return static_cast<size_t>(__builtin_popcountll(places));
    }
  };

  [[QUENFOR_WIDE_TARGET]] void runWide() { runFor<WidePlaces>(); }
#endif

  // The search with places marked by Places, looking ahead for a place's
  // line where the places lie lines apart.
  template <typename Places>
  [[gnu::always_inline]] inline void runFor() {
#if defined(__SSE2__)
    if (!stepByStep) {
      runWith<Places, true>();
      return;
    }
#endif
    runWith<Places, false>();
  }

  // The line the walk over the places has come to.
  struct Walk {
    size_t line = 0;
    size_t lineStart = 0;
    size_t lineEnd = 0;
  };

  // The search, each place's line found by stepping over the lines before
  // it or, kLookingAhead, among the next eight line ends at once, which it
  // nearly always lies within, instead of by a step and a test for every
  // line passed over. (Where the places lie a line or so apart, the step's
  // test goes the same way from place to place, and stepping costs less.)
  // Looking ahead, the places of many chunks are listed first and then
  // walked in one run: in the capture most chunks hold none, and a walk
  // chunk by chunk would end at a different count in nearly every chunk.
  template <typename Places, bool kLookingAhead>
  [[gnu::always_inline]] inline void runWith() {
    const size_t count = lines.size();
    if constexpr (kLookingAhead) {
      // The lines' ends, then ends that no place reaches.
      for (size_t i = 0; i < count; ++i) ends[i] = static_cast<int32_t>(startOf(i) + lines[i].size());
      std::fill(ends + count, ends + count + kEndsAhead, INT32_MAX);
    }
    Walk walk{0, startOf(0), startOf(0) + lines[0].size()};
    if constexpr (kLookingAhead) {
      for (size_t chunk = 0; chunk < size;) {
        size_t listed = 0;
        for (; chunk < size && listed <= kMostPlaces - 64; chunk += 64)
          listed += listChunk<Places>(chunk, placeList + listed);
        for (size_t i = 0; i < listed; ++i)
          if (!takePlace<kLookingAhead>(walk, placeList[i])) return;
      }
    } else {
      for (size_t chunk = 0; chunk < size; chunk += 64) {
        for (uint64_t places = placesOf<Places>(chunk); places != 0; places &= places - 1)
          if (!takePlace<kLookingAhead>(walk, chunk + static_cast<size_t>(std::countr_zero(places)))) return;
      }
    }
  }

  // Lists the places of the chunk at `chunk`. Two are written whatever the
  // count: 64 bytes of lines of usual length, each with a marker at its
  // start, hold no more.
  template <typename Places>
  [[gnu::always_inline]] inline size_t listChunk(size_t chunk, uint32_t* list) const {
    const uint64_t places = placesOf<Places>(chunk);
    return services::detail::appendBitPlaces<2>(places, Places::count(places), chunk, list);
  }

  // The places of the chunk at `chunk`.
  template <typename Places>
  [[gnu::always_inline]] inline uint64_t placesOf(size_t chunk) const {
    return chunk + 64 + probe <= size ? Places::of(*this, chunk) : bytewisePlaces(chunk);
  }

  // Moves the walk on to the line of the place at `at` and tries the place
  // there; false once the place lies past the last line.
  template <bool kLookingAhead>
  [[gnu::always_inline]] inline bool takePlace(Walk& walk, size_t at) {
    const size_t count = lines.size();
    if constexpr (kLookingAhead) {
#if defined(__SSE2__)
      // The ends rise, so those at or before the place come first.
      const __m128i past = _mm_set1_epi32(static_cast<int32_t>(at + 1));  // an end at or before is below
      for (;;) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + walk.line));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + walk.line + 4));
        const auto passed =
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(past, first)))) |
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(past, second)))) << 4;
        const auto passedOver = static_cast<size_t>(std::countr_one(passed));
        walk.line += passedOver;
        if (passedOver < kEndsAhead) break;
      }
      if (walk.line == count) return false;
      walk.lineStart = startOf(walk.line);
      walk.lineEnd = static_cast<size_t>(ends[walk.line]);
#else
      static_assert(!kLookingAhead, "looking ahead compares line ends 16 bytes at a time");
#endif
    } else {
      while (walk.lineEnd <= at) {
        if (++walk.line == count) return false;
        walk.lineStart = startOf(walk.line);
        walk.lineEnd = walk.lineStart + lines[walk.line].size();
      }
    }
    if (at >= walk.lineStart) tryPlace(at, out[walk.line], walk.lineStart, walk.lineEnd);
    return true;
  }

  // The markers that may start at `at` in the line from lineStart to lineEnd.
  void tryPlace(size_t at, Classification& decided, size_t lineStart, size_t lineEnd) const {
    // The place's eight bytes, or fewer at the stretch's end (the rest zero,
    // which no marker that fits needs).
    uint64_t word = 0;
    if (size - at >= 8) {
      std::memcpy(&word, base + at, 8);
    } else {
      std::memcpy(&word, base + at, size - at);
    }
    unsigned candidates = 0;
    for (unsigned k = 0; k < 3; ++k)
      candidates |= static_cast<unsigned>(((word & prefixMask[k]) == prefix[k]) & (lineEnd - at >= length[k])) << k;
    candidates &= (1u << static_cast<unsigned>(decided.kind)) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto k = static_cast<unsigned>(std::countr_zero(candidates));
      if (length[k] <= 8 || sameBytes(base + at + 8, prepared.markers[k].data() + 8, length[k] - 8)) {
        decided = {kKindOrder[k], static_cast<int16_t>(at - lineStart + 1)};
        return;
      }
    }
  }

  // The places of a chunk whose probe bytes lie inside the stretch.
  uint64_t vectorPlaces(size_t chunk) const {
#if defined(__SSE2__)
    const char* place = base + chunk;
    uint64_t places = 0;
    for (int part = 0; part < 4; ++part) {
      const char* at = place + 16 * part;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i probed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe));
      __m128i found = _mm_setzero_si128();
      for (int k = 0; k < 3; ++k)
        found = _mm_or_si128(found, _mm_and_si128(_mm_cmpeq_epi8(bytes, firstVector[k]),
                                                  _mm_cmpeq_epi8(probed, probeVector[k])));
      places |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(found))} << (16 * part);
    }
    return places;
#else
    return bytewisePlaces(chunk);
#endif
  }

  // The same one place at a time, for the chunks at the stretch's end; a
  // probe beyond the stretch marks no place (no marker could fit there).
  uint64_t bytewisePlaces(size_t chunk) const {
    uint64_t places = 0;
    for (size_t at = chunk; at < chunk + 64 && at < size; ++at) {
      for (int k = 0; k < 3; ++k) {
        const std::string& marker = prepared.markers[k];
        if (base[at] == marker[0] && at + probe < size && base[at + probe] == marker[probe])
          places |= uint64_t{1} << (at - chunk);
      }
    }
    return places;
  }

  std::span<const std::string_view> lines;
  const PreparedMarkers& prepared;
  std::span<Classification> out;
  bool stepByStep;
  const char* base;
  size_t size;
  size_t length[3];
  uint64_t prefix[3];      // a marker's first eight bytes, as a word (fewer:
  uint64_t prefixMask[3];  // the mask keeps only its own)
  size_t probe = 0;        // offset of the second byte that marks a place
  char firstBytes[3];      // each marker's first byte
  char probeBytes[3];      // and its byte at the probe
  int32_t ends[kMostLines + kEndsAhead];  // where each line ends, from the stretch's start
  uint32_t placeList[kMostPlaces];         // the places of the chunks ahead
#if defined(__SSE2__)
  __m128i firstVector[3];  // each marker's first byte, 16 times
  __m128i probeVector[3];  // and its byte at the probe
#endif
};

}  // namespace

void classifyLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                   std::span<Classification> out, bool ledByMarkers) {
  if (lines.empty()) return;
  bool anyEmpty = false;
  for (const std::string& marker : prepared.markers) anyEmpty = anyEmpty || marker.empty();
  if (anyEmpty) {
    for (size_t i = 0; i < lines.size(); ++i) out[i] = classifyPrepared(lines[i], prepared);
    return;
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lines.size()), Classification{});
  // The search counts in 32-bit offsets from the stretch's start, a batch of
  // lines at a time.
  for (size_t from = 0; from < lines.size(); from += StretchSearch::kMostLines) {
    const size_t count = std::min(StretchSearch::kMostLines, lines.size() - from);
    const std::span<const std::string_view> part = lines.subspan(from, count);
    if (part.back().data() + part.back().size() - part.front().data() >= INT32_MAX) {
      for (size_t i = from; i < from + count; ++i) out[i] = classifyPrepared(lines[i], prepared);
      continue;
    }
    StretchSearch(part, prepared, out.subspan(from, count), ledByMarkers).run();
  }
}

std::string_view lastChars(std::string_view text, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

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
#if defined(__SSE2__) && defined(__x86_64__)
  // The digits as a little-endian word (byte i at bits 8i), read and written
  // back with the rest of the item as one 16-byte whole.
  const __m128i both = _mm_load_si128(reinterpret_cast<const __m128i*>(digits));
  auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(both));
  auto byteAt = [&](size_t place) { return static_cast<char>(low >> (8 * place)); };
  while (byteAt(at) == '9') {
    low -= uint64_t{9} << (8 * at);
    --at;
  }
  if (at != 0) {
    low += uint64_t{1} << (8 * at);
    _mm_store_si128(reinterpret_cast<__m128i*>(digits),
                    _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)), _mm_unpackhi_epi64(both, both)));
    return item();
  }
#else
  while (digits[at] == '9') digits[at--] = '0';
  if (at != 0) {
    ++digits[at];
    return item();
  }
#endif
  // All nines: one digit more.
  const std::string text = services::numberItemText(static_cast<Single>(whole));
  std::memcpy(digits, text.data(), text.size());
  setDigitsLength(text.size());
  return item();
}

namespace {

// The kept part of a classified line, as it goes to the work file. A line
// that ends in LF (the last line of data that ends after a bare LF) would
// read back joined to its own CR LF, so its trailing LFs are not written.
[[gnu::always_inline]] inline std::string_view keptPart(std::string_view line, int16_t position) {
  // From the marker's place (1 up to the line's length) to the end: the
  // last size - position + 1 characters, without lastChars' cases.
  const auto from = static_cast<size_t>(position - 1);
  std::string_view kept(line.data() + from, line.size() - from);
  while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
  return kept;
}

class KeptLines;

// The progress row of every capture line, printed in runs: a line's row is
// counted when its turn comes and printed with the rows held before it
// (printLinesAt) once anything else could show them, act on the console or
// print after them: when checkBreak looks beyond its countdown, when the pass
// ends, and when a failure leaves it. Until then nothing else touches the
// console, so what is printed and in what order is what printing each row at
// its turn gives. A row that would not be only copied is printed at once.
class ProgressRows {
 public:
  explicit ProgressRows(services::ConsoleState& console) : console(console) {}
  ProgressRows(const ProgressRows&) = delete;
  ProgressRows& operator=(const ProgressRows&) = delete;
  // A failure leaving the pass: the rows held go out before its message.
  ~ProgressRows() {
    try {
      print();
    } catch (...) {  // only running out of memory; the failure on its way wins
    }
  }

  void count() {
    if (held == 0 && !services::rowCopies(console, kProgressRow, kProgressLabel)) {
      printAtOnce();
      return;
    }
    ++held;
  }

  // The kept lines listed so far are written before a row is printed at
  // once, as they are before the rows held are printed.
  void writeBeforeRows(KeptLines& lines) { kept = &lines; }

  size_t heldRows() const { return held; }
  // Forgets the rows held after the first `rows`: those of lines after a
  // failing one, which the pass never reached.
  void keepOnly(size_t rows) { held = std::min(held, rows); }

  void print() {
    const size_t rows = held;
    held = 0;
    services::printLinesAt(console, kProgressRow, kProgressLabel, rows, [this] { return lineCounter.nextItem(); });
  }

 private:
  services::ConsoleState& console;
  LineCounter lineCounter;
  size_t held = 0;
  KeptLines* kept = nullptr;

  void printAtOnce();
};

// The kept parts of the filtering pass's lines, written to channel 2 in
// runs. Each line is listed at its turn, kept or not, and only a kept one is
// counted, so that the pass takes no branch on whether a line is kept (it
// would go the other way at nearly every kept line). The list is written, in
// order, whenever anything else could see the work file or act after it:
// - before the progress rows held are printed (when checkBreak looks beyond
//   its countdown, and at the end of the pass);
// - before a row is printed at once;
// - after the lines taken from the channel at once, whose views end when it
//   is read again.
// A write fails only where a full block goes to the host. The failure then
// leaves the pass as it would have at that line's turn: the rows held for
// the lines after it are dropped, and the destructor of the progress rows
// prints the rest before the failure's message.
class KeptLines {
 public:
  explicit KeptLines(ProgressRows& progress) : progress(progress) {}
  KeptLines(const KeptLines&) = delete;
  KeptLines& operator=(const KeptLines&) = delete;
  // Any other failure leaving the pass: the lines listed were reached first.
  ~KeptLines() {
    try {
      write();
    } catch (...) {  // the failure on its way wins
    }
  }

  // At most kBatchLines lines between two writes, as the pass takes them.
  // Only a kept line's entry stays, and only then is its kept part formed.
  void add(std::string_view line, Classification decided) {
    listed[count] = {line.data(), static_cast<uint16_t>(line.size()), decided.position,
                     static_cast<uint32_t>(progress.heldRows())};
    count += static_cast<size_t>(decided.kind != LineKind::None);
  }

  // Whether write() is under way (a host call inside it may attend).
  bool writing() const { return inWrite; }

  void write() {
    size_t at = 0;
    inWrite = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{inWrite};
    try {
      for (; at < count; ++at) {
        const Listed& entry = listed[at];
        services::writeLine(2, keptPart({entry.line, entry.size}, entry.position));
      }
    } catch (...) {
      progress.keepOnly(listed[at].rows);
      count = 0;
      throw;
    }
    count = 0;
  }

 private:
  static_assert(services::kLongestLine <= UINT16_MAX);
  struct Listed {
    const char* line;
    uint16_t size;     // of the line
    int16_t position;  // of its deciding marker
    uint32_t rows;     // the rows held once its line's row was counted
  };
  ProgressRows& progress;
  Listed listed[kBatchLines];
  size_t count = 0;
  bool inWrite = false;
};

void ProgressRows::printAtOnce() {
  if (kept != nullptr) kept->write();
  services::printLineAt(console, kProgressRow, kProgressLabel, lineCounter.advance());
}

// Reads channel 1 to its end, writing the kept lines to channel 2, the
// counter on the progress row before each line is read.
void copyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config) {
  ProgressRows progress(console);
  KeptLines kept(progress);
  progress.writeBeforeRows(kept);
  // A read that waits (a capture that trickles in) shows what is held first.
  services::ScopedAttendHook attend(nullptr);
  services::setAttendHook([&, &before = attend.previous()] {
    if (!kept.writing()) {
      kept.write();
      progress.print();
    }
    if (before) before();
  });
  classifyEachLine(
      console, prepareMarkers(config), [&] { progress.count(); },
      [&](std::string_view line, Classification decided) { kept.add(line, decided); },
      [&] {
        kept.write();
        progress.print();
      },
      false, [&] { kept.write(); });
  kept.write();
  progress.print();
}

}  // namespace

int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::ReadFinished);
  services::openChannel(2, kWorkFileName, services::ChannelMode::WriteOwn);
  copyKeptLines(console, config);
  const int64_t unread = services::unreadOffset(1);
  services::checkBreak(console);
  services::closeChannel(2);
  services::closeChannel(1);
  return unread;
}

}  // namespace analyzer

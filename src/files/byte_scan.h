#pragma once
// The program's vector code, all of it: the scans that tell in one step
// which bytes of a block matter (a channel's line ends, the places where a
// marker may start, bytes below 32, an ESC), the counter item's 16-byte
// moves, and the spreading of a row's bytes into screen cells. Every
// function here gives its answer as plain data (mostly a bit mask, one bit a
// byte, the lowest bit for the first byte), so that its callers hold no
// vector code of their own.
//
// On x86-64 each function below is written with SSE2, which every x86-64
// processor has. The functions used for every block of a pass are inline, so
// that their loops keep the constants they load in registers. Beside each
// one, namespace `portable` gives the same answer byte by byte: it is always
// built, says in plain code what the fast form does, and
// tests/files/byte_scan_test.cpp checks the two against each other. On
// any other processor, and on x86-64 when the build asks for it
// (QUENFOR_PORTABLE, the CMake option of that name), every function is its
// portable form: QUENFOR_VECTOR_SCANS is then 0.
//
// The scans that a pass makes for every 64 bytes of a capture (line ends,
// marker places, and the listing of their bits) come in three sets, of which
// the widest that the processor has is chosen once at run time
// (bestScanSet): NarrowScans, 16 bytes at a time (SSE2, every x86-64);
// WideScans, 32 bytes at a time, for processors with AVX2; WidestScans, all
// 64 at once, each compare giving its 64-bit mask directly, for processors
// with AVX-512BW and VBMI2. A loop over many blocks is written once as a
// template over the set and built once for each, the wider forms with
// [[QUENFOR_WIDE_TARGET]] and [[QUENFOR_WIDEST_TARGET]] (block_lines.cpp,
// line_search.cpp). Without the vector forms the three sets are one, the
// portable form.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && defined(__SSE2__) && !defined(QUENFOR_PORTABLE)
#define QUENFOR_VECTOR_SCANS 1
#include <emmintrin.h>
#include <immintrin.h>
#else
#define QUENFOR_VECTOR_SCANS 0
#endif

#include "files/set_bits.h"

namespace services {

// The sets of per-block scans, narrowest first.
enum class ScanSet : uint8_t { Narrow, Wide, Widest };

// The line-end bytes among 64: CRs, LFs, and the bytes that stop a channel's
// fast take of whole lines (NUL and Ctrl-Z).
struct LineEndBits {
  uint64_t cr = 0;
  uint64_t lf = 0;
  uint64_t stop = 0;
};

// What a take of whole lines needs of 64 bytes: where lines end, and the
// bytes that stop the take. Lines ended by CR (lineStops): the CRs, and an
// LF that does not follow a CR, a NUL, a Ctrl-Z. Lines ended by LF
// (lineStopsLf): the first byte of each line end, that is each CR right
// before an LF and each LF right after no CR, so that the line's text ends
// there as it ends at a CR by the CR form; and a NUL, a Ctrl-Z.
struct LineStops {
  uint64_t ends = 0;
  uint64_t stops = 0;
};

// Three bytes at once, each repeated over 16 (made once for many blocks).
struct ByteTriple {
  char bytes[3];
#if QUENFOR_VECTOR_SCANS
  __m128i repeated[3];
#endif
};

// A marker's possible start: its first byte at a place and its byte at the
// probe offset `probe` (up to 15) after it; three markers at once.
struct MarkerProbe {
  char firstBytes[3];
  char probeBytes[3];
  size_t probe;
#if QUENFOR_VECTOR_SCANS
  __m128i firstRepeated[3];
  __m128i probeRepeated[3];
#endif
};

ByteTriple byteTriple(const char bytes[3]);
MarkerProbe markerProbe(const char firstBytes[3], const char probeBytes[3], size_t probe);

// The same answers as the functions below, byte by byte, for the tests, as
// the plain statement of what each fast form does, and as the only form
// where the vector forms are not built.
namespace portable {
LineEndBits lineEndBits(const char* data);
LineStops lineStops(const char* data, bool first);
LineStops lineStopsLf(const char* data, bool first);
size_t appendBitPlaces(uint64_t bits, size_t chunk, uint32_t* places);
unsigned tripleBits16(const char* block, const ByteTriple& triple);
uint64_t markerPlaces(const char* data, const MarkerProbe& marks);
unsigned endsAtOrBefore8(const int32_t* ends, int32_t at);
bool anyByteBelow32(std::string_view text);
bool holdsByte(std::string_view text, char byte);
void addToLowWord16(char* block, uint64_t add);
uint64_t lowWord16(const char* block);
void setLowWord16(char* block, uint64_t low);
void spreadIntoCells(void* cells, const char* bytes, size_t size, uint8_t attribute);
}  // namespace portable

// The LineStops of lineEndBits, the CR before the 64 bytes read as a byte.
[[gnu::always_inline]] inline LineStops lineStopsOf(const LineEndBits& bits, const char* data, bool first) {
  const uint64_t crBefore = !first && data[-1] == '\r';
  return {bits.cr, (bits.lf & ~((bits.cr << 1) | crBefore)) | bits.stop};
}

// The LineStops of lineEndBits for lines ended by LF: the CR before the 64
// bytes read as a byte, and whether the byte after them is an LF.
[[gnu::always_inline]] inline LineStops lineStopsLfOf(const LineEndBits& bits, const char* data, bool first) {
  const uint64_t crBefore = !first && data[-1] == '\r';
  const uint64_t lfAfter = data[64] == '\n';
  return {(bits.lf & ~((bits.cr << 1) | crBefore)) | (bits.cr & ((bits.lf >> 1) | (lfAfter << 63))), bits.stop};
}

#if QUENFOR_VECTOR_SCANS

// The CRs, LFs and stop bytes among the 64 bytes at `data`.
[[gnu::always_inline]] inline LineEndBits lineEndBits(const char* data) {
  LineEndBits bits;
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128(),
                ctrlZ = _mm_set1_epi8('\x1a');
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
    const auto crs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    const auto lfs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    const auto stops =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrlZ))));
    bits.cr |= uint64_t{crs} << (16 * part);
    bits.lf |= uint64_t{lfs} << (16 * part);
    bits.stop |= uint64_t{stops} << (16 * part);
  }
  return bits;
}

// The bytes among the 16 at `block` that equal one of the triple's bytes.
[[gnu::always_inline]] inline unsigned tripleBits16(const char* block, const ByteTriple& triple) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, triple.repeated[0]),
                                                 _mm_cmpeq_epi8(bytes, triple.repeated[1])),
                                    _mm_cmpeq_epi8(bytes, triple.repeated[2]));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The places among the 64 at `data` where, for some k, firstBytes[k] stands
// and probeBytes[k] stands `probe` bytes after it. Reads 64 + probe bytes.
[[gnu::always_inline]] inline uint64_t markerPlaces(const char* data, const MarkerProbe& marks) {
  uint64_t places = 0;
  for (int part = 0; part < 4; ++part) {
    const char* at = data + 16 * part;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i probed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + marks.probe));
    __m128i found = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k)
      found = _mm_or_si128(found, _mm_and_si128(_mm_cmpeq_epi8(bytes, marks.firstRepeated[k]),
                                                _mm_cmpeq_epi8(probed, marks.probeRepeated[k])));
    places |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(found))} << (16 * part);
  }
  return places;
}

// Which of the eight rising line ends at `ends` lie at or before `at`, one
// bit each, ends[0] the lowest (at below INT32_MAX).
[[gnu::always_inline]] inline unsigned endsAtOrBefore8(const int32_t* ends, int32_t at) {
  const __m128i past = _mm_set1_epi32(at + 1);  // an end at or before `at` is below
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + 4));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(past, first)))) |
         static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(past, second)))) << 4;
}

// Whether any byte of `text` is below 32. 16 bytes at a time from 16 on,
// the last part overlapping the one before; shorter texts in whole words: a
// byte below 32 sets its top bit in (v - 0x20..) & ~v, and no byte of 32 or
// more can set one unless a byte below it already did.
[[gnu::always_inline]] inline bool anyByteBelow32(std::string_view text) {
  const char* data = text.data();
  const size_t size = text.size();
  if (size >= 16) {
    const __m128i limit = _mm_set1_epi8(31);
    auto low = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)) != 0;
    };
    for (size_t at = 0; at + 16 < size; at += 16)
      if (low(at)) return true;
    return low(size - 16);
  }
  constexpr uint64_t kSpaces = 0x2020202020202020ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  if (size >= 8) {
    uint64_t v;
    for (size_t at = 0; at + 8 < size; at += 8) {
      std::memcpy(&v, data + at, 8);
      if (((v - kSpaces) & ~v & kHighs) != 0) return true;
    }
    std::memcpy(&v, data + size - 8, 8);
    return ((v - kSpaces) & ~v & kHighs) != 0;
  }
  for (size_t at = 0; at < size; ++at)
    if (static_cast<uint8_t>(data[at]) < 32) return true;
  return false;
}

// Whether `text` holds `byte`, in whole 16- or 8-byte parts (the last one
// overlapping the one before) and without a call.
[[gnu::always_inline]] inline bool holdsByte(std::string_view text, char byte) {
  const char* data = text.data();
  const size_t size = text.size();
  if (size >= 16) {
    const __m128i wanted = _mm_set1_epi8(byte);
    __m128i found = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16)), wanted);
    for (size_t at = 0; at + 16 < size; at += 16)
      found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), wanted));
    return _mm_movemask_epi8(found) != 0;
  }
  // A byte of x is `byte` where the same byte of x ^ bytes is 0: the test
  // for a zero byte sets a byte's top bit only where some byte is 0.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t repeated = kOnes * static_cast<uint8_t>(byte);
  auto zeroByte = [](uint64_t x) { return ((x - kOnes) & ~x & (kOnes << 7)) != 0; };
  if (size >= 8) {
    bool found = false;
    uint64_t part;
    for (size_t at = 0; at + 8 < size; at += 8) {
      std::memcpy(&part, data + at, 8);
      found |= zeroByte(part ^ repeated);
    }
    std::memcpy(&part, data + size - 8, 8);
    return found || zeroByte(part ^ repeated);
  }
  for (size_t at = 0; at < size; ++at)
    if (data[at] == byte) return true;
  return false;
}

// Adds `add` to the little-endian word of the first eight of the 16 bytes
// at `block` (aligned to 16), read and written as one 16-byte whole, so that
// a 16-byte read of the block right after takes it straight from the store.
[[gnu::always_inline]] inline void addToLowWord16(char* block, uint64_t add) {
  auto* whole = reinterpret_cast<__m128i*>(block);
  _mm_store_si128(whole, _mm_add_epi64(_mm_load_si128(whole), _mm_cvtsi64_si128(static_cast<long long>(add))));
}

// The little-endian word of the first eight of the 16 bytes at `block`
// (aligned to 16), and the same word set anew, the other eight bytes kept,
// as one 16-byte store.
[[gnu::always_inline]] inline uint64_t lowWord16(const char* block) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_load_si128(reinterpret_cast<const __m128i*>(block))));
}
[[gnu::always_inline]] inline void setLowWord16(char* block, uint64_t low) {
  auto* whole = reinterpret_cast<__m128i*>(block);
  const __m128i both = _mm_load_si128(whole);
  _mm_store_si128(whole, _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)), _mm_unpackhi_epi64(both, both)));
}

// Spreads the `size` bytes at `bytes` into 4-byte screen cells from `cells`
// on: each byte, then `attribute`, then 1 (the cell is known), then 0. Four
// cells per 16-byte store from 8 bytes on (the last part overlapping the one
// before), one at a time below.
[[gnu::always_inline]] inline void spreadIntoCells(void* cells, const char* bytes, size_t size, uint8_t attribute) {
  auto* cell = static_cast<unsigned char*>(cells);
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  const __m128i known = _mm_set1_epi16(1);
  if (size >= 16) {
    auto fill16 = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i low = _mm_unpacklo_epi8(v, attributes), high = _mm_unpackhi_epi8(v, attributes);
      auto* to = reinterpret_cast<__m128i*>(cell + 4 * at);
      _mm_storeu_si128(to, _mm_unpacklo_epi16(low, known));
      _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, known));
      _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, known));
      _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, known));
    };
    for (size_t at = 0; at + 16 < size; at += 16) fill16(at);
    fill16(size - 16);
    return;
  }
  if (size >= 8) {
    auto fill8 = [&](size_t at) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i low = _mm_unpacklo_epi8(v, attributes);
      auto* to = reinterpret_cast<__m128i*>(cell + 4 * at);
      _mm_storeu_si128(to, _mm_unpacklo_epi16(low, known));
      _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, known));
    };
    fill8(0);
    fill8(size - 8);
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    const unsigned char one[4] = {static_cast<unsigned char>(bytes[i]), attribute, 1, 0};
    std::memcpy(cell + 4 * i, one, 4);
  }
}

// The sets of per-block scans (NarrowScans, WideScans, WidestScans; the
// narrow one after the vector forms, since it is also the portable set)
// each give the same answers as these:
//   lineStops(data, first)  the LineStops of the 64 bytes at `data`; the
//       byte before `data` is read, and an LF at `data` follows a CR there,
//       unless `first` (the take's first chunk, whose first LF never does);
//   lineStopsLf(data, first)  the LineStops of the 64 bytes at `data` for
//       lines ended by LF; the bytes before and after them are read, and an
//       LF at `data` follows a CR there unless `first`;
//   places(data, marks)     markerPlaces (reads 64 + marks.probe bytes);
//   bitCount(bits)          the number of bits set;
//   appendBitPlaces(bits, chunk, places)  chunk + the index of every set
//       bit, lowest first, into `places`, which has room for 64 more (the
//       places past the count may be written); returns the count.

// What the wide scans are built for, and what scanSetAvailable() checks the
// processor for: AVX2 and the bit instructions that every processor with
// AVX2 has. A function that calls WideScans carries it: [[QUENFOR_WIDE_TARGET]].
#define QUENFOR_WIDE_TARGET gnu::target("avx2,bmi,bmi2,popcnt")

// The same answers 32 bytes at a time, for processors with AVX2.
struct WideScans {
  [[QUENFOR_WIDE_TARGET]] static LineStops lineStops(const char* data, bool first) {
    return lineStopsOf(lineEnds(data), data, first);
  }
  [[QUENFOR_WIDE_TARGET]] static LineStops lineStopsLf(const char* data, bool first) {
    return lineStopsLfOf(lineEnds(data), data, first);
  }
  [[QUENFOR_WIDE_TARGET]] static LineEndBits lineEnds(const char* data) {
    LineEndBits bits;
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), nul = _mm256_setzero_si256(),
                  ctrlZ = _mm256_set1_epi8('\x1a');
    for (int part = 0; part < 2; ++part) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * part));
      const auto crs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
      const auto lfs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
      const auto stops = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, nul), _mm256_cmpeq_epi8(v, ctrlZ))));
      bits.cr |= uint64_t{crs} << (32 * part);
      bits.lf |= uint64_t{lfs} << (32 * part);
      bits.stop |= uint64_t{stops} << (32 * part);
    }
    return bits;
  }
  [[QUENFOR_WIDE_TARGET]] static uint64_t places(const char* data, const MarkerProbe& marks) {
    uint64_t places = 0;
    for (int part = 0; part < 2; ++part) {
      const char* at = data + 32 * part;
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      const __m256i probed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + marks.probe));
      __m256i found = _mm256_setzero_si256();
      for (int k = 0; k < 3; ++k)
        found = _mm256_or_si256(found, _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(marks.firstBytes[k])),
                                                        _mm256_cmpeq_epi8(probed, _mm256_set1_epi8(marks.probeBytes[k]))));
      places |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(found))} << (32 * part);
    }
    return places;
  }
  [[QUENFOR_WIDE_TARGET]] static size_t bitCount(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }
  [[QUENFOR_WIDE_TARGET]] static size_t appendBitPlaces(uint64_t bits, size_t chunk, uint32_t* places) {
    return detail::appendBitPlaces<4>(bits, bitCount(bits), chunk, places);
  }
};

// What the widest scans are built for, and what scanSetAvailable() checks
// the processor for: AVX-512F and BW (byte compares into mask registers),
// VBMI2 (byte compress), and AVX2 and the bit instructions, which every
// processor with them has. A function that calls WidestScans carries it:
// [[QUENFOR_WIDEST_TARGET]].
#define QUENFOR_WIDEST_TARGET gnu::target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt")

// The same answers 64 bytes at a time, for processors with AVX-512BW and
// VBMI2: one load, and each compare gives its 64 bits as a mask. The LFs
// that follow a CR are told from a second load one byte earlier, so that no
// compare waits for the CRs' mask to come back from the bit registers; a
// place's two compares are one masked compare; and the set bits' places are
// packed by one compress, up to 16 of them in one store.
struct WidestScans {
  [[QUENFOR_WIDEST_TARGET]] static LineStops lineStops(const char* data, bool first) {
    const __m512i v = _mm512_loadu_si512(data);
    // The bytes one earlier; for the first chunk its own bytes moved up one
    // place, a 0 before them (which is no CR).
    const __m512i before = first ? _mm512_maskz_expand_epi8(~uint64_t{1}, v) : _mm512_loadu_si512(data - 1);
    const uint64_t lfAlone = _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), before,
                                                          _mm512_set1_epi8('\r'));
    return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
            lfAlone | _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) |
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\x1a'))};
  }
  // The CRs of a CR LF told by a load one byte later, the LFs alone by one
  // byte earlier.
  [[QUENFOR_WIDEST_TARGET]] static LineStops lineStopsLf(const char* data, bool first) {
    const __m512i v = _mm512_loadu_si512(data);
    const __m512i before = first ? _mm512_maskz_expand_epi8(~uint64_t{1}, v) : _mm512_loadu_si512(data - 1);
    const __m512i after = _mm512_loadu_si512(data + 1);
    const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
    const uint64_t lfAlone = _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(v, lf), before, cr);
    const uint64_t crLf = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(v, cr), after, lf);
    return {lfAlone | crLf,
            _mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\x1a'))};
  }
  [[QUENFOR_WIDEST_TARGET]] static uint64_t places(const char* data, const MarkerProbe& marks) {
    const __m512i bytes = _mm512_loadu_si512(data);
    const __m512i probed = _mm512_loadu_si512(data + marks.probe);
    uint64_t places = 0;
    for (int k = 0; k < 3; ++k)
      places |= _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(marks.firstBytes[k])),
                                            probed, _mm512_set1_epi8(marks.probeBytes[k]));
    return places;
  }
  [[QUENFOR_WIDEST_TARGET]] static size_t bitCount(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }
  // The indices of the set bits packed into bytes, then widened 16 at a
  // time; past 16 bits (lines of under four bytes) the other three sixteens.
  [[QUENFOR_WIDEST_TARGET]] static size_t appendBitPlaces(uint64_t bits, size_t chunk, uint32_t* places) {
    const __m512i indices = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                            45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                            27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                            9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i packed = _mm512_maskz_compress_epi8(bits, indices);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(chunk));
    const size_t count = bitCount(bits);
    storePlaces16(places, _mm512_castsi512_si128(packed), base);
    if (count > 16) {
      storePlaces16(places + 16, _mm512_extracti32x4_epi32(packed, 1), base);
      storePlaces16(places + 32, _mm512_extracti32x4_epi32(packed, 2), base);
      storePlaces16(places + 48, _mm512_extracti32x4_epi32(packed, 3), base);
    }
    return count;
  }
  // base + each of 16 byte indices, into `places`.
  [[QUENFOR_WIDEST_TARGET]] static void storePlaces16(uint32_t* places, __m128i indices, __m512i base) {
    _mm512_storeu_si512(places, _mm512_add_epi32(_mm512_cvtepu8_epi32(indices), base));
  }
};

#else  // the portable forms alone

inline LineEndBits lineEndBits(const char* data) { return portable::lineEndBits(data); }
inline unsigned tripleBits16(const char* block, const ByteTriple& triple) {
  return portable::tripleBits16(block, triple);
}
inline uint64_t markerPlaces(const char* data, const MarkerProbe& marks) {
  return portable::markerPlaces(data, marks);
}
inline unsigned endsAtOrBefore8(const int32_t* ends, int32_t at) { return portable::endsAtOrBefore8(ends, at); }
inline bool anyByteBelow32(std::string_view text) { return portable::anyByteBelow32(text); }
inline bool holdsByte(std::string_view text, char byte) { return portable::holdsByte(text, byte); }
inline void addToLowWord16(char* block, uint64_t add) { portable::addToLowWord16(block, add); }
inline uint64_t lowWord16(const char* block) { return portable::lowWord16(block); }
inline void setLowWord16(char* block, uint64_t low) { portable::setLowWord16(block, low); }
inline void spreadIntoCells(void* cells, const char* bytes, size_t size, uint8_t attribute) {
  portable::spreadIntoCells(cells, bytes, size, attribute);
}

// No targets of their own: the "wide" and "widest" loops are the narrow ones.
#define QUENFOR_WIDE_TARGET
#define QUENFOR_WIDEST_TARGET

#endif  // QUENFOR_VECTOR_SCANS

// The per-block scans of the passes, 16 bytes at a time on every x86-64
// (byte by byte where the vector forms are not built).
struct NarrowScans {
  [[gnu::always_inline]] static LineStops lineStops(const char* data, bool first) {
    return lineStopsOf(lineEndBits(data), data, first);
  }
  [[gnu::always_inline]] static LineStops lineStopsLf(const char* data, bool first) {
    return lineStopsLfOf(lineEndBits(data), data, first);
  }
  [[gnu::always_inline]] static uint64_t places(const char* data, const MarkerProbe& marks) {
    return markerPlaces(data, marks);
  }
  [[gnu::always_inline]] static size_t bitCount(uint64_t bits) { return detail::bitCount(bits); }
  // Four written whatever the count: 64 bytes of lines of usual length hold
  // no more line ends.
  [[gnu::always_inline]] static size_t appendBitPlaces(uint64_t bits, size_t chunk, uint32_t* places) {
    return detail::appendBitPlaces<4>(bits, bitCount(bits), chunk, places);
  }
};

#if !QUENFOR_VECTOR_SCANS
using WideScans = NarrowScans;
using WidestScans = NarrowScans;
#endif

// Whether this processor has what the set is built for (asked once): the
// narrow set always, the wider ones never without the vector forms.
bool scanSetAvailable(ScanSet set);

// The widest set that this processor has what it is built for, which the
// passes use (asked once): Narrow without the vector forms.
ScanSet bestScanSet();

}  // namespace services

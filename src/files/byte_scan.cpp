/*
 * Builds the constants that the scans compare against, finds which sets of scans the processor can
 * run, and gives the byte-by-byte forms that the vector ones must agree with. The answers about
 * the processor are kept in function-local statics, so later calls only read them. The portable
 * forms share no state: each works on the memory and values it is given.
 */
#include "files/byte_scan.h"

namespace services {

ByteTriple byteTriple(const char bytes[3]) {
  ByteTriple triple;
  for (int k = 0; k < 3; ++k) {
    triple.bytes[k] = bytes[k];
#if QUENFOR_VECTOR_SCANS
    triple.repeated[k] = _mm_set1_epi8(bytes[k]);
#endif
  }
  return triple;
}

MarkerProbe markerProbe(const char firstBytes[3], const char probeBytes[3], size_t probe) {
  MarkerProbe marks;
  marks.probe = probe;
  for (int k = 0; k < 3; ++k) {
    marks.firstBytes[k] = firstBytes[k];
    marks.probeBytes[k] = probeBytes[k];
#if QUENFOR_VECTOR_SCANS
    marks.firstRepeated[k] = _mm_set1_epi8(firstBytes[k]);
    marks.probeRepeated[k] = _mm_set1_epi8(probeBytes[k]);
#endif
  }
  return marks;
}

bool scanSetAvailable(ScanSet set) {
#if QUENFOR_VECTOR_SCANS
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  // Starts from `wide`, so a processor with the widest set has the wide one too. The features
  // tested match the two target macros: one added there but not here could let a loop run
  // instructions the processor lacks.
  static const bool widest = wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi2");
  switch (set) {
    case ScanSet::Narrow: return true;
    case ScanSet::Wide: return wide;
    case ScanSet::Widest: return widest;
  }
  return false;
#else
  return set == ScanSet::Narrow;
#endif
}

ScanSet bestScanSet() {
  static const ScanSet best = scanSetAvailable(ScanSet::Widest) ? ScanSet::Widest
                              : scanSetAvailable(ScanSet::Wide) ? ScanSet::Wide
                                                                : ScanSet::Narrow;
  return best;
}

namespace portable {

LineEndBits lineEndBits(const char* data) {
  LineEndBits bits;
  for (int i = 0; i < 64; ++i) {
    const char c = data[i];
    if (c == '\r') bits.cr |= uint64_t{1} << i;
    if (c == '\n') bits.lf |= uint64_t{1} << i;
    if (c == '\0' || c == '\x1a') bits.stop |= uint64_t{1} << i;
  }
  return bits;
}

LineStops lineStops(const char* data, bool first) {
  LineStops stops;
  for (int i = 0; i < 64; ++i) {
    const char c = data[i];
    // data[-1] is read only when `first` is false; the '\0' in its place is no CR, so an LF
    // opening the first chunk is a stop.
    const char before = i > 0 ? data[i - 1] : first ? '\0' : data[-1];
    if (c == '\r') stops.ends |= uint64_t{1} << i;
    // In "a\r\nb\n" the CR sets bit 1 of `ends`, the LF after it sets nothing, and the last LF
    // sets bit 4 of `stops`.
    if ((c == '\n' && before != '\r') || c == '\0' || c == '\x1a') stops.stops |= uint64_t{1} << i;
  }
  return stops;
}

LineStops lineStopsLf(const char* data, bool first) {
  LineStops stops;
  for (int i = 0; i < 64; ++i) {
    const char c = data[i];
    const char before = i > 0 ? data[i - 1] : first ? '\0' : data[-1];
    // At i = 63 this may read data[64], so a byte past the chunk must be readable. "a\r\nb\n" sets
    // bits 1 and 4; a CR without an LF sets none.
    if ((c == '\n' && before != '\r') || (c == '\r' && data[i + 1] == '\n')) stops.ends |= uint64_t{1} << i;
    if (c == '\0' || c == '\x1a') stops.stops |= uint64_t{1} << i;
  }
  return stops;
}

size_t appendBitPlaces(uint64_t bits, size_t chunk, uint32_t* places) {
  size_t count = 0;
  // Bits 0 and 3 with `chunk` 128 give 128 and 131.
  for (int i = 0; i < 64; ++i)
    if ((bits >> i & 1) != 0) places[count++] = static_cast<uint32_t>(chunk + static_cast<size_t>(i));
  return count;
}

unsigned tripleBits16(const char* block, const ByteTriple& triple) {
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) {
    for (const char byte : triple.bytes)
      if (block[i] == byte) bits |= 1u << i;
  }
  return bits;
}

uint64_t markerPlaces(const char* data, const MarkerProbe& marks) {
  uint64_t places = 0;
  for (size_t i = 0; i < 64; ++i) {
    // Both bytes must come from the same k: one marker's first byte with another's probe byte is
    // no place.
    for (int k = 0; k < 3; ++k)
      if (data[i] == marks.firstBytes[k] && data[i + marks.probe] == marks.probeBytes[k]) places |= uint64_t{1} << i;
  }
  return places;
}

unsigned endsAtOrBefore8(const int32_t* ends, int32_t at) {
  unsigned bits = 0;
  for (int i = 0; i < 8; ++i)
    if (ends[i] <= at) bits |= 1u << i;
  return bits;
}

bool anyByteBelow32(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
  // count as below 32.
  for (const char byte : text)
    if (static_cast<uint8_t>(byte) < 32) return true;
  return false;
}

bool holdsByte(std::string_view text, char byte) { return text.find(byte) != std::string_view::npos; }

void addToLowWord16(char* block, uint64_t add) { setLowWord16(block, lowWord16(block) + add); }

uint64_t lowWord16(const char* block) {
  uint64_t low = 0;
  // Goes from the last byte down, so that block[0] ends up lowest: 0x34, 0x12 and six zeros give
  // 0x1234.
  for (int i = 7; i >= 0; --i) low = low << 8 | static_cast<uint8_t>(block[i]);
  return low;
}

void setLowWord16(char* block, uint64_t low) {
  for (int i = 0; i < 8; ++i) block[i] = static_cast<char>(low >> (8 * i));
}

void spreadIntoCells(void* cells, const char* bytes, size_t size, uint8_t attribute) {
  auto* cell = static_cast<unsigned char*>(cells);
  for (size_t i = 0; i < size; ++i) {
    cell[4 * i] = static_cast<unsigned char>(bytes[i]);
    cell[4 * i + 1] = attribute;
    cell[4 * i + 2] = 1;
    cell[4 * i + 3] = 0;
  }
}

}  // namespace portable

}  // namespace services

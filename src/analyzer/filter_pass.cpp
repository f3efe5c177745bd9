#include "analyzer/filter_pass.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/console.h"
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

std::string_view lastChars(std::string_view text, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

std::string_view LineCounter::advance() {
  // value + 1 is exact in the working precision, so rounding it once to a
  // single is the single addition itself (no x87 round trip per line).
  const Single next = value + 1.0f;
  if (next == value) return item;
  if (next < 1e7f) {
    // Counting up from a whole value, next is value + 1: carry through the
    // trailing 9s of the digits.
    size_t at = item.size() - 2;
    while (item[at] == '9') item[at--] = '0';
    if (item[at] == ' ') {
      item = services::numberItemText(next);  // one digit more
    } else {
      ++item[at];
    }
  } else {
    item = services::numberItemText(next);
  }
  value = next;
  return item;
}

namespace {

// The kept part of a classified line, as it goes to the work file. A line
// that ends in LF (the last line of data that ends after a bare LF) would
// read back joined to its own CR LF, so its trailing LFs are not written.
std::string_view keptPart(std::string_view line, int16_t position) {
  std::string_view kept = lastChars(line, static_cast<int>(line.size()) - position + 1);
  while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
  return kept;
}

// Reads channel 1 to its end, writing the kept lines to channel 2; when
// `console` shows progress, the counter goes on the progress row before
// each line is read.
void copyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config,
                   bool showProgress) {
  const PreparedMarkers markers = prepareMarkers(config);
  LineCounter lineCounter;
  std::string line;
  while (true) {
    services::checkBreak(console);
    if (services::atEndOfFile(1)) break;
    if (showProgress) {
      std::string_view counterItem = lineCounter.advance();
      services::moveCursor(console, kProgressRow, 1);
      services::printItem(console, kProgressLabel);
      services::printItem(console, counterItem);
      services::endLine(console);
    }
    services::readLine(1, line);
    Classification decided = classifyPrepared(line, markers);
    if (decided.kind == LineKind::None) continue;
    services::writeLine(2, keptPart(line, decided.position));
  }
}

}  // namespace

int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::Read);
  services::openChannel(2, kWorkFileName, services::ChannelMode::Write);
  copyKeptLines(console, config, true);
  int64_t taken = services::bytesTakenFromHost(1);
  services::checkBreak(console);
  services::closeChannel(2);
  services::closeChannel(1);
  return taken;
}

void filterAppendedLines(services::ConsoleState& console, std::string_view captureName,
                         const AnalyzerConfig& config, int64_t offset) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::Read);
  services::skipToOffset(1, offset);
  if (services::atEndOfFile(1)) {
    services::closeChannel(1);
    return;
  }
  services::openChannel(2, kWorkFileName, services::ChannelMode::Append);
  copyKeptLines(console, config, false);
  services::closeChannel(2);
  services::closeChannel(1);
}

}  // namespace analyzer

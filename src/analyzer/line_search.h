#pragma once
// The classification rules and the batch search that serves both passes. A
// line's kind is the first of hit, critical, miss (or the configuration's
// own order of the kinds) whose marker occurs in it (exact bytes), and its
// position is where that marker first stands. A kind with several markers
// (the extension lines of quenfor.cfg) occurs where the leftmost of them
// stands, whichever line of the file gave it. A line that holds one of the
// configuration's ignore texts anywhere is of no kind, whatever markers it
// holds. The
// plain rule (classifyLine) says it; the prepared forms give the same answer
// faster, a line at a time (classifyPrepared) or for a batch of lines that
// lie in one stretch of memory (classifyLines).

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/run_state.h"
#include "files/byte_scan.h"

namespace analyzer {

// Whether the `count` bytes at a and b are equal; markers and the lines
// that are compared with them are short, so a few word compares do instead
// of a call.
inline bool sameBytes(const char* a, const char* b, size_t count) {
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

// 1-based position of the leftmost occurrence of `marker` in `line`, exact
// bytes; 0 when there is none. An empty line gives 0, an empty marker in a
// non-empty line 1.
int16_t findText(std::string_view line, std::string_view marker);

struct Classification {
  LineKind kind = LineKind::None;
  int16_t position = 0;  // of the deciding marker; 0 for None
};

// The kind of `line`: the first kind, in config.kindOrder, that occurs in
// it, at the leftmost place where one of that kind's markers stands; None
// for a line that holds one of config.ignoreTexts.
Classification classifyLine(std::string_view line, const AnalyzerConfig& config);

// The three markers of a configuration made ready for classifying many
// lines. classifyPrepared gives exactly what classifyLine gives for the same
// markers, but looks at the line once: every place where a marker's first
// byte stands is compared with the markers still in question.
struct PreparedMarkers {
  // The kinds in the order they are tried; every array of three below is in
  // that order (hit, critical, miss unless the configuration says other).
  LineKind kinds[3] = {LineKind::Hit, LineKind::Critical, LineKind::Miss};
  // The order is not hit, critical, miss: the batch search, which decides
  // by rank, gives its kinds through `kinds` afterwards.
  bool reordered = false;
  std::string markers[3];
  // The texts that make a line no combat line; looked for in the lines
  // some marker decided.
  std::vector<std::string> ignoreTexts;
  // The ignore texts three at a time (texts first..first+count-1), each
  // group found in one scan of a line's 64-byte chunks: the places where a
  // pair of a text's bytes stands, the first anchors[k] bytes into text k
  // and the second marks.probe bytes after it (the same distance for the
  // group). Empty where a text is empty: every line that is not empty
  // holds it.
  struct IgnoreGroup {
    services::MarkerProbe marks;
    size_t first = 0;
    size_t count = 0;
    size_t anchors[3] = {0, 0, 0};
  };
  std::vector<IgnoreGroup> ignoreGroups;
  // Every marker of each kind, the one of lines 5, 8, 11 first, when some
  // kind has more than one; the fast forms then give way to one search per
  // marker and line.
  std::vector<std::string> allMarkers[3];
  bool several = false;
  // Every marker begins with one of firstBytes and none is empty: the line
  // is scanned once for those bytes, as for one marker of each kind.
  bool severalByScan = false;
  // The distinct first bytes of the markers that are not empty, the first
  // of them repeated in the places left over.
  char firstBytes[3] = {0, 0, 0};
  int firstByteCount = 0;
  // One marker of each kind and none empty: the batch search looks for
  // them at the places `marks` gives, where a marker's first byte stands
  // and its byte at the end of the markers' common beginning (the probe,
  // at most services::kFarthestMarkerProbe) too.
  bool byPlaces = false;
  services::MarkerProbe marks{};
};

PreparedMarkers prepareMarkers(const AnalyzerConfig& config);
Classification classifyPrepared(std::string_view line, const PreparedMarkers& prepared);

// How many lines the passes take from the read channel at once, and so the
// most lines one batch search takes.
inline constexpr size_t kBatchLines = 512;

// Classifies many lines at once: out[i] becomes classifyPrepared(lines[i]).
// The lines must lie in one stretch of memory in increasing order without
// overlapping, as takeWholeLines gives them; the stretch is then searched
// once for all three markers instead of line by line. out has lines.size()
// places. `ledByMarkers` tells that most lines begin with a marker, as the
// work file's do; it changes only how the search finds a place's line.
// `scans` is the set of scans that finds the places, one that the processor
// has (services::scanSetAvailable); it changes nothing but the speed.
void classifyLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                   std::span<Classification> out, bool ledByMarkers = false,
                   services::ScanSet scans = services::bestScanSet());

// Which lines of a batch are kept (of a kind other than None), a bit a line:
// line i at bit i % 64 of word i / 64, with one word more than the batch
// needs, 0, so that any 64 lines from a place in the batch are read at once.
inline constexpr size_t kKeptWords = kBatchLines / 64 + 1;
struct KeptLines {
  const uint64_t* bits = nullptr;  // kKeptWords words
  size_t first = 0;                // the batch's line that is line 0 here
  // The bits of lines from..from+63 (lowest for `from`); lines past the
  // batch's are 0.
  uint64_t wordAt(size_t from) const {
    const size_t at = first + from;
    const size_t shift = at % 64;
    const uint64_t low = bits[at / 64] >> shift;
    return shift == 0 ? low : low | bits[at / 64 + 1] << (64 - shift);
  }
};

// The kept bits (KeptLines) of `decided`, into `kept` (kKeptWords words).
void keptBitsOf(std::span<const Classification> decided, uint64_t* kept);

// classifyLines for prepared.byPlaces, with the places of the lines' stretch
// already found (services::takeWholeLinesMarked with prepared.marks): offsets
// from the first line's start in increasing order, each with the index of
// its line in placeLines (or of the next line, or past the last), every
// place in the lines among them. The lines are at most kBatchLines whole
// lines of one channel block, as takeWholeLinesMarked gives them. `kept`
// (kKeptWords words) gets the kept bits of `out`, as keptBitsOf gives them.
void classifyMarkedLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                         std::span<const uint32_t> places, const uint32_t* placeLines, std::span<Classification> out,
                         uint64_t* kept);

}  // namespace analyzer

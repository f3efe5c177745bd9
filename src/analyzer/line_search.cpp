#include "analyzer/line_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "files/set_bits.h"
#include "files/block_lines.h"
#include "files/byte_scan.h"

namespace analyzer {

int16_t findText(std::string_view line, std::string_view marker) {
  if (line.empty()) return 0;
  if (marker.empty()) return 1;
  if (marker.size() > line.size()) return 0;
  const void* found = memmem(line.data(), line.size(), marker.data(), marker.size());
  if (found == nullptr) return 0;
  return static_cast<int16_t>(static_cast<const char*>(found) - line.data() + 1);
}

namespace {

// The leftmost place where one of `markers` stands in `line`; 0 for none.
int16_t leftmostOf(std::string_view line, std::string_view first, std::span<const std::string> more) {
  int16_t leftmost = findText(line, first);
  for (const std::string& marker : more) {
    const int16_t p = findText(line, marker);
    if (p > 0 && (leftmost == 0 || p < leftmost)) leftmost = p;
  }
  return leftmost;
}

// Whether `line` holds one of `texts` anywhere.
bool holdsAnyOf(std::string_view line, std::span<const std::string> texts) {
  for (const std::string& text : texts)
    if (findText(line, text) > 0) return true;
  return false;
}

// classifyLine for kinds that may have several markers each, tried in the
// order `kinds`, `first[k]` and `more[k]` the markers of kinds[k].
Classification classifySeveral(std::string_view line, const LineKind (&kinds)[3], const std::string* const (&first)[3],
                               const std::span<const std::string> (&more)[3]) {
  for (int k = 0; k < 3; ++k)
    if (int16_t p = leftmostOf(line, *first[k], more[k]); p > 0) return {kinds[k], p};
  return {};
}

}  // namespace

Classification classifyLine(std::string_view line, const AnalyzerConfig& config) {
  const std::string* const markers[3] = {&config.hitMarker, &config.critMarker, &config.missMarker};
  const std::vector<std::string>* const more[3] = {&config.moreHitMarkers, &config.moreCritMarkers,
                                                   &config.moreMissMarkers};
  LineKind kinds[3];
  const std::string* first[3];
  std::span<const std::string> others[3];
  for (int k = 0; k < 3; ++k) {
    kinds[k] = config.kindOrder[static_cast<size_t>(k)];
    first[k] = markers[static_cast<int>(kinds[k])];
    others[k] = *more[static_cast<int>(kinds[k])];
  }
  const Classification decided = classifySeveral(line, kinds, first, others);
  if (decided.kind != LineKind::None && holdsAnyOf(line, config.ignoreTexts)) return {};
  return decided;
}

namespace {

// The batch search decides by rank in the order the kinds are tried: the
// rank k stands for prepared.kinds[k] (mapped back by kindsOfRanks).
constexpr LineKind kRanks[3] = {LineKind::Hit, LineKind::Critical, LineKind::Miss};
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


// tryAt where each kind may have several markers (prepared.allMarkers): a
// kind found at `at` is found at its leftmost place, since the places are
// tried from the line's start, and it settles itself and every kind after it.
bool tryAtSeveral(std::string_view line, size_t at, const PreparedMarkers& prepared, MarkerScan& scan) {
  const size_t left = line.size() - at;
  for (unsigned k = 0; k < 3; ++k) {
    if ((scan.wanted & (1u << k)) == 0) continue;
    for (const std::string& marker : prepared.allMarkers[k]) {
      if (marker.size() > left || marker[0] != line[at]) continue;
      if (std::memcmp(line.data() + at + 1, marker.data() + 1, marker.size() - 1) != 0) continue;
      scan.found[k] = static_cast<int16_t>(at + 1);
      scan.wanted &= (1u << k) - 1;
      return k == 0;
    }
  }
  return false;
}

// Scans the line from its start for the markers in question, trying each
// place where a first byte stands with `tryPlace` (tryAt or tryAtSeveral);
// stops early when the hit kind is found or nothing is in question any more.
template <typename TryPlace>
void scanLine(std::string_view line, const PreparedMarkers& prepared, MarkerScan& scan, TryPlace&& tryPlace) {
  size_t at = 0;
  const services::ByteTriple firstBytes = services::byteTriple(prepared.firstBytes);
  for (; at + kBlock <= line.size() && scan.wanted != 0; at += kBlock) {
    for (unsigned bits = services::tripleBits16(line.data() + at, firstBytes); bits != 0; bits &= bits - 1) {
      if (tryPlace(line, at + static_cast<size_t>(__builtin_ctz(bits)), prepared, scan)) return;
      if (scan.wanted == 0) return;
    }
  }
  if (at < line.size() && scan.wanted != 0) {
    if (line.size() >= kBlock) {
      // The last 16 bytes of the line, without those already scanned.
      const size_t last = line.size() - kBlock;
      unsigned bits = services::tripleBits16(line.data() + last, firstBytes) & (~0u << (at - last));
      for (; bits != 0; bits &= bits - 1) {
        if (tryPlace(line, last + static_cast<size_t>(__builtin_ctz(bits)), prepared, scan)) return;
        if (scan.wanted == 0) return;
      }
    } else {
      for (; at < line.size() && scan.wanted != 0; ++at) {
        const char c = line[at];
        if (c != prepared.firstBytes[0] && c != prepared.firstBytes[1] && c != prepared.firstBytes[2]) continue;
        if (tryPlace(line, at, prepared, scan)) return;
      }
    }
  }
}

// The distinct first bytes of `markers` into prepared.firstBytes, the first
// repeated in the places left over; false (and nothing set) for more than
// three or an empty marker.
template <typename Markers>
bool takeFirstBytes(const Markers& markers, PreparedMarkers& prepared) {
  char bytes[3] = {0, 0, 0};
  int count = 0;
  for (const std::string& marker : markers) {
    if (marker.empty()) return false;
    if (std::find(bytes, bytes + count, marker[0]) != bytes + count) continue;
    if (count == 3) return false;
    bytes[count++] = marker[0];
  }
  for (int k = 0; k < 3; ++k) prepared.firstBytes[k] = k < count ? bytes[k] : bytes[0];
  prepared.firstByteCount = count;
  return true;
}

// How seldom a byte stands in a MUD's lines, roughly: blanks and the most
// common lower-case letters most often, signs and control bytes least.
int rarity(char c) {
  if (c == ' ') return 0;
  if (std::string_view("etaoinshr").find(c) != std::string_view::npos) return 1;
  if (c >= 'a' && c <= 'z') return 2;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 3;
  return 4;
}

// The scan of `count` ignore texts from `first` on: one distance (the
// probe, at most kFarthestMarkerProbe) for them all, and for each text the
// place of its pair of bytes that far apart (the anchor), chosen where both
// bytes are rare, so that few places of a line hold the pair and are
// compared in full.
PreparedMarkers::IgnoreGroup ignoreGroupOf(const std::vector<std::string>& texts, size_t first, size_t count) {
  PreparedMarkers::IgnoreGroup group;
  group.first = first;
  group.count = count;
  size_t shortest = texts[first].size();
  for (size_t i = first; i < first + count; ++i) shortest = std::min(shortest, texts[i].size());
  int bestScore = -1;
  size_t bestProbe = 0;
  size_t bestAnchors[3] = {0, 0, 0};
  for (size_t probe = 0; probe < shortest && probe <= services::kFarthestMarkerProbe; ++probe) {
    int score = 0;
    size_t anchors[3] = {0, 0, 0};
    for (size_t k = 0; k < count; ++k) {
      const std::string& text = texts[first + k];
      int best = -1;
      for (size_t at = 0; at + probe < text.size() && at < 64; ++at) {
        const int a = rarity(text[at]), b = rarity(text[at + probe]);
        const int pair = 8 * std::min(a, b) + a + b;
        if (pair > best) {
          best = pair;
          anchors[k] = at;
        }
      }
      score += best;
    }
    if (score > bestScore) {
      bestScore = score;
      bestProbe = probe;
      std::copy(anchors, anchors + 3, bestAnchors);
    }
  }
  char firstBytes[3], probeBytes[3];
  for (size_t k = 0; k < 3; ++k) {
    // A group of fewer than three repeats its first text.
    const size_t of = k < count ? k : 0;
    const std::string& text = texts[first + of];
    group.anchors[k] = bestAnchors[of];
    firstBytes[k] = text[bestAnchors[of]];
    probeBytes[k] = text[bestAnchors[of] + bestProbe];
  }
  group.marks = services::markerProbe(firstBytes, probeBytes, bestProbe);
  return group;
}

}  // namespace
PreparedMarkers prepareMarkers(const AnalyzerConfig& config) {
  PreparedMarkers prepared;
  const std::string* const markerOfKind[3] = {&config.hitMarker, &config.critMarker, &config.missMarker};
  const std::vector<std::string>* const moreOfKind[3] = {&config.moreHitMarkers, &config.moreCritMarkers,
                                                         &config.moreMissMarkers};
  const std::vector<std::string>* more[3];
  for (int k = 0; k < 3; ++k) {
    prepared.kinds[k] = config.kindOrder[static_cast<size_t>(k)];
    prepared.reordered |= prepared.kinds[k] != kRanks[k];
    prepared.markers[k] = *markerOfKind[static_cast<int>(prepared.kinds[k])];
    more[k] = moreOfKind[static_cast<int>(prepared.kinds[k])];
  }
  prepared.ignoreTexts = config.ignoreTexts;
  if (std::none_of(config.ignoreTexts.begin(), config.ignoreTexts.end(),
                   [](const std::string& text) { return text.empty(); })) {
    for (size_t first = 0; first < config.ignoreTexts.size(); first += 3)
      prepared.ignoreGroups.push_back(
          ignoreGroupOf(config.ignoreTexts, first, std::min<size_t>(3, config.ignoreTexts.size() - first)));
  }
  if (hasMoreMarkers(config)) {
    prepared.several = true;
    std::vector<std::string> every;
    for (int k = 0; k < 3; ++k) {
      prepared.allMarkers[k].push_back(prepared.markers[k]);
      prepared.allMarkers[k].insert(prepared.allMarkers[k].end(), more[k]->begin(), more[k]->end());
      every.insert(every.end(), prepared.allMarkers[k].begin(), prepared.allMarkers[k].end());
    }
    // Scanned as one kind's marker is, where the markers begin with at most
    // three bytes and none is empty; otherwise searched marker by marker.
    prepared.severalByScan = takeFirstBytes(every, prepared);
    return prepared;
  }
  for (const std::string& marker : prepared.markers) {
    if (marker.empty()) continue;
    char* end = prepared.firstBytes + prepared.firstByteCount;
    if (std::find(prepared.firstBytes, end, marker[0]) == end) prepared.firstBytes[prepared.firstByteCount++] = marker[0];
  }
  // The spare places repeat the first, so that a scan may test all three.
  for (int k = prepared.firstByteCount; k < 3; ++k) prepared.firstBytes[k] = prepared.firstBytes[0];
  const std::string* markers = prepared.markers;
  if (markers[0].empty() || markers[1].empty() || markers[2].empty()) return prepared;
  // The probe: the length of the markers' common beginning, inside the
  // shortest marker (0, the first byte again, for a marker of one byte).
  const size_t shortest = std::min({markers[0].size(), markers[1].size(), markers[2].size()});
  size_t probe = 0;
  while (probe + 1 < shortest && probe < services::kFarthestMarkerProbe && markers[0][probe] == markers[1][probe] &&
         markers[0][probe] == markers[2][probe])
    ++probe;
  char firstBytes[3], probeBytes[3];
  for (int k = 0; k < 3; ++k) {
    firstBytes[k] = markers[k][0];
    probeBytes[k] = markers[k][probe];
  }
  prepared.marks = services::markerProbe(firstBytes, probeBytes, probe);
  prepared.byPlaces = true;
  return prepared;
}

namespace {

// classifyPrepared by the markers alone, ignore texts aside.
Classification classifyByMarkers(std::string_view line, const PreparedMarkers& prepared) {
  if (line.empty()) return {};
  if (prepared.several && prepared.severalByScan) {
    MarkerScan scan;
    scan.wanted = 7;
    scanLine(line, prepared, scan, tryAtSeveral);
    for (unsigned k = 0; k < 3; ++k) {
      if (scan.found[k] > 0) return {prepared.kinds[k], scan.found[k]};
    }
    return {};
  }
  if (prepared.several) {
    const auto& all = prepared.allMarkers;
    const std::string* const first[3] = {&all[0][0], &all[1][0], &all[2][0]};
    const std::span<const std::string> more[3] = {std::span(all[0]).subspan(1), std::span(all[1]).subspan(1),
                                                  std::span(all[2]).subspan(1)};
    return classifySeveral(line, prepared.kinds, first, more);
  }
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
  if (scan.found[0] == 0) scanLine(line, prepared, scan, tryAt);
  for (unsigned k = 0; k < 3; ++k) {
    if (scan.found[k] > 0) return {prepared.kinds[k], scan.found[k]};
  }
  return {};
}

}  // namespace

Classification classifyPrepared(std::string_view line, const PreparedMarkers& prepared) {
  const Classification decided = classifyByMarkers(line, prepared);
  if (decided.kind != LineKind::None && !prepared.ignoreTexts.empty() && holdsAnyOf(line, prepared.ignoreTexts))
    return {};
  return decided;
}

namespace {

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
        size(static_cast<size_t>(lines.back().data() + lines.back().size() - base)), probe(prepared.marks.probe),
        marks(prepared.marks) {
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
  }

  // The search by the set of scans `scans`, looking ahead for a place's
  // line where the places lie lines apart.
  void run(services::ScanSet scans) {
    switch (scans) {
      case services::ScanSet::Widest: runWidest(); return;
      case services::ScanSet::Wide: runWide(); return;
      case services::ScanSet::Narrow: break;
    }
    runFor<services::NarrowScans>();
  }

  // Most lines one search takes, and so one batch of the passes.
  static constexpr size_t kMostLines = kBatchLines;

  // The search over places already listed with their lines
  // (classifyMarkedLines). A line decided at some place has its bit set in
  // `kept`.
  void runOver(std::span<const uint32_t> places, const uint32_t* placeLines, uint64_t* kept) {
    const size_t count = lines.size();
    for (size_t i = 0; i < places.size(); ++i) {
      const size_t line = placeLines[i];
      if (line >= count) return;
      const size_t lineStart = startOf(line);
      if (places[i] >= lineStart && tryPlace(places[i], out[line], lineStart, lineStart + lines[line].size()))
        kept[line / 64] |= uint64_t{1} << (line % 64);
    }
  }

 private:
  static constexpr size_t kEndsAhead = 8;
  static constexpr size_t kMostPlaces = 1024;

  size_t startOf(size_t line) const { return static_cast<size_t>(lines[line].data() - base); }

  // The lines' ends, then ends that no place reaches.
  void fillEnds() {
    const size_t count = lines.size();
    for (size_t i = 0; i < count; ++i) ends[i] = static_cast<int32_t>(startOf(i) + lines[i].size());
    std::fill(ends + count, ends + count + kEndsAhead, INT32_MAX);
  }

  // The line the walk over the places has come to.
  struct Walk {
    size_t line = 0;
    size_t lineStart = 0;
    size_t lineEnd = 0;
  };

  // The search, each place's line found by stepping over the lines before
  // it or, kLookingAhead, among the next eight line ends at once; looking
  // ahead, the places of many chunks are listed first and then walked in one
  // run. Both give the same lines (why there are two: docs/performance.md).
  [[QUENFOR_WIDE_TARGET]] void runWide() { runFor<services::WideScans>(); }
  [[QUENFOR_WIDEST_TARGET]] void runWidest() { runFor<services::WidestScans>(); }

  template <typename Scans>
  [[gnu::always_inline]] inline void runFor() {
    if (stepByStep) {
      runWith<Scans, false>();
    } else {
      runWith<Scans, true>();
    }
  }

  template <typename Scans, bool kLookingAhead>
  [[gnu::always_inline]] inline void runWith() {
    if constexpr (kLookingAhead) fillEnds();
    Walk walk{0, startOf(0), startOf(0) + lines[0].size()};
    if constexpr (kLookingAhead) {
      for (size_t chunk = 0; chunk < size;) {
        size_t listed = 0;
        for (; chunk < size && listed <= kMostPlaces - 64; chunk += 64)
          listed += listChunk<Scans>(chunk, placeList + listed);
        for (size_t i = 0; i < listed; ++i)
          if (!takePlace<kLookingAhead>(walk, placeList[i])) return;
      }
    } else {
      for (size_t chunk = 0; chunk < size; chunk += 64) {
        for (uint64_t places = placesOf<Scans>(chunk); places != 0; places &= places - 1)
          if (!takePlace<kLookingAhead>(walk, chunk + static_cast<size_t>(std::countr_zero(places)))) return;
      }
    }
  }

  // Lists the places of the chunk at `chunk`. Two are written whatever the
  // count: 64 bytes of lines of usual length, each with a marker at its
  // start, hold no more.
  template <typename Scans>
  [[gnu::always_inline]] inline size_t listChunk(size_t chunk, uint32_t* list) const {
    const uint64_t places = placesOf<Scans>(chunk);
    return services::detail::appendBitPlaces<2>(places, Scans::bitCount(places), chunk, list);
  }

  // The places of the chunk at `chunk`.
  template <typename Scans>
  [[gnu::always_inline]] inline uint64_t placesOf(size_t chunk) const {
    return chunk + 64 + probe <= size ? Scans::places(base + chunk, marks) : bytewisePlaces(chunk);
  }

  // Moves the walk on to the line of the place at `at` and tries the place
  // there; false once the place lies past the last line.
  template <bool kLookingAhead>
  [[gnu::always_inline]] inline bool takePlace(Walk& walk, size_t at) {
    const size_t count = lines.size();
    if constexpr (kLookingAhead) {
      // The ends rise, so those at or before the place come first.
      for (;;) {
        const unsigned passed = services::endsAtOrBefore8(ends + walk.line, static_cast<int32_t>(at));
        const auto passedOver = static_cast<size_t>(std::countr_one(passed));
        walk.line += passedOver;
        if (passedOver < kEndsAhead) break;
      }
      if (walk.line == count) return false;
      walk.lineStart = startOf(walk.line);
      walk.lineEnd = static_cast<size_t>(ends[walk.line]);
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

  // The markers that may start at `at` in the line from lineStart to lineEnd;
  // true when one decides the line there.
  bool tryPlace(size_t at, Classification& decided, size_t lineStart, size_t lineEnd) const {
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
        decided = {kRanks[k], static_cast<int16_t>(at - lineStart + 1)};
        return true;
      }
    }
    return false;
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
  size_t probe;            // offset of the second byte that marks a place
  int32_t ends[kMostLines + kEndsAhead];  // where each line ends, from the stretch's start
  uint32_t placeList[kMostPlaces];         // the places of the chunks ahead
  const services::MarkerProbe& marks;     // each marker's first byte and its byte at the probe
};

// The batch search's ranks in `out` as the kinds they stand for.
void kindsOfRanks(const PreparedMarkers& prepared, std::span<Classification> out) {
  const LineKind kinds[4] = {prepared.kinds[0], prepared.kinds[1], prepared.kinds[2], LineKind::None};
  for (Classification& decided : out) decided.kind = kinds[static_cast<int>(decided.kind)];
}

// Whether `line`, which lies in memory readable up to `readableEnd`, holds
// one of the ignore texts: each group's places in each 64-byte chunk of the
// line, where that much can be read, then the texts compared there.
bool holdsIgnoreText(std::string_view line, const PreparedMarkers& prepared, const char* readableEnd) {
  if (prepared.ignoreGroups.empty()) return holdsAnyOf(line, prepared.ignoreTexts);
  for (const PreparedMarkers::IgnoreGroup& group : prepared.ignoreGroups) {
    for (size_t chunk = 0; chunk < line.size(); chunk += 64) {
      const char* at = line.data() + chunk;
      if (static_cast<size_t>(readableEnd - at) < 64 + group.marks.probe)
        return holdsAnyOf(line, prepared.ignoreTexts);
      uint64_t places = services::markerPlaces(at, group.marks);
      const size_t left = line.size() - chunk;
      if (left < 64) places &= (uint64_t{1} << left) - 1;
      for (; places != 0; places &= places - 1) {
        const size_t place = chunk + static_cast<size_t>(std::countr_zero(places));
        for (size_t k = 0; k < group.count; ++k) {
          // The text would begin its anchor's bytes before the place.
          const std::string& text = prepared.ignoreTexts[group.first + k];
          const size_t anchor = group.anchors[k];
          if (place >= anchor && text.size() <= line.size() - (place - anchor) &&
              sameBytes(line.data() + place - anchor, text.data(), text.size()))
            return true;
        }
      }
    }
  }
  return false;
}

// The lines that the batch search decided by their markers, as
// classifyPrepared gives them: the ranks as kinds, and those that hold an
// ignore text of no kind.
void settleSearched(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                    std::span<Classification> out) {
  if (prepared.reordered) kindsOfRanks(prepared, out);
  if (prepared.ignoreTexts.empty()) return;
  const char* const end = lines.back().data() + lines.back().size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (out[i].kind != LineKind::None && holdsIgnoreText(lines[i], prepared, end)) out[i] = {};
}

}  // namespace

void classifyLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                   std::span<Classification> out, bool ledByMarkers, services::ScanSet scans) {
  if (lines.empty()) return;
  // An empty marker, or several of a kind, are searched line by line.
  if (!prepared.byPlaces) {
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
    StretchSearch(part, prepared, out.subspan(from, count), ledByMarkers).run(scans);
    settleSearched(part, prepared, out.subspan(from, count));
  }
}

void keptBitsOf(std::span<const Classification> decided, uint64_t* kept) {
  std::fill(kept, kept + kKeptWords, uint64_t{0});
  for (size_t i = 0; i < decided.size(); ++i)
    kept[i / 64] |= static_cast<uint64_t>(decided[i].kind != LineKind::None) << (i % 64);
}

void classifyMarkedLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                         std::span<const uint32_t> places, const uint32_t* placeLines, std::span<Classification> out,
                         uint64_t* kept) {
  std::fill(kept, kept + kKeptWords, uint64_t{0});
  if (lines.empty()) return;
  // Every line undecided (at most kBatchLines), by one copy of a batch of
  // them rather than a store for each field of each line.
  static constexpr std::array<Classification, kBatchLines> kUndecided{};
  std::memcpy(out.data(), kUndecided.data(), lines.size() * sizeof(Classification));
  StretchSearch(lines, prepared, out, false).runOver(places, placeLines, kept);
  if (prepared.reordered) kindsOfRanks(prepared, out.first(lines.size()));
  if (prepared.ignoreTexts.empty()) return;
  // Only the kept lines can hold an ignore text that matters.
  const char* const end = lines.back().data() + lines.back().size();
  for (size_t word = 0; word < kKeptWords; ++word) {
    for (uint64_t bits = kept[word]; bits != 0; bits &= bits - 1) {
      const size_t i = word * 64 + static_cast<size_t>(std::countr_zero(bits));
      if (!holdsIgnoreText(lines[i], prepared, end)) continue;
      out[i] = {};
      kept[word] &= ~(uint64_t{1} << (i % 64));
    }
  }
}

}  // namespace analyzer

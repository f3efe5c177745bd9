#include "analyzer/line_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "sample_config.h"
#include "files/block_lines.h"
#include "files/text_channel.h"

namespace {

using namespace std::literals;
using analyzer::AnalyzerConfig;
using analyzer::LineKind;

// The sets of scans that this processor has, each of which the batch
// searches must agree with the plain rule by.
std::vector<services::ScanSet> availableScanSets() {
  std::vector<services::ScanSet> sets;
  for (const services::ScanSet set : {services::ScanSet::Narrow, services::ScanSet::Wide, services::ScanSet::Widest})
    if (services::scanSetAvailable(set)) sets.push_back(set);
  return sets;
}

TEST(LineSearchTest, FindTextEdges) {
  struct Case {
    std::string_view line, marker;
    int16_t want;
  };
  const Case cases[] = {
      {"", "", 0},         {"", "x", 0},       {"abc", "", 1},   {"abc", "abcd", 0},
      {"abcabc", "bc", 2}, {"abc", "abc", 1},  {"aBc", "bc", 0}, {"x You hit", "You hit", 3},
      {"a\0b"sv, "b", 3},  {"\xff\xfe"sv, "\xfe"sv, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, analyzer::findText(c.line, c.marker)) << "line=" << c.line << " marker=" << c.marker;
}

TEST(LineSearchTest, ClassificationOrderDecidesNotPlace) {
  AnalyzerConfig config = sampleConfig();
  struct Case {
    std::string_view line;
    LineKind kind;
    int16_t position;
  };
  const Case cases[] = {
      {"You CRIT and You hit", LineKind::Hit, 14},
      {"You miss, You CRIT", LineKind::Critical, 11},
      {"xx You miss", LineKind::Miss, 4},
      {"you hit", LineKind::None, 0},
      {"YouHit", LineKind::None, 0},
      {"", LineKind::None, 0},
  };
  for (const Case& c : cases) {
    analyzer::Classification got = analyzer::classifyLine(c.line, config);
    EXPECT_EQ(c.kind, got.kind) << c.line;
    EXPECT_EQ(c.position, got.position) << c.line;
  }
}

TEST(LineSearchTest, EmptyMarkerTakesWhatEarlierMarkersLeft) {
  AnalyzerConfig config = sampleConfig();
  config.critMarker = "";
  EXPECT_EQ(LineKind::Hit, analyzer::classifyLine("You hit it", config).kind);
  EXPECT_EQ(LineKind::Critical, analyzer::classifyLine("You miss it", config).kind);
  EXPECT_EQ(LineKind::None, analyzer::classifyLine("", config).kind);
}

// With several markers of a kind, the kinds keep their order, and within a
// kind the leftmost occurrence of any of its markers decides the place,
// whichever line of the file named the marker.
TEST(LineSearchTest, SeveralMarkersOfAKindCutAtTheLeftmost) {
  AnalyzerConfig config = sampleConfig();
  config.moreHitMarkers = {"You slash", "You pierce"};
  config.moreCritMarkers = {"*** DEVASTATES ***"};
  config.moreMissMarkers = {"misses you", "You fail to hit"};
  struct Case {
    std::string_view line;
    LineKind kind;
    int16_t position;
  };
  const Case cases[] = {
      {"You slash the orc for 105 damage!", LineKind::Hit, 1},
      {"> You pierce the orc. You hit it", LineKind::Hit, 3},          // the leftmost of the kind
      {"You hit the orc. You slash it", LineKind::Hit, 1},
      {"You CRIT, then You pierce", LineKind::Hit, 16},               // a hit marker anywhere wins
      {"Your slash *** DEVASTATES *** the orc! [123]", LineKind::Critical, 12},
      {"You miss. Your slash *** DEVASTATES *** it", LineKind::Critical, 22},
      {"The orc misses you. You fail to hit", LineKind::Miss, 9},
      {"You fail to hit; it misses you", LineKind::Miss, 1},
      {"you slash", LineKind::None, 0},
      {"", LineKind::None, 0},
  };
  const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
  for (const Case& c : cases) {
    const analyzer::Classification got = analyzer::classifyLine(c.line, config);
    EXPECT_EQ(c.kind, got.kind) << c.line;
    EXPECT_EQ(c.position, got.position) << c.line;
    const analyzer::Classification prepared_got = analyzer::classifyPrepared(c.line, prepared);
    EXPECT_EQ(c.kind, prepared_got.kind) << c.line;
    EXPECT_EQ(c.position, prepared_got.position) << c.line;
  }
}

// The order of the kinds decides which of them a line holding several is,
// and so where it is cut; a line holding an ignore text is of no kind,
// whatever markers it holds.
TEST(LineSearchTest, KindOrderAndIgnoreTexts) {
  AnalyzerConfig criticalFirst = sampleConfig();
  criticalFirst.critMarker = "CRITICAL!";
  criticalFirst.kindOrder = {LineKind::Critical, LineKind::Hit, LineKind::Miss};
  AnalyzerConfig chat = sampleConfig();
  chat.ignoreTexts = {"tells you,", "[newbie]"};
  AnalyzerConfig missFirst = sampleConfig();
  missFirst.kindOrder = {LineKind::Miss, LineKind::Hit, LineKind::Critical};
  missFirst.moreHitMarkers = {"You slash"};
  struct Case {
    const AnalyzerConfig& config;
    std::string_view line;
    LineKind kind;
    int16_t position;
  };
  const Case cases[] = {
      {criticalFirst, "CRITICAL! You hit the orc for 12 damage.", LineKind::Critical, 1},
      {criticalFirst, "> CRITICAL! You hit the orc for 12 damage.", LineKind::Critical, 3},
      {criticalFirst, "You hit the orc for 7 damage.", LineKind::Hit, 1},
      {criticalFirst, "You miss the orc. CRITICAL!", LineKind::Critical, 19},
      {sampleConfig(), "You CRIT and You hit", LineKind::Hit, 14},
      {chat, "Gandor tells you, 'You hit like a kobold for 5 damage.'", LineKind::None, 0},
      {chat, "Gandor tells you, 'You hit, You CRIT, You miss.'", LineKind::None, 0},
      {chat, "[newbie] You miss", LineKind::None, 0},
      {chat, "You hit the kobold for 5 damage.", LineKind::Hit, 1},
      {chat, "Gandor tells you", LineKind::None, 0},
      {missFirst, "You slash at it. You miss it.", LineKind::Miss, 18},
      {missFirst, "You CRIT and You slash it", LineKind::Hit, 14},
      {missFirst, "You CRIT it", LineKind::Critical, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const analyzer::Classification got = analyzer::classifyLine(c.line, c.config);
    EXPECT_EQ(c.kind, got.kind);
    EXPECT_EQ(c.position, got.position);
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(c.config);
    const analyzer::Classification byPrepared = analyzer::classifyPrepared(c.line, prepared);
    EXPECT_EQ(c.kind, byPrepared.kind);
    EXPECT_EQ(c.position, byPrepared.position);
    analyzer::Classification batch[1];
    const std::string_view lines[1] = {c.line};
    analyzer::classifyLines(lines, prepared, batch);
    EXPECT_EQ(c.kind, batch[0].kind);
    EXPECT_EQ(c.position, batch[0].position);
  }
}

// The prepared search, line by line and a batch at a time, must agree with
// classifyLine everywhere: markers that share first bytes, overlap,
// straddle the 16-byte blocks or end the line, empty markers, and lines of
// every length around the block size.
TEST(LineSearchTest, PreparedClassificationAgreesWithClassifyLine) {
  const AnalyzerConfig configs[] = {
      sampleConfig(),
      [] { AnalyzerConfig c; c.hitMarker = "aab"; c.critMarker = "ab"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "ba"; c.critMarker = ""; c.missMarker = "a"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "abba"; c.critMarker = "bb"; c.missMarker = ""; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = ""; c.critMarker = "a"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "a\0"s; c.critMarker = "\xff"; c.missMarker = "aaaaaaaaaaaaaaaaaaab"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "You hit the"; c.critMarker = "You CRITICALLY hit"; c.missMarker = "You miss!"; return c; }(),
      // Several markers of a kind (the extension lines), one of them empty
      // in the second.
      [] { AnalyzerConfig c = sampleConfig(); c.moreHitMarkers = {"You slash", "a"};
           c.moreCritMarkers = {"You CRITICALLY hi", "b"}; c.moreMissMarkers = {"Y"}; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "ab"; c.critMarker = "b"; c.missMarker = "x";
           c.moreMissMarkers = {"a", "You"}; return c; }(),
      // A common beginning longer than the batch search looks ahead.
      [] { AnalyzerConfig c; c.hitMarker = std::string(19, 'a') + "b"; c.critMarker = std::string(21, 'a');
           c.missMarker = std::string(17, 'a') + "Y"; return c; }(),
      // The kinds in other orders, and lines that hold an ignore text.
      [] { AnalyzerConfig c = sampleConfig(); c.kindOrder = {LineKind::Critical, LineKind::Hit, LineKind::Miss};
           return c; }(),
      [] { AnalyzerConfig c = sampleConfig(); c.kindOrder = {LineKind::Miss, LineKind::Critical, LineKind::Hit};
           c.ignoreTexts = {"aa", "You CRIT"}; return c; }(),
      [] { AnalyzerConfig c = sampleConfig(); c.ignoreTexts = {"\xff", "t!"}; return c; }(),
      [] { AnalyzerConfig c = sampleConfig(); c.moreHitMarkers = {"You slash", "a"};
           c.moreCritMarkers = {"You CRITICALLY hi", "b"}; c.moreMissMarkers = {"Y"};
           c.kindOrder = {LineKind::Miss, LineKind::Hit, LineKind::Critical}; c.ignoreTexts = {"ba"}; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = ""; c.critMarker = "a"; c.missMarker = "b";
           c.kindOrder = {LineKind::Critical, LineKind::Miss, LineKind::Hit}; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "ab"; c.critMarker = "b"; c.missMarker = "x";
           c.moreMissMarkers = {"a", "You"}; c.kindOrder = {LineKind::Hit, LineKind::Miss, LineKind::Critical};
           c.ignoreTexts = {"You h"}; return c; }(),
      // Two groups of ignore texts, each text found by a pair of its bytes
      // that may stand anywhere in it: one byte long, longer than a probe
      // reaches, at a line's start and end and across its chunks.
      [] { AnalyzerConfig c = sampleConfig();
           c.ignoreTexts = {"You CRITICALLY hi", "!", "Y a", "aaaaaaaaaab", "xxxxyYou m"}; return c; }(),
  };
  const std::string_view fixed[] = {
      "", "a", "b", "ab", "ba", "aab", "You CRIT and You hit", "xxxxxxxxxxxxxxYou hit",
      "xxxxxxxxxxxxxxxxYou hit", "xxxxxxxxxxxxxxxYou miss You CRIT", "aaaaaaaaaaaaaaaaaaab",
      "aaaaaaaaaaaaaaaaaaaa", "\xff\xff a\0"sv, "You hi", "You hitYou hit",
  };
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  std::vector<std::string> lines(std::begin(fixed), std::end(fixed));
  const std::string_view pieces[] = {"a", "b", "Y", "You ", "You hit", "You CRIT", "You miss", "\0"sv, "\xff", " ",
                                      "You hit the", "You CRITICALLY hi", "t", "!", "aaaaaaaaaa"};
  // Lines over several 64-byte chunks, their markers in later chunks.
  lines.push_back(std::string(300, 'x') + "You miss" + std::string(70, 'y') + "You hit");
  lines.push_back(std::string(127, 'b') + "aab" + std::string(64, 'Y') + "You CRITICALLY hit");
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    for (size_t count = next() % 12; count > 0; --count) line += pieces[next() % std::size(pieces)];
    lines.push_back(line);
  }
  // The same lines laid end to end in one stretch, as a channel's block holds
  // them: between two lines a separator that may hold marker bytes, so that
  // an occurrence across a line's end must not count.
  std::string stretch;
  std::vector<size_t> starts;
  const std::string_view separators[] = {"\r\n", "\r", "", "Y", "You hit", "a", "b"};
  for (const std::string& line : lines) {
    starts.push_back(stretch.size());
    stretch += line;
    stretch += separators[next() % std::size(separators)];
  }
  std::vector<std::string_view> views;
  for (size_t i = 0; i < lines.size(); ++i) views.emplace_back(stretch.data() + starts[i], lines[i].size());

  for (const AnalyzerConfig& config : configs) {
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
    std::vector<analyzer::Classification> wanted;
    for (const std::string& line : lines) {
      analyzer::Classification want = analyzer::classifyLine(line, config);
      analyzer::Classification got = analyzer::classifyPrepared(line, prepared);
      EXPECT_EQ(want.kind, got.kind) << "line=" << line << " hit=" << config.hitMarker;
      EXPECT_EQ(want.position, got.position) << "line=" << line << " hit=" << config.hitMarker;
      wanted.push_back(want);
    }
    // By each set of scans that the processor has: all of them in one call,
    // more than one search takes at a time, then batches of many sizes, so
    // that stretches end anywhere in a chunk, by each way of finding a
    // place's line.
    for (const services::ScanSet scans : availableScanSets()) {
      std::vector<analyzer::Classification> all(views.size());
      analyzer::classifyLines(views, prepared, all, false, scans);
      for (size_t i = 0; i < views.size(); ++i) {
        ASSERT_EQ(wanted[i].kind, all[i].kind) << "all: line=" << lines[i] << " hit=" << config.hitMarker
                                               << " set " << static_cast<int>(scans);
        ASSERT_EQ(wanted[i].position, all[i].position) << "all: line=" << lines[i];
      }
      for (size_t from = 0, batch = 1; from < views.size(); from += batch, batch = batch % 97 + 1) {
        const size_t count = std::min(batch, views.size() - from);
        std::vector<analyzer::Classification> got(count, {analyzer::LineKind::Miss, 99});
        for (const bool ledByMarkers : {false, true}) {
          analyzer::classifyLines(std::span(views).subspan(from, count), prepared, got, ledByMarkers, scans);
          for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(wanted[from + i].kind, got[i].kind) << "line=" << lines[from + i] << " hit=" << config.hitMarker
                                                          << " led=" << ledByMarkers << " set " << static_cast<int>(scans);
            ASSERT_EQ(wanted[from + i].position, got[i].position) << "line=" << lines[from + i];
          }
        }
      }
    }
  }
}

// The batch search over places found with the lines' ends
// (classifyMarkedLines) must agree with classifyPrepared on every line
// taken: blocks of lines holding several markers, markers across the
// 64-byte chunks and cut by the block's end, a CR as the block's last byte,
// and each way a take can begin. Several markers of a kind, or an empty one,
// are not searched by places.
TEST(LineSearchTest, MarkedClassificationAgreesWithClassifyPrepared) {
  const AnalyzerConfig configs[] = {
      sampleConfig(),
      [] { AnalyzerConfig c; c.hitMarker = "aab"; c.critMarker = "ab"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "a"; c.critMarker = "Y"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "You hit the"; c.critMarker = "You CRITICALLY hit"; c.missMarker = "You miss!"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = std::string(19, 'a') + "b"; c.critMarker = std::string(21, 'a');
           c.missMarker = std::string(17, 'a') + "Y"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "\nYou hit"; c.critMarker = "\rYou"; c.missMarker = "\n"; return c; }(),
      [] { AnalyzerConfig c = sampleConfig(); c.kindOrder = {LineKind::Critical, LineKind::Hit, LineKind::Miss};
           return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "a"; c.critMarker = "Y"; c.missMarker = "b";
           c.kindOrder = {LineKind::Miss, LineKind::Critical, LineKind::Hit}; c.ignoreTexts = {"You miss!", "ba"};
           return c; }(),
      [] { AnalyzerConfig c = sampleConfig();
           c.ignoreTexts = {"You CRITICALLY hit", " ", "xxxxxxxxxxxxxxxxxxxxx", "h aa", "You hit the"}; return c; }(),
  };
  uint32_t state = 777;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  const std::string_view pieces[] = {"a", "b", "Y", "You ", "You hit", "You CRIT", "You miss", "You miss!", " ",
                                      "You hit the", "You CRITICALLY hit", "aaaaaaaaaa", "xxxxxxxxxxxxxxxxxxxxx"};
  for (const services::LineEnds rule : {services::LineEnds::CrLf, services::LineEnds::Lf})
  for (int round = 0; round < 12; ++round) {
    const std::string_view ends[] = {rule == services::LineEnds::Lf ? "\n" : "\r\n", "\r\n", "\r\n", "\r"};
    std::string bytes;
    const size_t size = round < 4 ? 200 + next() % 300 : services::kChannelBlockBytes - next() % 64;
    while (bytes.size() < size) {
      for (size_t count = next() % 8; count > 0; --count) bytes += pieces[next() % std::size(pieces)];
      bytes += ends[next() % std::size(ends)];
    }
    bytes.resize(size);  // the last line cut, maybe inside a marker
    if (round % 3 == 1) bytes.back() = '\r';
    const std::string block = bytes + std::string(services::kBlockSlack, 'Y');
    for (const AnalyzerConfig& config : configs) {
      for (const services::ScanSet scans : availableScanSets()) {
        const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
        ASSERT_TRUE(prepared.byPlaces) << config.hitMarker;
        std::string_view lines[analyzer::kBatchLines];
        analyzer::Classification got[analyzer::kBatchLines];
        std::vector<uint32_t> places(services::kMostMarkedPlaces), placeLines(services::kMostMarkedPlaces);
        // Takes from the block's start on, in batches of changing room, and
        // from a few places inside its first lines.
        for (size_t from : {0, 1, 7, 40}) {
          for (size_t room = 1; from < bytes.size(); room = room % 600 + 37) {
            size_t start = from, placeCount = 0;
            const size_t count = services::scanWholeLinesMarked(
                scans, rule, block.data(), bytes.size(), start, std::span(lines, std::min(room, analyzer::kBatchLines)),
                prepared.marks, places.data(), placeLines.data(), placeCount);
            if (count == 0) break;
            uint64_t kept[analyzer::kKeptWords];
            analyzer::classifyMarkedLines(std::span(lines, count), prepared, std::span(places.data(), placeCount),
                                          placeLines.data(), got, kept);
            for (size_t i = 0; i < count; ++i) {
              const analyzer::Classification want = analyzer::classifyPrepared(lines[i], prepared);
              ASSERT_EQ(want.kind, got[i].kind) << "line=" << lines[i] << " hit=" << config.hitMarker;
              ASSERT_EQ(want.position, got[i].position) << "line=" << lines[i] << " hit=" << config.hitMarker
                                                        << " set " << static_cast<int>(scans);
            }
            uint64_t wantKept[analyzer::kKeptWords];
            analyzer::keptBitsOf(std::span(got, count), wantKept);
            ASSERT_TRUE(std::equal(kept, kept + analyzer::kKeptWords, wantKept)) << "hit=" << config.hitMarker;
            from = start;
          }
        }
      }
    }
  }
  AnalyzerConfig several = sampleConfig();
  several.moreHitMarkers = {"You slash"};
  EXPECT_FALSE(analyzer::prepareMarkers(several).byPlaces);
  AnalyzerConfig empty = sampleConfig();
  empty.missMarker = "";
  EXPECT_FALSE(analyzer::prepareMarkers(empty).byPlaces);
}

// The kept bits that the marked classification sets are those of the
// kinds it gives, and KeptLines reads them from any line of the batch on:
// random blocks of short and long lines, several markers in a line, lines
// that only begin like a marker.
TEST(LineSearchTest, KeptBitsAreThoseOfTheKindsGiven) {
  const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(sampleConfig());
  ASSERT_TRUE(prepared.byPlaces);
  uint32_t state = 4242;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  const std::string_view pieces[] = {"You hit", "You CRIT", "You miss", "You ", "Y", "noise", "You hitYou miss"};
  for (int round = 0; round < 20; ++round) {
    std::string bytes;
    while (bytes.size() < services::kChannelBlockBytes - 100) {
      for (size_t count = next() % 4; count > 0; --count) bytes += pieces[next() % std::size(pieces)];
      bytes += "\r\n";
    }
    const std::string block = bytes + std::string(services::kBlockSlack, 'Y');
    std::string_view lines[analyzer::kBatchLines];
    analyzer::Classification got[analyzer::kBatchLines];
    std::vector<uint32_t> places(services::kMostMarkedPlaces), placeLines(services::kMostMarkedPlaces);
    size_t start = 0, placeCount = 0;
    const size_t count = services::scanWholeLinesMarked(services::LineEnds::CrLf, block.data(), bytes.size(), start,
                                                        lines, prepared.marks, places.data(), placeLines.data(),
                                                        placeCount);
    ASSERT_GT(count, 100u);
    uint64_t kept[analyzer::kKeptWords], fromKinds[analyzer::kKeptWords];
    analyzer::classifyMarkedLines(std::span(lines, count), prepared, std::span(places.data(), placeCount),
                                  placeLines.data(), got, kept);
    analyzer::keptBitsOf(std::span(got, count), fromKinds);
    for (size_t w = 0; w < analyzer::kKeptWords; ++w) ASSERT_EQ(fromKinds[w], kept[w]) << "word " << w;
    for (size_t first : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{100}, count - 1}) {
      const analyzer::KeptLines run{kept, first};
      for (size_t from = 0; first + from < count; from += 1 + next() % 70) {
        const uint64_t word = run.wordAt(from);
        for (size_t bit = 0; bit < 64; ++bit) {
          const size_t line = first + from + bit;
          const bool want = line < count && got[line].kind != LineKind::None;
          ASSERT_EQ(want, ((word >> bit) & 1) != 0) << "first " << first << " line " << line;
        }
      }
    }
  }
}

}  // namespace

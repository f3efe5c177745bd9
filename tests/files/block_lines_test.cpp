#include "files/block_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files/byte_scan.h"
#include "files/line_rule.h"
#include "files/text_channel.h"

namespace {

using namespace std::literals;

constexpr size_t kSlack = services::kBlockSlack;

// A block of `bytes` with the slack behind it that the scans may load,
// filled with line ends that must never count.
std::string blockOf(std::string_view bytes) { return std::string(bytes) + std::string(kSlack, '\r'); }

struct Taken {
  std::vector<std::string_view> lines;
  size_t start = 0;
};

using services::LineEnds;

// Both forms of the reading rule, which every test of the scans holds them to.
constexpr LineEnds kBothForms[] = {LineEnds::CrLf, LineEnds::Lf};

std::string nameOf(LineEnds ends) { return ends == LineEnds::Lf ? "LF" : "CR LF"; }

// The whole lines from `start` on by the reading rule's form `ends` itself:
// by the CR form, lines that the rule ends at a CR whose next byte lies in
// the block, with only bytes the rule treats alike before the CR; by the LF
// form, lines that it ends at an LF in the block, with only those bytes and
// CRs before it (the CR right before the LF not part of the line); no more
// than kLongestLine bytes; at most `most` lines.
Taken wholeLinesByTheRule(LineEnds ends, std::string_view block, size_t start, size_t most) {
  Taken taken;
  taken.start = start;
  while (taken.lines.size() < most) {
    services::LineState state = services::LineState::Start;
    size_t at = taken.start;
    size_t end = 0;  // of the line's text
    bool whole = false;
    for (; at < block.size(); ++at) {
      const auto byte = static_cast<unsigned char>(block[at]);
      const services::LineStep step = services::stepLine(ends, state, byte);
      if (ends == LineEnds::Lf) {
        if (step.action == services::LineAction::EndWith || step.action == services::LineAction::EndDropCr) {
          end = at - (step.action == services::LineAction::EndDropCr);
          whole = true;
          ++at;
          break;
        }
        if (!services::isOrdinaryLineByte(byte) && byte != services::kLineCr) break;  // a line readLine must take
        state = step.state;
        continue;
      }
      if (state == services::LineState::AfterCr) {
        whole = step.action == services::LineAction::EndWith || step.action == services::LineAction::EndBefore;
        if (step.action == services::LineAction::EndWith) ++at;
        break;
      }
      if (step.state == services::LineState::AfterCr) {
        end = at;
      } else if (!services::isOrdinaryLineByte(byte)) {
        break;  // a line that readLine must take
      }
      state = step.state;
    }
    if (!whole || end - taken.start > services::kLongestLine) break;
    taken.lines.push_back(block.substr(taken.start, end - taken.start));
    taken.start = at;
  }
  return taken;
}

// scanWholeLines by the set `scans` and the rule's form `ends` from every
// offset in `offsets` of the block, with room for `room` lines, against the
// rule: the same lines (as views into the block) and the same first line
// not taken.
void expectTheRuleAt(services::ScanSet scans, LineEnds ends, std::string_view bytes,
                     const std::vector<size_t>& offsets, size_t room) {
  const std::string block = blockOf(bytes);
  const std::string_view data(block.data(), bytes.size());
  std::vector<std::string_view> lines(room);
  for (size_t offset : offsets) {
    size_t start = offset;
    const size_t count = services::scanWholeLines(scans, ends, block.data(), bytes.size(), start, lines);
    const Taken want = wholeLinesByTheRule(ends, data, offset, std::min<size_t>(room, 512));
    ASSERT_EQ(want.lines.size(), count) << nameOf(ends) << " offset " << offset << " room " << room << " in "
                                        << testing::PrintToString(std::string(bytes.substr(0, 200)));
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(want.lines[i].data(), lines[i].data()) << "offset " << offset << " line " << i;
      ASSERT_EQ(want.lines[i].size(), lines[i].size()) << "offset " << offset << " line " << i;
    }
    ASSERT_EQ(want.start, start) << "offset " << offset << " room " << room;
  }
}

// The tests of the scans are made for each set, where the processor has
// what it is built for.
struct ScanSetCase {
  services::ScanSet set;
  const char* name;
  const char* lacking;  // what a processor without the set lacks
};

void PrintTo(const ScanSetCase& scans, std::ostream* out) { *out << scans.name; }

class BlockLinesTest : public testing::TestWithParam<ScanSetCase> {
 protected:
  void SetUp() override {
    if (!services::scanSetAvailable(scans))
      GTEST_SKIP() << "this processor has no " << GetParam().lacking << ": the " << GetParam().name
                   << " scans are not used";
  }
  const services::ScanSet scans = GetParam().set;
};

INSTANTIATE_TEST_SUITE_P(Sets, BlockLinesTest,
                         testing::Values(ScanSetCase{services::ScanSet::Narrow, "Narrow", ""},
                                         ScanSetCase{services::ScanSet::Wide, "Wide", "AVX2"},
                                         ScanSetCase{services::ScanSet::Widest, "Widest", "AVX-512BW and VBMI2"}),
                         [](const testing::TestParamInfo<ScanSetCase>& scans) { return scans.param.name; });

std::vector<size_t> everyOffset(size_t size) {
  std::vector<size_t> offsets(size + 1);
  for (size_t i = 0; i <= size; ++i) offsets[i] = i;
  return offsets;
}

// Blocks of every kind of line end, mostly lines of usual length ending in
// CR LF (by the LF form half of them in LF alone), at every offset and with
// room for one line, a few and a whole batch.
TEST_P(BlockLinesTest, WholeLinesAreTheRulesAtEveryOffsetOfRandomBlocks) {
  for (const LineEnds ends : kBothForms) {
    std::mt19937 random(9001);
    for (int round = 0; round < 60; ++round) {
      std::string bytes;
      const size_t size = 1 + random() % (round % 3 == 0 ? 70 : 1500);
      while (bytes.size() < size) {
        bytes += std::string(random() % (round % 2 ? 60 : 8), static_cast<char>('a' + random() % 26));
        const uint32_t kind = random() % 100;
        const std::string_view usual = ends == LineEnds::Lf && kind < 35 ? "\n"sv : "\r\n"sv;
        bytes += kind < 70 ? usual : kind < 80 ? "\r"sv : kind < 86 ? "\n"sv : kind < 90 ? "\n\r"sv
               : kind < 94 ? "\0"sv : kind < 96 ? "\x1a"sv : "\r\r\n"sv;
      }
      bytes.resize(size);
      for (size_t room : {size_t{1}, size_t{3}, size_t{512}, size_t{600}})
        expectTheRuleAt(scans, ends, bytes, everyOffset(size), room);
    }
  }
}

// The edges: a CR as the block's last byte (whether an LF follows is not
// known by the CR form), an LF as the last byte, CR LF split between two
// 64-byte scans, runs of line ends, CRs before and among LFs, lines of the
// longest length and one longer (by the LF form with a CR before its LF,
// which the line may have beside its longest length, and with a CR of its
// own).
TEST_P(BlockLinesTest, WholeLinesAreTheRulesOnEdgeBlocks) {
  std::vector<std::string> blocks = {
      "\r", "x\r", "\r\n", "x\r\n", "ab\r\ncd\r", "\r\r\r\r", "\r\n\r\n\r\n\r", "\n", "\0\r\n"s, "\x1a\r\n",
      "a\r\x1a\r\n", "a\n\r\r\n", std::string(63, 'a') + "\r\nb\r\n", std::string(62, 'a') + "\r\r\n",
      std::string(127, 'a') + "\r\n" + std::string(10, 'c') + "\r", "x\n", "x\ny\n", "\n\n\n", "x\r\r\n\r\n",
      "a\rb\n", "\r\r\n\n", "a\r\0\n"s, "a\n\x1a\n", std::string(63, 'a') + "\nb\n", std::string(64, 'a') + "\n",
      std::string(63, 'a') + "\r\n", std::string(200, 'a') + "\n" + std::string(10, 'c'),
  };
  std::string many;
  for (int i = 0; i < 700; ++i) many += i % 3 == 0 ? "\r" : "\r\n";
  blocks.push_back(many);
  std::string manyLf;
  for (int i = 0; i < 700; ++i) manyLf += i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "a\r";
  blocks.push_back(manyLf);
  for (const LineEnds ends : kBothForms)
    for (const std::string& bytes : blocks)
      for (size_t room : {size_t{1}, size_t{2}, size_t{512}})
        expectTheRuleAt(scans, ends, bytes, everyOffset(bytes.size()), room);

  const std::string longest(services::kLongestLine, 'L');
  for (const LineEnds ends : kBothForms) {
    for (const std::string& bytes :
         {longest + "\r\nx\r\n", longest + "L\r\nx\r\n", "a\r\n" + longest + "\r", longest + "\nx\n",
          longest + "L\nx\n", longest + "\r\r\nx\n", "a\n" + longest + "\n"})
      expectTheRuleAt(scans, ends, bytes, {0, 1, 2, 3, 4, bytes.size() - 3, bytes.size() - 2, bytes.size() - 1},
                      512);
  }
}

// A channel's block of 64 KiB of capture lines: the offsets where the scans'
// chunks meet and those near the block's end, a CR as its last byte among them.
TEST_P(BlockLinesTest, WholeLinesAreTheRulesInAFullChannelBlock) {
  std::mt19937 random(77);
  for (const LineEnds ends : kBothForms) {
    for (std::string_view lineEnd : {"\r\n"sv, "\n"sv}) {
      for (std::string_view last : {"\r"sv, "\r\n"sv, "x"sv, "\n"sv}) {
        std::string bytes;
        while (bytes.size() < services::kChannelBlockBytes)
          bytes += "You hit the rat for " + std::to_string(random() % 1000) + " damage!" + std::string(lineEnd);
        bytes.resize(services::kChannelBlockBytes - last.size());
        bytes += last;
        std::vector<size_t> offsets;
        for (size_t at = 0; at + 64 < bytes.size(); at += 64 * 37)
          offsets.insert(offsets.end(), {at, at + 1, at + 63});
        for (size_t at = bytes.size() - 300; at <= bytes.size(); ++at) offsets.push_back(at);
        expectTheRuleAt(scans, ends, bytes, offsets, 512);
      }
    }
  }
}


// The probes of the marked scans' tests: the three combat markers ("You "
// in common, so the fifth byte), markers of one byte (the probe is the
// first byte again), the farthest probe, whose second load reaches into
// the slack, and places on a CR or an LF.
std::vector<services::MarkerProbe> testProbes() {
  const char combatFirst[3] = {'Y', 'Y', 'Y'}, combatProbe[3] = {'h', 'C', 'm'};
  const char oneFirst[3] = {'a', 'b', 'Y'};
  const char farFirst[3] = {'a', 'a', 'b'}, farProbe[3] = {'Y', 'a', '\r'};
  // Places on line ends themselves, which no marker of a configuration
  // begins with, hold the scan to its word on the lines of such places.
  const char endFirst[3] = {'\r', '\n', 'Y'}, endProbe[3] = {'\n', 'Y', 'o'};
  return {services::markerProbe(combatFirst, combatProbe, 4), services::markerProbe(oneFirst, oneFirst, 0),
          services::markerProbe(farFirst, farProbe, services::kFarthestMarkerProbe),
          services::markerProbe(endFirst, endProbe, 1)};
}

// Whether a marker of `marks` could start at `at` of the block: its first
// byte stands there and its byte at the probe too (the slack included).
bool placeByTheRule(std::string_view block, size_t at, const services::MarkerProbe& marks) {
  for (int k = 0; k < 3; ++k)
    if (block[at] == marks.firstBytes[k] && block[at + marks.probe] == marks.probeBytes[k]) return true;
  return false;
}

// scanWholeLinesMarked from each offset against scanWholeLines and the
// places' rule: the same lines and the same first line not taken (or, where
// the places filled their room, fewer lines, each of them among the lines
// of scanWholeLines), the places rising, every place in a line taken listed
// with that line's index, and every other place listed with the index of
// the next line (the lines' ends before it: where each line's text ends, on
// the CR of its CR LF or, by the LF form, on an LF alone).
void expectMarkedAt(services::ScanSet scans, LineEnds ends, std::string_view bytes,
                    const std::vector<size_t>& offsets, size_t room) {
  const std::string block = blockOf(bytes);
  std::vector<std::string_view> lines(room), marked(room);
  std::vector<uint32_t> places(services::kMostMarkedPlaces), placeLines(services::kMostMarkedPlaces);
  for (const services::MarkerProbe& marks : testProbes()) {
    for (size_t offset : offsets) {
      size_t start = offset, markedStart = offset, placeCount = 99;
      const size_t count = services::scanWholeLines(scans, ends, block.data(), bytes.size(), start, lines);
      const size_t got = services::scanWholeLinesMarked(scans, ends, block.data(), bytes.size(), markedStart, marked,
                                                        marks, places.data(), placeLines.data(), placeCount);
      const std::string where = nameOf(ends) + " offset " + std::to_string(offset) + " room " +
                                std::to_string(room) + " probe " + std::to_string(marks.probe);
      ASSERT_LE(got, count) << where;
      ASSERT_LE(placeCount, services::kMostMarkedPlaces) << where;
      if (got < count) {
        ASSERT_GT(placeCount, services::kMostMarkedPlaces - 128) << where;
      }
      for (size_t i = 0; i < got; ++i) {
        ASSERT_EQ(lines[i].data(), marked[i].data()) << where << " line " << i;
        ASSERT_EQ(lines[i].size(), marked[i].size()) << where << " line " << i;
      }
      if (got == count) {
        ASSERT_EQ(start, markedStart) << where;
      } else if (got > 0) {
        ASSERT_EQ(static_cast<size_t>(lines[got].data() - block.data()), markedStart) << where;
      }
      if (got == 0) continue;
      // Where each listed place should be, by the lines' ends before it.
      auto endOf = [&](size_t i) { return static_cast<size_t>(marked[i].data() + marked[i].size() - block.data()); };
      const size_t lastEnd = endOf(got - 1);
      size_t listed = 0;
      for (size_t i = 0; i < placeCount; ++i) {
        const size_t at = offset + places[i];
        if (i > 0) {
          ASSERT_LT(places[i - 1], places[i]) << where;
        }
        ASSERT_TRUE(placeByTheRule(block, at, marks)) << where << " place " << at;
        size_t endsBefore = 0;
        while (endsBefore < got && endOf(endsBefore) < at) ++endsBefore;
        if (at <= lastEnd) {
          ASSERT_EQ(endsBefore, placeLines[i]) << where << " place " << at;
        } else {
          ASSERT_GE(placeLines[i], got) << where << " place " << at;
        }
        listed += at <= lastEnd;
      }
      // Every place inside a line taken (its text and the first byte of its
      // line end) is listed.
      size_t inLines = 0;
      for (size_t at = offset; at <= lastEnd; ++at) inLines += placeByTheRule(block, at, marks);
      ASSERT_EQ(inLines, listed) << where;
    }
  }
}

// The marked scan on blocks of capture-like lines with many marker bytes:
// markers across the 64-byte chunks and across the block's end, a CR or an
// LF as the block's last byte, several markers in a line, every kind of
// line end (by the LF form half of the usual CR LF ends in LF alone).
TEST_P(BlockLinesTest, MarkedLinesAreTheWholeLinesAndEveryPlaceOfRandomBlocks) {
  const std::string_view pieces[] = {"You hit", "You CRITICALLY hit", "You miss", "You ", "Y", "a", "b",
                                     "aaaaaaaaaaaaaaaY", "the rat ", "x"};
  for (const LineEnds ends : kBothForms) {
    std::mt19937 random(4242);
    for (int round = 0; round < 40; ++round) {
      std::string bytes;
      const size_t size = 1 + random() % (round % 3 == 0 ? 90 : 1200);
      while (bytes.size() < size) {
        for (size_t count = random() % 5; count > 0; --count) bytes += pieces[random() % std::size(pieces)];
        const uint32_t kind = random() % 100;
        const std::string_view usual = ends == LineEnds::Lf && kind < 37 ? "\n"sv : "\r\n"sv;
        bytes += kind < 75 ? usual : kind < 85 ? "\r"sv : kind < 90 ? "\n"sv : kind < 93 ? "\0"sv
               : kind < 95 ? "\x1a"sv : "\r\r\n"sv;
      }
      bytes.resize(size);
      if (round % 4 == 1) bytes.back() = '\r';
      if (round % 4 == 3 && ends == LineEnds::Lf) bytes.back() = '\n';
      for (size_t room : {size_t{1}, size_t{3}, size_t{512}})
        expectMarkedAt(scans, ends, bytes, everyOffset(size), room);
    }
  }
}

// The edges: a CR as the block's last byte, a marker cut by the block's end,
// places on a line's CR and LF, NULs and Ctrl-Zs among marked lines, several
// markers of a kind in a line, and blocks whose places fill their room
// before their lines end (the lines they cover are taken, the rest left).
TEST_P(BlockLinesTest, MarkedLinesOnEdgeBlocks) {
  std::vector<std::string> blocks = {
      "\r", "Y\r", "You hit\r", "You hit\r\nYou h", "You miss\r\nYou miss\r", "Y\rY\nYou", "aY\r\nhY\r\n",
      std::string(60, 'x') + "You hit the rat\r\n", std::string(61, 'x') + "You CRITICALLY hit\r\n\r",
      std::string(64, 'Y') + "\r\n" + std::string(64, 'a') + "\r\n",
      // NUL and Ctrl-Z among marked lines, in and at the end of a chunk, and
      // several markers of a kind in a line, across the chunks.
      "You hit\0You hit\r\nYou miss\r\n"s, "You miss\x1aYou miss\r\n", std::string(62, 'x') + "You hit\x1a\r\n",
      std::string(63, 'x') + "\0You hit\r\n"s, std::string(63, 'x') + "\r\nYou hit\r\n",
      "You hit You hit You hit You hit You hit You hit You hit You hit You hit You hit\r\nYou hit",
      // Lines ended by LF: places on the LF and on the CR before it, an LF
      // as the block's last byte, a CR inside a line.
      "You hit\n", "Y\nY\r\nY\rY\n", "You miss\nYou miss", std::string(63, 'x') + "\nYou hit\n",
      std::string(62, 'x') + "\r\nYou hit\r", "You hit\0You hit\nYou miss\n"s,
  };
  for (const LineEnds ends : kBothForms) {
    for (const std::string& bytes : blocks)
      for (size_t room : {size_t{1}, size_t{2}, size_t{512}})
        expectMarkedAt(scans, ends, bytes, everyOffset(bytes.size()), room);
    // Every byte a place: the room of the places ends the scan.
    for (std::string_view lineEnd : {"\r\n"sv, "\n"sv}) {
      std::string full;
      for (int i = 0; i < 300; ++i) full += std::string(20, 'a') + std::string(lineEnd);
      expectMarkedAt(scans, ends, full, {0, 1, 21, 22, 23, 64, 1000, full.size() - 3, full.size() - 1}, 512);
    }
    const std::string longLine = std::string(3000, 'a') + "\r\nYou hit\r\n";
    expectMarkedAt(scans, ends, longLine, {0, 5, 2990, 3001, 3002}, 512);
  }
}

}  // namespace

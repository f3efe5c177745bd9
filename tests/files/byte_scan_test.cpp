#include "files/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

// 64 bytes to scan and 16 more behind them, as a probe reads past the block.
constexpr size_t kBlockBytes = 80;

// Blocks for a fast form to agree on with its portable form: random bytes;
// random bytes mostly from the few that matter; every byte value at every
// position of a plain block; blocks all of one byte value.
std::vector<std::string> blocksOf(std::string_view matter) {
  std::vector<std::string> blocks;
  std::mt19937 random(4242);
  for (int i = 0; i < 400; ++i) {
    std::string block(kBlockBytes, ' ');
    for (char& byte : block) byte = static_cast<char>(random());
    blocks.push_back(block);
    for (char& byte : block) byte = random() % 4 == 0 ? static_cast<char>(random()) : matter[random() % matter.size()];
    blocks.push_back(block);
  }
  for (int value = 0; value < 256; ++value) {
    std::string same;
    same.assign(kBlockBytes, static_cast<char>(value));
    blocks.push_back(same);
    for (size_t at = 0; at < kBlockBytes; ++at) {
      std::string block(kBlockBytes, 'x');
      block[at] = static_cast<char>(value);
      blocks.push_back(block);
    }
  }
  return blocks;
}

TEST(ByteScanTest, LineEndBitsAgree) {
  for (const std::string& block : blocksOf("\r\n\0\x1a" "a"sv)) {
    const services::LineEndBits fast = services::lineEndBits(block.data());
    const services::LineEndBits plain = services::portable::lineEndBits(block.data());
    ASSERT_EQ(plain.cr, fast.cr) << testing::PrintToString(block);
    ASSERT_EQ(plain.lf, fast.lf) << testing::PrintToString(block);
    ASSERT_EQ(plain.stop, fast.stop) << testing::PrintToString(block);
  }
}

// A set of the passes' per-block scans against the portable forms: on the
// blocks of blocksOf, each after a CR and after another byte and as a
// take's first chunk; and at every offset of long blocks, so that the loads
// meet every alignment and a probe's load crosses every 64-byte boundary.
// The long blocks hold runs of line ends (a CR as the 64 bytes' last byte
// or the byte before them, CR LF split between two scans, bare LFs, NULs and
// Ctrl-Zs) and places of each kind, several in a chunk and the probe's byte
// past the chunk's end. The set bits' places are listed from masks of every
// count, past 16 and all 64 among them.
template <typename Scans>
void expectScansAgree() {
  auto expectLineStops = [](const char* data, bool first, const std::string& where) {
    const services::LineStops got = Scans::lineStops(data, first);
    const services::LineStops plain = services::portable::lineStops(data, first);
    ASSERT_EQ(plain.ends, got.ends) << where << " first " << first;
    ASSERT_EQ(plain.stops, got.stops) << where << " first " << first;
    const services::LineStops gotLf = Scans::lineStopsLf(data, first);
    const services::LineStops plainLf = services::portable::lineStopsLf(data, first);
    ASSERT_EQ(plainLf.ends, gotLf.ends) << where << " first " << first << " by LF";
    ASSERT_EQ(plainLf.stops, gotLf.stops) << where << " first " << first << " by LF";
  };
  for (const std::string& block : blocksOf("\r\n\0\x1a" "a"sv)) {
    for (const char before : {'\r', '\n', 'a'}) {
      const std::string after = before + block;
      ASSERT_NO_FATAL_FAILURE(expectLineStops(after.data() + 1, false, testing::PrintToString(after)));
    }
    ASSERT_NO_FATAL_FAILURE(expectLineStops(block.data(), true, testing::PrintToString(block)));
  }
  const char first[3] = {'Y', 'a', '\xff'}, probed[3] = {'h', 'a', 'x'};
  const size_t probes[] = {0, 1, 4, 15};
  for (size_t probe : probes) {
    const services::MarkerProbe marks = services::markerProbe(first, probed, probe);
    for (const std::string& block : blocksOf("Yhax\xff"sv))
      ASSERT_EQ(services::portable::markerPlaces(block.data(), marks), Scans::places(block.data(), marks))
          << testing::PrintToString(block) << " probe " << probe;
  }
  std::mt19937 random(2718);
  const std::string_view pieces[] = {"\r\n", "\r", "\n", "\0"sv, "\x1a", "You hit", "You miss", "Yh", "aa",
                                     "x", "\xff", "Yxxxxxxxxxxxxxxh"sv};
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    while (bytes.size() < 600) bytes += pieces[random() % std::size(pieces)];
    bytes += std::string(kBlockBytes, round % 2 ? '\r' : 'Y');
    for (size_t at = 0; at + kBlockBytes <= bytes.size(); ++at) {
      const std::string where = "at " + std::to_string(at) + " of round " + std::to_string(round);
      ASSERT_NO_FATAL_FAILURE(expectLineStops(bytes.data() + at, true, where));
      if (at > 0) {
        ASSERT_NO_FATAL_FAILURE(expectLineStops(bytes.data() + at, false, where));
      }
      for (size_t probe : probes) {
        const services::MarkerProbe marks = services::markerProbe(first, probed, probe);
        ASSERT_EQ(services::portable::markerPlaces(bytes.data() + at, marks), Scans::places(bytes.data() + at, marks))
            << where << " probe " << probe;
      }
    }
  }
  std::mt19937_64 bits(31);
  for (int i = 0; i < 3000; ++i) {
    // Sparse, dense and full masks, and masks of one bit at each place.
    const uint64_t word = i < 64 ? uint64_t{1} << i : i == 64 ? ~uint64_t{0} : i == 65 ? 0
                          : i % 3 == 0 ? bits() & bits() & bits() : i % 3 == 1 ? bits() : bits() | bits();
    ASSERT_EQ(services::NarrowScans::bitCount(word), Scans::bitCount(word));
    uint32_t got[64], plain[64];
    const size_t chunk = 64 * static_cast<size_t>(i);
    const size_t count = services::portable::appendBitPlaces(word, chunk, plain);
    ASSERT_EQ(count, Scans::appendBitPlaces(word, chunk, got)) << std::hex << word;
    for (size_t k = 0; k < count; ++k) ASSERT_EQ(plain[k], got[k]) << std::hex << word << " place " << k;
  }
  EXPECT_EQ(64u, Scans::bitCount(~uint64_t{0}));
  EXPECT_EQ(0u, Scans::bitCount(0));
}

// The sets for processors with AVX2 and with AVX-512BW and VBMI2, where this
// processor has what they are built for; and the narrow set, which every
// processor runs.
TEST(ByteScanTest, WideScansAgree) {
  if (!services::scanSetAvailable(services::ScanSet::Wide))
    GTEST_SKIP() << "this processor has no AVX2: the wide scans are not used";
  expectScansAgree<services::WideScans>();
}

TEST(ByteScanTest, WidestScansAgree) {
  if (!services::scanSetAvailable(services::ScanSet::Widest))
    GTEST_SKIP() << "this processor has no AVX-512BW and VBMI2: the widest scans are not used";
  expectScansAgree<services::WidestScans>();
}

TEST(ByteScanTest, NarrowScansAgree) { expectScansAgree<services::NarrowScans>(); }

// The portable statement of the take's stops, on cases that say what it
// means: an LF stops unless a CR is right before it (the byte before the 64
// counts, except in a take's first chunk), and NUL and Ctrl-Z always stop.
TEST(ByteScanTest, LineStopsSayWhatStopsATake) {
  std::string bytes = "\r" + std::string(kBlockBytes, 'a');
  char* data = bytes.data() + 1;
  data[0] = '\n';
  data[5] = '\r';
  data[6] = '\n';
  data[7] = '\n';
  data[20] = '\0';
  data[63] = '\x1a';
  const services::LineStops after = services::portable::lineStops(data, false);
  EXPECT_EQ(uint64_t{1} << 5, after.ends);
  EXPECT_EQ(uint64_t{1} << 7 | uint64_t{1} << 20 | uint64_t{1} << 63, after.stops);
  const services::LineStops firstChunk = services::portable::lineStops(data, true);
  EXPECT_EQ(after.stops | 1, firstChunk.stops);
  // Lines ended by LF: a line's text ends at the CR of a CR LF or at an LF
  // alone; the LF at the first byte follows the CR before the 64 (whose
  // chunk counted it), except in a take's first chunk; an LF as the byte
  // after the 64 makes a CR LF of their last byte; NUL and Ctrl-Z alone stop.
  const services::LineStops byLf = services::portable::lineStopsLf(data, false);
  EXPECT_EQ(uint64_t{1} << 5 | uint64_t{1} << 7, byLf.ends);
  EXPECT_EQ(uint64_t{1} << 20 | uint64_t{1} << 63, byLf.stops);
  EXPECT_EQ(byLf.ends | 1, services::portable::lineStopsLf(data, true).ends);
  data[63] = '\r';
  data[64] = '\n';
  EXPECT_EQ(byLf.ends | uint64_t{1} << 63, services::portable::lineStopsLf(data, false).ends);
}

// The passes use the widest set that the processor has; a wider set than
// the one chosen is one that it lacks.
TEST(ByteScanTest, TheWidestAvailableSetIsChosen) {
  const services::ScanSet best = services::bestScanSet();
  EXPECT_TRUE(services::scanSetAvailable(best));
  EXPECT_TRUE(services::scanSetAvailable(services::ScanSet::Narrow));
  for (const services::ScanSet wider : {services::ScanSet::Wide, services::ScanSet::Widest})
    if (static_cast<int>(wider) > static_cast<int>(best)) {
      EXPECT_FALSE(services::scanSetAvailable(wider)) << static_cast<int>(wider);
    }
  // The widest set needs everything that the wide one does.
  if (services::scanSetAvailable(services::ScanSet::Widest)) {
    EXPECT_TRUE(services::scanSetAvailable(services::ScanSet::Wide));
  }
}

TEST(ByteScanTest, TripleBitsAgree) {
  const char triples[][3] = {{'Y', 'Y', 'Y'}, {'Y', 'a', '\xff'}, {'\0', 'b', 'Y'}, {'\x80', '\x7f', ' '}};
  for (const auto& bytes : triples) {
    const services::ByteTriple triple = services::byteTriple(bytes);
    for (const std::string& block : blocksOf("Yab\xff\0\x80\x7f "sv)) {
      for (size_t at = 0; at + 16 <= block.size(); at += 16)
        ASSERT_EQ(services::portable::tripleBits16(block.data() + at, triple),
                  services::tripleBits16(block.data() + at, triple))
            << testing::PrintToString(block) << " at " << at;
    }
  }
}

TEST(ByteScanTest, MarkerPlacesAgree) {
  struct Case {
    char first[3], probed[3];
    size_t probe;
  };
  const Case cases[] = {
      {{'Y', 'Y', 'Y'}, {'h', 'C', 'm'}, 4},     // "You hit", "You CRIT", "You miss"
      {{'a', 'b', 'a'}, {'a', 'b', 'a'}, 0},     // markers of one byte
      {{'a', '\xff', '\0'}, {'b', 'a', 'x'}, 15},  // the farthest probe
      {{'x', 'y', 'z'}, {'x', 'x', 'x'}, 1},
  };
  for (const Case& c : cases) {
    const services::MarkerProbe marks = services::markerProbe(c.first, c.probed, c.probe);
    for (const std::string& block : blocksOf("YhCmab\xff\0xyz"sv))
      ASSERT_EQ(services::portable::markerPlaces(block.data(), marks), services::markerPlaces(block.data(), marks))
          << testing::PrintToString(block) << " probe " << c.probe;
  }
}

TEST(ByteScanTest, EndsAtOrBeforeAgree) {
  std::mt19937 random(99);
  for (int i = 0; i < 20000; ++i) {
    int32_t ends[8];
    int32_t end = static_cast<int32_t>(random() % 100);
    for (int32_t& e : ends) e = end += static_cast<int32_t>(random() % 5);
    if (i % 3 == 0) ends[7 - i % 8] = INT32_MAX;  // the ends that no place reaches
    for (int j = 7 - i % 8 + 1; i % 3 == 0 && j < 8; ++j) ends[j] = INT32_MAX;
    const auto at = static_cast<int32_t>(random() % 140);
    ASSERT_EQ(services::portable::endsAtOrBefore8(ends, at), services::endsAtOrBefore8(ends, at)) << "at " << at;
  }
  const int32_t edge[8] = {0, 0, 1, 5, INT32_MAX - 2, INT32_MAX - 1, INT32_MAX, INT32_MAX};
  for (int32_t at : {0, 1, 4, 5, INT32_MAX - 2, INT32_MAX - 1})
    EXPECT_EQ(services::portable::endsAtOrBefore8(edge, at), services::endsAtOrBefore8(edge, at)) << "at " << at;
}

// Texts of every length up to 70 with one byte of interest at each place.
TEST(ByteScanTest, TextTestsAgree) {
  const std::string bytes = blocksOf("\x1b\x1f \x20\0\xff"sv).front() + std::string(70, 'q');
  for (size_t length = 0; length <= 70; ++length) {
    for (int value = 0; value < 256; ++value) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        if (at < length) text[at] = static_cast<char>(value);
        ASSERT_EQ(services::portable::anyByteBelow32(text), services::anyByteBelow32(text))
            << testing::PrintToString(text);
        ASSERT_EQ(services::portable::holdsByte(text, '\x1b'), services::holdsByte(text, '\x1b'))
            << testing::PrintToString(text);
        ASSERT_EQ(services::portable::holdsByte(text, static_cast<char>(value)),
                  services::holdsByte(text, static_cast<char>(value)));
      }
    }
  }
  for (size_t from = 0; from + 40 <= bytes.size(); ++from) {
    const std::string_view text(bytes.data() + from, 40);
    ASSERT_EQ(services::portable::anyByteBelow32(text), services::anyByteBelow32(text));
  }
}

TEST(ByteScanTest, LowWordMovesAgree) {
  struct alignas(16) Block {
    char bytes[16];
  };
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    Block fast, plain;
    for (char& byte : fast.bytes) byte = static_cast<char>(random());
    std::memcpy(plain.bytes, fast.bytes, 16);
    ASSERT_EQ(services::portable::lowWord16(plain.bytes), services::lowWord16(fast.bytes));
    const uint64_t add = i % 2 ? random() : uint64_t{1} << (8 * (i % 8));
    services::addToLowWord16(fast.bytes, add);
    services::portable::addToLowWord16(plain.bytes, add);
    ASSERT_EQ(0, std::memcmp(plain.bytes, fast.bytes, 16));
    const uint64_t low = random();
    services::setLowWord16(fast.bytes, low);
    services::portable::setLowWord16(plain.bytes, low);
    ASSERT_EQ(0, std::memcmp(plain.bytes, fast.bytes, 16));
  }
}

TEST(ByteScanTest, SpreadIntoCellsAgrees) {
  std::string bytes(300, ' ');
  std::mt19937 random(11);
  for (char& byte : bytes) byte = static_cast<char>(random());
  for (size_t size = 0; size <= 300; ++size) {
    for (uint8_t attribute : {uint8_t{0x07}, uint8_t{0xff}}) {
      // Cells around the ones written show that nothing else is written.
      std::vector<unsigned char> fast(4 * 302, 0xaa), plain(4 * 302, 0xaa);
      services::spreadIntoCells(fast.data() + 4, bytes.data(), size, attribute);
      services::portable::spreadIntoCells(plain.data() + 4, bytes.data(), size, attribute);
      ASSERT_EQ(plain, fast) << "size " << size;
    }
  }
}

// A portable build has no vector forms, so nothing may choose the wider sets.
TEST(ByteScanTest, PortableBuildsHaveNoWideScans) {
#if QUENFOR_VECTOR_SCANS
  GTEST_SKIP() << "the vector forms are built";
#else
  EXPECT_FALSE(services::scanSetAvailable(services::ScanSet::Wide));
  EXPECT_FALSE(services::scanSetAvailable(services::ScanSet::Widest));
  EXPECT_EQ(services::ScanSet::Narrow, services::bestScanSet());
#endif
}

}  // namespace

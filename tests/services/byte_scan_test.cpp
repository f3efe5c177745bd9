/*
 * Runs the byte scans on generated input and demands the same answer as their counterparts in
 * services::portable, so the portable form is the definition and a change in behaviour has to be
 * made in both. The block scans draw their input from one generator, which is told the bytes that
 * matter to the scan under test; the text, word and cell tests build their own. Random input comes
 * from fixed seeds, so a failure comes back on the next run. The wide forms run only where the
 * processor has AVX2.
 */
#include "services/byte_scan.h"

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
  // Two blocks a turn, 800 in all. The first is purely random and rarely holds the bytes a scan
  // looks for; the second overwrites it with about three bytes in four from `matter`, so hits are
  // dense and often adjacent.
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
    // One odd byte at each of the 80 places, also in the 16 behind the scanned 64, where a scan
    // that counts too far would show.
    for (size_t at = 0; at < kBlockBytes; ++at) {
      std::string block(kBlockBytes, 'x');
      block[at] = static_cast<char>(value);
      blocks.push_back(block);
    }
  }
  return blocks;
}

TEST(ByteScanTest, LineEndBitsAgree) {
  // The literal is split so that the 'a' is not read as a further hex digit of \x1a, and the sv
  // suffix keeps the length, which a plain string would end at the \0.
  for (const std::string& block : blocksOf("\r\n\0\x1a" "a"sv)) {
    const services::LineEndBits fast = services::lineEndBits(block.data());
    const services::LineEndBits plain = services::portable::lineEndBits(block.data());
    ASSERT_EQ(plain.cr, fast.cr) << testing::PrintToString(block);
    ASSERT_EQ(plain.lf, fast.lf) << testing::PrintToString(block);
    ASSERT_EQ(plain.stop, fast.stop) << testing::PrintToString(block);
  }
}

// The per-block scans of the passes in the form for processors with AVX2,
// against the portable forms, where this processor has AVX2.
TEST(ByteScanTest, WideScansAgree) {
  // The skip leaves the test here, before an AVX2 instruction could run on a processor without it.
  if (!services::wideScansAvailable()) GTEST_SKIP() << "this processor has no AVX2: the wide scans are not used";
  for (const std::string& block : blocksOf("\r\n\0\x1a" "a"sv)) {
    const services::LineEndBits wide = services::WideScans::lineEnds(block.data());
    const services::LineEndBits plain = services::portable::lineEndBits(block.data());
    ASSERT_EQ(plain.cr, wide.cr) << testing::PrintToString(block);
    ASSERT_EQ(plain.lf, wide.lf) << testing::PrintToString(block);
    ASSERT_EQ(plain.stop, wide.stop) << testing::PrintToString(block);
    ASSERT_EQ(services::NarrowScans::bitCount(plain.cr | plain.lf << 1), services::WideScans::bitCount(plain.cr | plain.lf << 1));
  }
  const char first[3] = {'Y', 'a', '\xff'}, probed[3] = {'h', 'a', 'x'};
  // With probe 15 the last scanned place, 63, looks at byte 78, still inside the 80-byte block.
  for (size_t probe : {size_t{0}, size_t{4}, size_t{15}}) {
    const services::MarkerProbe marks = services::markerProbe(first, probed, probe);
    for (const std::string& block : blocksOf("Yhax\xff"sv))
      ASSERT_EQ(services::portable::markerPlaces(block.data(), marks), services::WideScans::places(block.data(), marks))
          << testing::PrintToString(block) << " probe " << probe;
  }
}

TEST(ByteScanTest, TripleBitsAgree) {
  // One byte three times, then values on both sides of the sign bit (0x7f, 0x80, 0xff) and NUL,
  // where signed and unsigned compares differ.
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
  // The rows vary which bytes tell the markers apart: only the probed ones in the first, only the
  // first ones in the last.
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
    // Steps of 0 to 4 keep the ends in ascending order with repeats. They stay at or below 131
    // while `at` goes up to 139, so a place past all of them occurs too.
    for (int32_t& e : ends) e = end += static_cast<int32_t>(random() % 5);
    if (i % 3 == 0) ends[7 - i % 8] = INT32_MAX;  // the ends that no place reaches
    // Fills the rest after the first INT32_MAX so the order holds: i = 3 sets ends[4] to ends[7],
    // i = 15 sets all eight.
    for (int j = 7 - i % 8 + 1; i % 3 == 0 && j < 8; ++j) ends[j] = INT32_MAX;
    const auto at = static_cast<int32_t>(random() % 140);
    ASSERT_EQ(services::portable::endsAtOrBefore8(ends, at), services::endsAtOrBefore8(ends, at)) << "at " << at;
  }
  // Places right below INT32_MAX, where a compare written as at + 1 or end - 1 must not wrap.
  // INT32_MAX itself is not tried as a place.
  const int32_t edge[8] = {0, 0, 1, 5, INT32_MAX - 2, INT32_MAX - 1, INT32_MAX, INT32_MAX};
  for (int32_t at : {0, 1, 4, 5, INT32_MAX - 2, INT32_MAX - 1})
    EXPECT_EQ(services::portable::endsAtOrBefore8(edge, at), services::endsAtOrBefore8(edge, at)) << "at " << at;
}

// Texts of every length up to 70 with one byte of interest at each place.
TEST(ByteScanTest, TextTestsAgree) {
  // The front block is the purely random one; the 70 plain bytes after it give the windows at the
  // end of this test nothing below 32 to find.
  const std::string bytes = blocksOf("\x1b\x1f \x20\0\xff"sv).front() + std::string(70, 'q');
  for (size_t length = 0; length <= 70; ++length) {
    for (int value = 0; value < 256; ++value) {
      // at == length changes nothing, so the text without the byte is tried as well, and for
      // length 0 the empty text.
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
  // The 40-byte window slides by one byte, so the text starts at every alignment.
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
    // Odd turns add a full random word; even turns add a single one at byte 0, 2, 4 or 6 (i = 2
    // adds 65536), to follow carries from there upwards.
    const uint64_t add = i % 2 ? random() : uint64_t{1} << (8 * (i % 8));
    services::addToLowWord16(fast.bytes, add);
    services::portable::addToLowWord16(plain.bytes, add);
    // All 16 bytes are compared, so a carry or write into the upper half by one form alone fails.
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
      // A cell takes 4 bytes. Starting at the second of 302 leaves one untouched cell in front
      // and, at size 300, exactly one behind.
      services::spreadIntoCells(fast.data() + 4, bytes.data(), size, attribute);
      services::portable::spreadIntoCells(plain.data() + 4, bytes.data(), size, attribute);
      ASSERT_EQ(plain, fast) << "size " << size;
    }
  }
}

// A portable build has no vector forms, so nothing may choose the wide ones.
TEST(ByteScanTest, PortableBuildsHaveNoWideScans) {
#if QUENFOR_VECTOR_SCANS
  GTEST_SKIP() << "the vector forms are built";
#else
  EXPECT_FALSE(services::wideScansAvailable());
#endif
}

}  // namespace

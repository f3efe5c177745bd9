#include "files/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The checksum is the same however the bytes are fed (in pieces of whole
// words), and differs for different bytes, lengths and orders.
TEST(ChecksumTest, ChecksumOfPiecesEqualsChecksumOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + 3);
  services::Checksum pieces;
  pieces.add(bytes.data(), 256);
  pieces.add(bytes.data() + 256, 512);
  pieces.add(bytes.data() + 768, bytes.size() - 768);
  EXPECT_EQ(services::checksumOf(bytes), pieces.value());
  EXPECT_NE(services::checksumOf(bytes), services::checksumOf(bytes.substr(1)));
  EXPECT_NE(services::checksumOf(std::string(8, '\0')), services::checksumOf(std::string(16, '\0')));
  std::string swapped = bytes;
  std::swap(swapped[0], swapped[40]);
  EXPECT_NE(services::checksumOf(bytes), services::checksumOf(swapped));
}

}  // namespace

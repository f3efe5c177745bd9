#include "rotation/rotation_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

services::RotationRecord sampleRecord() {
  services::RotationRecord record;
  record.capturePath = "logs/telix.cap";
  record.capture = {0x1234567890abcdefULL, 987654321};
  record.mode = services::RewriteMode::Insert;
  record.unreadFrom = 90112 + 77;
  record.workLength = 95000;
  record.blockSize = 4096;
  record.frontEnd = 8192;
  record.blockAt = 86016;
  record.inserted = 8192;
  for (size_t i = 0; i < record.token.size(); ++i) record.token[i] = static_cast<unsigned char>(0xA0 + i);
  record.workChecksum = 0xfeedfacecafebeefULL;
  record.historyLine = "{\"time\": \"2027-01-03T09:08:05Z\", \"capture\": \"logs/telix.cap\"}";
  return record;
}

TEST(RotationRecordTest, RoundTripsEveryField) {
  const services::RotationRecord record = sampleRecord();
  const std::string bytes = services::encodeRecord(record);
  size_t length = 0;
  const std::optional<services::RotationRecord> back = services::decodeRecord(bytes + "journal", length);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytes.size(), length);
  EXPECT_EQ(record.capturePath, back->capturePath);
  EXPECT_EQ(record.capture, back->capture);
  EXPECT_EQ(record.mode, back->mode);
  for (auto field : {&services::RotationRecord::unreadFrom, &services::RotationRecord::workLength,
                     &services::RotationRecord::blockSize, &services::RotationRecord::frontEnd,
                     &services::RotationRecord::blockAt, &services::RotationRecord::inserted})
    EXPECT_EQ(record.*field, (*back).*field);
  EXPECT_EQ(record.token, back->token);
  EXPECT_EQ(record.workChecksum, back->workChecksum);
  EXPECT_EQ(record.historyLine, back->historyLine);
}

// A record that an earlier version wrote (version 1, no history line; or
// 2, without what proves the capture) cannot be proven: it is no record of
// this version, and not a torn one either, so it is left where it is.
TEST(RotationRecordTest, RecordOfAnEarlierVersionIsNeitherReadNorTorn) {
  services::RotationRecord record = sampleRecord();
  for (char version : {1, 2}) {
    std::string bytes = services::encodeRecord(record);
    bytes[8] = version;
    bytes.resize(bytes.size() - 8);
    const uint64_t sum = services::checksumOf(bytes);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(sum >> (8 * i)));
    size_t length = 0;
    EXPECT_FALSE(services::decodeRecord(bytes, length)) << int{version};
    EXPECT_FALSE(services::recordIsTorn(bytes)) << int{version};
  }
}

// A record torn while it was written: a beginning of its header, or the
// header and anything that fails the checksum; anything else is not one.
TEST(RotationRecordTest, TornRecordsAreToldFromOtherFiles) {
  const std::string bytes = services::encodeRecord(sampleRecord());
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_TRUE(services::recordIsTorn(bytes.substr(0, size))) << "cut at " << size;
  std::string zeros = bytes.substr(0, 8) + std::string(bytes.size() - 8, '\0');
  EXPECT_TRUE(services::recordIsTorn(zeros));
  std::string changed = bytes;
  changed[40] = static_cast<char>(changed[40] ^ 1);
  EXPECT_TRUE(services::recordIsTorn(changed));
  EXPECT_FALSE(services::recordIsTorn(bytes));
  for (const char* other : {"my notes\n", "QUENROX\n and more", "quenrot\n"})
    EXPECT_FALSE(services::recordIsTorn(other)) << other;
}

// A record cut short anywhere (torn while it was written) or with any byte
// changed is no record: it was never acted on.
TEST(RotationRecordTest, TornOrChangedRecordIsRefused) {
  const std::string bytes = services::encodeRecord(sampleRecord());
  size_t length = 0;
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(services::decodeRecord(bytes.substr(0, size), length)) << "cut at " << size;
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_FALSE(services::decodeRecord(changed, length)) << "byte " << at;
  }
}

// Journal segments: whole ones are read back with their kind; one torn at
// its end, or changed, is not whole.
TEST(RotationRecordTest, SegmentsWholeOrTorn) {
  for (bool cutMark : {false, true}) {
    const std::string data = cutMark ? std::string("\x10\x20\0\0\0\0\0\0", 8) : std::string("tail bytes\r\n");
    const std::string segment = services::segmentHeader(data, cutMark) + data;
    const std::optional<services::Segment> whole = services::wholeSegment(segment + "next");
    ASSERT_TRUE(whole);
    EXPECT_EQ(cutMark, whole->cutMark);
    EXPECT_EQ(data.size(), whole->length);
    for (size_t size = 0; size < segment.size(); ++size)
      EXPECT_FALSE(services::wholeSegment(segment.substr(0, size))) << size;
    std::string changed = segment;
    changed.back() = static_cast<char>(changed.back() ^ 1);
    EXPECT_FALSE(services::wholeSegment(changed));
  }
}

}  // namespace

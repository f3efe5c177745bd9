#include "rotation/rotation_record.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>

namespace services {
namespace {

constexpr std::string_view kMagic = "QUENROT\n";
// Version 2 added the history line, version 3 what proves the capture (its
// size, capture.old); a record of an earlier version is refused, not
// removed: it cannot be proven.
constexpr uint32_t kVersion = 3;
constexpr size_t kLongestHistoryLine = 64 * 1024;
void putWord(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads the little-endian words that putWord wrote.
struct Reader {
  std::string_view bytes;
  size_t at = 0;
  bool ok = true;
  uint64_t word() {
    if (at + 8 > bytes.size()) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    at += 8;
    return value;
  }
  std::string_view take(size_t count) {
    if (at + count > bytes.size()) {
      ok = false;
      return {};
    }
    std::string_view taken = bytes.substr(at, count);
    at += count;
    return taken;
  }
};

}  // namespace

std::string encodeRecord(const RotationRecord& record) {
  std::string out(kMagic);
  putWord(out, kVersion);
  putWord(out, static_cast<uint32_t>(record.mode));
  putWord(out, record.capture.device);
  putWord(out, record.capture.inode);
  for (int64_t value : {record.unreadFrom, record.workLength, record.blockSize, record.frontEnd, record.blockAt,
                        record.inserted})
    putWord(out, static_cast<uint64_t>(value));
  out.append(reinterpret_cast<const char*>(record.token.data()), record.token.size());
  putWord(out, record.workChecksum);
  putWord(out, static_cast<uint64_t>(record.captureSize));
  putWord(out, record.old.device);
  putWord(out, record.old.inode);
  putWord(out, static_cast<uint64_t>(record.oldSize));
  putWord(out, static_cast<unsigned char>(record.lineEnd));
  putWord(out, record.capturePath.size());
  out += record.capturePath;
  putWord(out, record.historyLine.size());
  out += record.historyLine;
  putWord(out, checksumOf(out));
  return out;
}

bool lastingIdentityOf(int fd, const struct stat& info, FileIdentity& identity) {
  struct statfs fs;
  if (!fileSystemStatus(fd, fs)) return false;
  uint64_t fsid = 0;
  static_assert(sizeof fs.f_fsid == sizeof fsid);
  std::memcpy(&fsid, &fs.f_fsid, sizeof fsid);
  identity = {fsid, static_cast<uint64_t>(info.st_ino)};
  return true;
}

namespace {

// How bytes read as a record: whole, cut short or failing their checksum
// (torn), or whole and of another version or with values no record holds.
enum class Reading { Whole, Torn, Other };

Reading readRecord(std::string_view bytes, RotationRecord& record, size_t& headerLength) {
  if (bytes.size() < kMagic.size()) return kMagic.starts_with(bytes) ? Reading::Torn : Reading::Other;
  Reader in{bytes};
  if (in.take(kMagic.size()) != kMagic) return Reading::Other;
  const uint64_t version = in.word();
  // Zeros stand where a torn write left its bytes unwritten.
  if (in.ok && version != kVersion && version != 0) return Reading::Other;
  const uint64_t mode = in.word();
  record.capture.device = in.word();
  record.capture.inode = in.word();
  for (int64_t* value : {&record.unreadFrom, &record.workLength, &record.blockSize, &record.frontEnd,
                         &record.blockAt, &record.inserted})
    *value = static_cast<int64_t>(in.word());
  const std::string_view token = in.take(record.token.size());
  if (in.ok) std::memcpy(record.token.data(), token.data(), token.size());
  record.workChecksum = in.word();
  record.captureSize = static_cast<int64_t>(in.word());
  record.old.device = in.word();
  record.old.inode = in.word();
  record.oldSize = static_cast<int64_t>(in.word());
  const uint64_t lineEnd = in.word();
  const uint64_t pathLength = in.word();
  if (!in.ok || pathLength > bytes.size()) return Reading::Torn;
  record.capturePath = std::string(in.take(static_cast<size_t>(pathLength)));
  const uint64_t historyLength = in.word();
  if (!in.ok || historyLength > bytes.size()) return Reading::Torn;
  record.historyLine = std::string(in.take(static_cast<size_t>(historyLength)));
  const size_t covered = in.at;
  const uint64_t sum = in.word();
  if (!in.ok || sum != checksumOf(bytes.substr(0, covered)) || version != kVersion) return Reading::Torn;
  if (mode < 1 || mode > 4 || (lineEnd != '\r' && lineEnd != '\n') || pathLength > 4096 ||
      historyLength > kLongestHistoryLine)
    return Reading::Other;
  record.mode = static_cast<RewriteMode>(mode);
  record.lineEnd = static_cast<char>(lineEnd);
  headerLength = in.at;
  return Reading::Whole;
}

}  // namespace

std::optional<RotationRecord> decodeRecord(std::string_view bytes, size_t& headerLength) {
  RotationRecord record;
  if (readRecord(bytes, record, headerLength) != Reading::Whole) return std::nullopt;
  return record;
}

bool recordIsTorn(std::string_view bytes) {
  RotationRecord record;
  size_t length = 0;
  return readRecord(bytes, record, length) == Reading::Torn;
}

namespace {
constexpr uint64_t kCutFlag = uint64_t{1} << 63;
}

std::string segmentHeader(std::string_view bytes, bool cutMark) {
  std::string out;
  putWord(out, bytes.size() | (cutMark ? kCutFlag : 0));
  putWord(out, checksumOf(bytes) ^ (cutMark ? kCutFlag : 0));
  return out;
}

std::optional<Segment> wholeSegment(std::string_view bytes) {
  Reader in{bytes};
  const uint64_t word = in.word();
  const uint64_t sum = in.word();
  const bool cutMark = (word & kCutFlag) != 0;
  const uint64_t length = word & ~kCutFlag;
  if (!in.ok || length > bytes.size() - in.at) return std::nullopt;
  if ((checksumOf(bytes.substr(in.at, static_cast<size_t>(length))) ^ (cutMark ? kCutFlag : 0)) != sum)
    return std::nullopt;
  return Segment{cutMark, static_cast<size_t>(length)};
}

}  // namespace services

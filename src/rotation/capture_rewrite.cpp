#include "rotation/capture_rewrite.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/host_calls.h"
#include "rotation/capture_lock.h"
#include "rotation/capture_mark.h"
#include "rotation/history_file.h"
#include "rotation/rewrite_steps.h"
#include "rotation/rotation_record.h"

namespace services {
namespace {

// Whether the file's file system removes and inserts whole blocks of a file
// in one step: ext4 (for files kept in extents) and XFS.
bool rangesCanMove(int fd) {
  struct statfs fs;
  if (!fileSystemStatus(fd, fs)) return false;
  if (fs.f_type == XFS_SUPER_MAGIC) return true;
  if (fs.f_type != EXT4_SUPER_MAGIC) return false;
  int flags = 0;
  return fileFlags(fd, flags) && (flags & FS_EXTENT_FL) != 0;
}

// Takes before anything is written what the rewrite will need: the blocks
// of the front, and room for what it grows by. False (errno) when there is
// none: nothing has been changed.
bool reserveRoom(Rewrite& r, int64_t size) {
  const RotationRecord& p = r.record;
  auto tolerated = [] { return errno == EOPNOTSUPP || errno == ENOSYS; };
  const int64_t front = std::min(p.unreadFrom, size);
  if (front > 0 && !allocateRange(r.capture, 0, 0, front) && !tolerated()) return false;
  const int64_t growth = p.mode == RewriteMode::Insert ? p.inserted : p.workLength - p.unreadFrom;
  if (growth <= 0) return true;
  if (p.mode != RewriteMode::Insert)
    return allocateRange(r.capture, FALLOC_FL_KEEP_SIZE, size, growth) || tolerated();
  // The inserted range is allocated once it exists; until then, room for it
  // is looked for.
  struct statvfs fs;
  if (fileSystemRoom(r.capture, fs) && static_cast<int64_t>(fs.f_bavail * fs.f_frsize) < growth + p.blockSize) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

// Writes the record anew and makes it durable, with its directory entry.
bool writeRecord(Rewrite& r) {
  if (!removeFile(kRecordName.data()) && errno != ENOENT) return false;
  r.journal = openFile(kRecordName.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r.journal < 0) return false;
  const std::string bytes = encodeRecord(r.record);
  r.journalEnd = static_cast<int64_t>(bytes.size());
  return writeAllAt(r.journal, bytes.data(), bytes.size(), 0) && syncFile(r.journal) &&
         syncDirectoryOf(std::string(kRecordName));
}

}  // namespace

std::string partNameFor(const std::string& target) { return target + std::string(kPartSuffix); }

std::optional<uint64_t> sampleOfRead(int fd, int64_t length) {
  std::string bytes;
  int64_t last = -1;
  for (const int64_t at : {int64_t{0}, roundDown(length / 2, kSampleBytes), std::max<int64_t>(0, length - kSampleBytes)}) {
    if (at <= last) continue;  // a short read part samples its blocks once
    last = at;
    const size_t count = static_cast<size_t>(std::min<int64_t>(kSampleBytes, length - at));
    const size_t start = bytes.size();
    bytes.resize(start + count);
    if (!readWhole(fd, bytes.data() + start, count, at)) return std::nullopt;
  }
  return checksumOf(bytes) ^ static_cast<uint64_t>(length);
}

RewriteOutcome rewriteCapture(int work, int capture, const std::string& capturePath, int64_t unreadFrom,
                              const WrittenContent* written, std::string_view historyLine,
                              std::optional<uint64_t> readSample, char lineEnd) {
  RewriteOutcome outcome;
  auto failed = [&outcome](bool begun) {
    outcome.error = errno;
    outcome.begun = begun;
    return outcome;
  };
  struct stat captureInfo, workInfo;
  if (!fileStatus(capture, captureInfo) || !fileStatus(work, workInfo)) return failed(false);
  // The capture must still begin with what the pass read: a capture cut
  // short, or written anew from its start, is left as it is.
  if (captureInfo.st_size < unreadFrom || unreadFrom < 0 || (readSample && sampleOfRead(capture, unreadFrom) != readSample)) {
    outcome.changed = true;
    return outcome;
  }
  Rewrite r;
  r.work = work;
  r.capture = capture;
  const int64_t block = captureInfo.st_blksize >= 512 ? captureInfo.st_blksize : 4096;
  r.record = planRewrite(unreadFrom, workInfo.st_size, block, captureInfo.st_size, rangesCanMove(capture));
  r.record.capturePath = capturePath;
  r.record.captureSize = captureInfo.st_size;
  r.record.lineEnd = lineEnd;
  if (!lastingIdentityOf(capture, captureInfo, r.record.capture)) return failed(false);
  // capture.old, just made by the rotation: what a next run checks the
  // capture against before it finishes the rewrite.
  {
    OwnedFd old{openFile(kOldName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
    struct stat oldInfo;
    if (old.fd >= 0 && fileStatus(old.fd, oldInfo) && lastingIdentityOf(old.fd, oldInfo, r.record.old))
      r.record.oldSize = oldInfo.st_size;
  }
  if (!randomBytes(r.record.token.data(), r.record.token.size())) return failed(false);
  if (!historyLine.empty()) r.record.historyLine = withRotationToken(historyLine, r.record.token);
  const bool knownBytes = written != nullptr && written->file == identityOf(workInfo) &&
                          written->length == static_cast<int64_t>(workInfo.st_size);
  if (knownBytes) r.record.workChecksum = written->checksum;
  // The capture is on disk up to the size the record gives it.
  if (!syncFile(work) || !syncFile(capture) || !(knownBytes || checksumWork(r, r.record.workChecksum)) ||
      !reserveRoom(r, captureInfo.st_size))
    return failed(false);
  // A capture in another directory is marked beside it first, so that a
  // run from anywhere sees that it may be half rewritten.
  const std::string mark = markPathFor(capturePath);
  if (!mark.empty() && !putMark(mark, r.record)) return failed(false);
  if (!writeRecord(r)) {
    const int error = errno;
    removeRecord(r);
    if (!mark.empty()) removeMark(mark, r.record);
    errno = error;
    return failed(false);
  }
  // From the token on, the rewrite runs to its end before a signal acts.
  HeldSignals held;
  if (!finishRewrite(r, true) || !addHistory(r)) {
    const RewriteOutcome kept = failed(true);
    closeFile(r.journal);
    return kept;
  }
  if (!removeRecord(r)) return failed(true);
  // The rotation is whole and its record gone: a mark left behind (its
  // removal failed) marks nothing.
  if (!mark.empty()) removeMark(mark, r.record);
  outcome.done = true;
  return outcome;
}

}  // namespace services

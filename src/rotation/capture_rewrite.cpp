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
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/host_calls.h"
#include "rotation/capture_lock.h"
#include "rotation/capture_mark.h"
#include "rotation/history_file.h"
#include "rotation/rotation_record.h"

namespace services {
namespace {

constexpr int64_t kTokenBytes = 16;
// Bytes moved in one step of the rewrite, as a channel's block: a larger
// step buys little (a tail is mostly short) and adds its size to the run's
// peak memory.
constexpr size_t kStepBytes = size_t{64} << 10;
constexpr const char* kWorkName = kWorkFileName.data();
constexpr const char* kOldName = kOldCaptureName.data();
// The blocks a proof of the capture reads: a few, wherever the capture is.
constexpr int64_t kSampleBytes = 4096;

int64_t roundDown(int64_t value, int64_t block) { return value / block * block; }
int64_t roundUp(int64_t value, int64_t block) { return (value + block - 1) / block * block; }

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

// One rewrite: its plan, its files, and the journal of the move form.
struct Rewrite {
  RotationRecord record;
  int work = -1;
  int capture = -1;
  int journal = -1;  // the record's file
  struct Piece {
    int64_t from;    // the first tail byte it holds (0 = the byte at X)
    int64_t at;      // where its bytes stand in the record's file
    int64_t length;
  };
  std::vector<Piece> pieces;
  int64_t journalEnd = 0;
  int64_t saved = 0;  // tail bytes saved in the journal
  std::optional<int64_t> cutAt;
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kStepBytes);
};

// The work file's bytes [from, to) to the same place in the capture.
bool copyWork(Rewrite& r, int64_t from, int64_t to) {
  off_t in = from, out = from;
  bool kernel = true;
  while (in < to) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(to - in, int64_t{64} << 20));
    if (kernel) {
      const ssize_t moved = copySomeInKernel(r.work, r.capture, &out, count, &in);
      if (moved > 0) continue;
      if (moved == 0) break;
      if (!kernelCannotCopy(errno)) return false;
      kernel = false;
    }
    const ssize_t got = readSomeAt(r.work, r.block.get(), std::min(count, kStepBytes), in);
    if (got < 0) return false;
    if (got == 0) break;
    if (!writeAllAt(r.capture, r.block.get(), static_cast<size_t>(got), out)) return false;
    in += got;
    out += got;
  }
  if (in == to) return true;
  errno = EIO;  // the work file is shorter than its record says
  return false;
}

// The padding's bytes [index, index + count) into `into`.
void fillPadding(const RotationRecord& p, int64_t index, size_t count, char* into) {
  const int64_t length = paddingLength(p);
  for (size_t i = 0; i < count; ++i) into[i] = paddingByte(length, index + static_cast<int64_t>(i), p.lineEnd);
}

// The padding's bytes from `index` on over the capture's [from, to).
bool writePadding(Rewrite& r, int64_t from, int64_t to, int64_t index) {
  while (from < to) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(to - from, kStepBytes));
    fillPadding(r.record, index, count, r.block.get());
    if (!writeAllAt(r.capture, r.block.get(), count, from)) return false;
    from += static_cast<int64_t>(count);
    index += static_cast<int64_t>(count);
  }
  return true;
}

// What the rewritten capture holds over [from, to) before the tail: the
// work file, then the padding.
bool writeFinal(Rewrite& r, int64_t from, int64_t to) {
  const int64_t work = r.record.workLength;
  const int64_t padFrom = std::max(from, work);
  return (from >= std::min(to, work) || copyWork(r, from, std::min(to, work))) &&
         writePadding(r, padFrom, to, padFrom - work);
}

// Reads exactly `count` bytes at `at`; false (errno EIO when the file is
// shorter) otherwise.
bool readWhole(int fd, char* into, size_t count, int64_t at) {
  for (size_t done = 0; done < count;) {
    const ssize_t got = readSomeAt(fd, into + done, count - done, at + static_cast<off_t>(done));
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool putToken(Rewrite& r, int64_t at) {
  return writeAllAt(r.capture, r.record.token.data(), kTokenBytes, at) && syncData(r.capture);
}

// Whether the token stands at `at`; false (errno set) when it cannot be read.
bool tokenAt(Rewrite& r, int64_t at, bool& there) {
  unsigned char found[kTokenBytes];
  const ssize_t got = readSomeAt(r.capture, found, kTokenBytes, at);
  if (got < 0) return false;
  there = got == kTokenBytes && std::memcmp(found, r.record.token.data(), kTokenBytes) == 0;
  return true;
}

// Takes the journal behind the record's header; a segment torn at its end
// (it was being written) is cut away.
bool loadJournal(Rewrite& r, std::string_view bytes, size_t headerLength) {
  size_t at = headerLength;
  while (at < bytes.size()) {
    const std::optional<Segment> segment = wholeSegment(bytes.substr(at));
    if (!segment) break;
    const size_t data = at + kSegmentHeaderBytes;
    if (segment->cutMark && segment->length == 8) {
      int64_t length = 0;
      std::memcpy(&length, bytes.data() + data, 8);
      r.cutAt = length;
    } else {
      r.pieces.push_back({r.saved, static_cast<int64_t>(data), static_cast<int64_t>(segment->length)});
      r.saved += static_cast<int64_t>(segment->length);
    }
    at = data + segment->length;
  }
  r.journalEnd = static_cast<int64_t>(at);
  return at == bytes.size() || cutFileAt(r.journal, r.journalEnd);
}

bool appendSegment(Rewrite& r, std::string_view bytes, bool cutMark) {
  const std::string header = segmentHeader(bytes, cutMark);
  if (!writeAllAt(r.journal, header.data(), header.size(), r.journalEnd) ||
      !writeAllAt(r.journal, bytes.data(), bytes.size(), r.journalEnd + static_cast<int64_t>(header.size())))
    return false;
  if (!cutMark) r.pieces.push_back({r.saved, r.journalEnd + static_cast<int64_t>(header.size()),
                                    static_cast<int64_t>(bytes.size())});
  r.journalEnd += static_cast<int64_t>(header.size() + bytes.size());
  if (!cutMark) r.saved += static_cast<int64_t>(bytes.size());
  return true;
}

// Saves the capture's next tail bytes (the tail begins at `tailAt`) in the
// journal; `got` is how many (0 at the capture's end). Not yet durable.
bool saveMore(Rewrite& r, int64_t tailAt, ssize_t& got) {
  got = readSomeAt(r.capture, r.block.get(), kStepBytes, tailAt + r.saved);
  return got >= 0 && (got == 0 || appendSegment(r, std::string_view(r.block.get(), static_cast<size_t>(got)), false));
}

// Saves, durably, every tail byte that stands before `end` in the capture,
// so that it can be written over.
bool ensureSaved(Rewrite& r, int64_t tailAt, int64_t end) {
  bool added = false;
  while (tailAt + r.saved < end) {
    ssize_t got = 0;
    if (!saveMore(r, tailAt, got)) return false;
    if (got == 0) break;
    added = true;
  }
  return !added || syncData(r.journal);
}

// The journal's tail bytes [from, from + count) to their place behind the
// front, which ends at `front`.
bool copyJournal(Rewrite& r, int64_t from, int64_t count, int64_t front) {
  for (const Rewrite::Piece& piece : r.pieces) {
    const int64_t begin = std::max(from, piece.from), end = std::min(from + count, piece.from + piece.length);
    for (int64_t at = begin; at < end;) {
      const size_t step = static_cast<size_t>(std::min<int64_t>(end - at, kStepBytes));
      const ssize_t got = readSomeAt(r.journal, r.block.get(), step, piece.at + (at - piece.from));
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      if (!writeAllAt(r.capture, r.block.get(), static_cast<size_t>(got), front + at)) return false;
      at += got;
    }
  }
  return true;
}

// Waits until appends to `fd` pause: until none has come for a while, or,
// after the longest wait, until the next one has just come.
void awaitLullInAppends(int fd) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLookInterval = std::chrono::microseconds(200);
  constexpr auto kQuietTime = std::chrono::milliseconds(2);
  constexpr auto kLongestWait = std::chrono::milliseconds(50);
  struct stat info;
  if (!fileStatus(fd, info)) return;
  off_t size = info.st_size;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastAppend = start;
  for (;;) {
    std::this_thread::sleep_for(kLookInterval);
    if (!fileStatus(fd, info)) return;
    const Clock::time_point now = Clock::now();
    if (info.st_size != size) {
      size = info.st_size;
      lastAppend = now;
      if (now - start >= kLongestWait) return;
    } else if (now - lastAppend >= kQuietTime) {
      return;
    }
  }
}

// The cut after the last byte moved, at `length`: the token goes where the
// cut begins, then the cut's mark into the journal, then the cut. So a next
// run that finds the mark cuts exactly when the token is still there.
bool cutAfterTail(Rewrite& r, int64_t length) {
  struct stat info;
  if (!fileStatus(r.capture, info)) return false;
  if (info.st_size <= length) return true;
  if (!r.cutAt) {
    char mark[8];
    std::memcpy(mark, &length, 8);
    if (!putToken(r, length) || !appendSegment(r, std::string_view(mark, 8), true) || !syncData(r.journal))
      return false;
  } else {
    bool there = false;
    if (!tokenAt(r, length, there)) return false;
    if (!there) return true;  // cut already
  }
  return cutFileAt(r.capture, length) && syncFile(r.capture);
}

// The move form where the front is longer than the read part: the whole
// tail is saved first (after a pause in the recorder's appends), the mark
// says so, and only then are the front and the tail written, the tail
// behind the front, growing the file; a byte appended after the last look
// and before the file has grown past it is written over.
bool moveTailUp(Rewrite& r, int64_t front, int64_t tailAt) {
  if (!r.cutAt) {
    for (bool lullSeen = false;;) {
      ssize_t got = 0;
      if (!saveMore(r, tailAt, got)) return false;
      if (got > 0) continue;
      if (lullSeen) break;
      awaitLullInAppends(r.capture);
      sched_yield();
      lullSeen = true;
    }
    const int64_t length = front + r.saved;
    char mark[8];
    std::memcpy(mark, &length, 8);
    if (!syncData(r.journal) || !appendSegment(r, std::string_view(mark, 8), true) || !syncData(r.journal))
      return false;
  }
  return writeFinal(r, 0, front) && copyJournal(r, 0, r.saved, front);
}

// The move form: the front [0, front) is written (the work file, NULs), and
// the tail, which begins at `tailAt`, moves to follow it. Every tail byte
// is in the journal before its place in the capture is written over, so
// the move can be begun again from the journal at any point.
bool moveTail(Rewrite& r, int64_t front, int64_t tailAt) {
  if (front > tailAt) return moveTailUp(r, front, tailAt);
  if (r.cutAt) return cutAfterTail(r, *r.cutAt);
  if (!ensureSaved(r, tailAt, front) || !writeFinal(r, 0, front)) return false;
  int64_t moved = 0;
  bool lullSeen = false;
  for (;;) {
    while (moved < r.saved) {
      const int64_t count = std::min<int64_t>(r.saved - moved, kStepBytes);
      if (!ensureSaved(r, tailAt, front + moved + count) || !copyJournal(r, moved, count, front)) return false;
      moved += count;
    }
    ssize_t got = 0;
    if (!saveMore(r, tailAt, got)) return false;
    if (got > 0) {
      if (!syncData(r.journal)) return false;
      continue;
    }
    if (lullSeen) break;
    // The last look and the cut are made where a recorder is least likely
    // to write: after a pause in its appends, at the start of a time slice.
    awaitLullInAppends(r.capture);
    sched_yield();
    lullSeen = true;
  }
  return cutAfterTail(r, front + r.saved);
}

bool stepUnsupported(int error) { return error == EOPNOTSUPP || error == EINVAL; }

bool finishCollapse(Rewrite& r, bool fresh) {
  const RotationRecord& p = r.record;
  if (!r.pieces.empty() || r.cutAt) return moveTail(r, p.frontEnd, p.blockAt);
  if (fresh) {
    if (!putToken(r, p.frontEnd)) return false;
  } else {
    bool there = false;
    if (!tokenAt(r, p.frontEnd, there)) return false;
    if (!there) return true;  // removed with its range: done (or never begun)
  }
  if (!writeFinal(r, 0, p.frontEnd) || !writePadding(r, p.blockAt, p.unreadFrom, p.frontEnd - p.workLength) ||
      !syncData(r.capture))
    return false;
  if (!allocateRange(r.capture, FALLOC_FL_COLLAPSE_RANGE, p.frontEnd, p.blockAt - p.frontEnd))
    return stepUnsupported(errno) && moveTail(r, p.frontEnd, p.blockAt);
  return true;
}

bool finishInsert(Rewrite& r, bool fresh) {
  const RotationRecord& p = r.record;
  if (!r.pieces.empty() || r.cutAt) return moveTail(r, p.workLength, p.unreadFrom);
  const int64_t moved = p.blockAt + p.inserted;
  bool stepDone = false;
  if (fresh) {
    if (!putToken(r, p.blockAt)) return false;
  } else {
    bool atPlace = false, atMoved = false;
    if (!tokenAt(r, p.blockAt, atPlace)) return false;
    if (!atPlace && !tokenAt(r, moved, atMoved)) return false;
    if (!atPlace && !atMoved) return true;  // written over last: done (or never begun)
    stepDone = atMoved;
  }
  if (!stepDone) {
    if (!allocateRange(r.capture, FALLOC_FL_INSERT_RANGE, p.blockAt, p.inserted))
      return stepUnsupported(errno) && moveTail(r, p.workLength, p.unreadFrom);
    if (!syncFile(r.capture)) return false;
  }
  const int64_t end = p.unreadFrom + p.inserted;
  return allocateRange(r.capture, 0, p.blockAt, p.inserted) && writeFinal(r, 0, moved) &&
         writeFinal(r, moved + kTokenBytes, end) && syncData(r.capture) &&
         writeFinal(r, moved, moved + kTokenBytes);
}

// Does what is left of the rewrite; `fresh` when nothing has been done yet.
// False with errno on failure.
bool finishRewrite(Rewrite& r, bool fresh) {
  bool finished = false;
  switch (r.record.mode) {
    case RewriteMode::Plain: finished = writeFinal(r, 0, r.record.unreadFrom); break;
    case RewriteMode::Collapse: finished = finishCollapse(r, fresh); break;
    case RewriteMode::Insert: finished = finishInsert(r, fresh); break;
    case RewriteMode::Move: finished = moveTail(r, r.record.workLength, r.record.unreadFrom); break;
  }
  return finished && syncFile(r.capture);
}

// The checksum of the file open on `fd`, read as it stands, up to `limit`
// bytes.
bool checksumFile(Rewrite& r, int fd, uint64_t& sum, int64_t limit = INT64_MAX) {
  Checksum checksum;
  for (int64_t at = 0;;) {
    size_t filled = 0;
    const size_t step = static_cast<size_t>(std::min<int64_t>(kStepBytes, limit - at));
    while (filled < step) {  // whole steps, so that only the last piece is short
      const ssize_t got = readSomeAt(fd, r.block.get() + filled, step - filled, at + static_cast<off_t>(filled));
      if (got < 0) return false;
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    checksum.add(r.block.get(), filled);
    at += static_cast<int64_t>(filled);
    if (filled < kStepBytes || at == limit) break;
  }
  sum = checksum.value();
  return true;
}

// The work file's checksum, read from the file as it stands.
bool checksumWork(Rewrite& r, uint64_t& sum) { return checksumFile(r, r.work, sum); }

// Adds the rotation's history line once the capture is rewritten.
bool addHistory(const Rewrite& r) {
  return r.record.historyLine.empty() || appendHistoryOnce(r.record.historyLine);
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

// Removes the record once the rewrite is whole and on disk.
bool removeRecord(Rewrite& r) {
  if (r.journal >= 0) closeFile(r.journal);
  r.journal = -1;
  return removeFile(kRecordName.data()) && syncDirectoryOf(std::string(kRecordName));
}

}  // namespace

RotationRecord planRewrite(int64_t unread, int64_t work, int64_t block, int64_t size, bool ranges) {
  RotationRecord plan;
  plan.unreadFrom = unread;
  plan.workLength = work;
  plan.blockSize = block;
  plan.mode = RewriteMode::Move;
  if (work <= unread && unread - work < 2 * block) {
    plan.mode = RewriteMode::Plain;
  } else if (ranges && work <= unread) {
    const int64_t front = roundUp(work, block);
    int64_t end = roundDown(unread, block);
    if (end >= size) end -= block;  // the removed range must end inside the file
    if (front < end) {
      plan.mode = RewriteMode::Collapse;
      plan.frontEnd = front;
      plan.blockAt = end;
    }
  } else if (ranges && unread >= kTokenBytes) {
    plan.mode = RewriteMode::Insert;
    plan.blockAt = roundDown(unread - kTokenBytes, block);
    plan.inserted = roundUp(work - unread, block);
  }
  return plan;
}

int64_t paddingLength(const RotationRecord& plan) {
  switch (plan.mode) {
    case RewriteMode::Plain: return plan.unreadFrom - plan.workLength;
    case RewriteMode::Collapse: return plan.frontEnd - plan.workLength + plan.unreadFrom - plan.blockAt;
    case RewriteMode::Insert: return plan.unreadFrom + plan.inserted - plan.workLength;
    case RewriteMode::Move: break;
  }
  return 0;
}

char paddingByte(int64_t length, int64_t index, char lineEnd) {
  constexpr int64_t kLine = kPaddingBlanks + 2;
  const int64_t whole = length / kLine * kLine;
  const int64_t last = index < whole ? kLine : length - whole;  // the length of the line that holds it
  const int64_t at = index < whole ? index % kLine : index - whole;
  if (last == 1) return lineEnd;
  return at < last - 2 ? ' ' : at == last - 2 ? '\r' : '\n';
}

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

namespace {

// The end of every message about a rotation that is not finished: what the
// player has and what starts afresh.
std::string whatToDo(const std::string& capture) {
  return " (capture.old holds " + capture + " as it was; removing quenfor.rot and mudtemp starts afresh)";
}

std::string cannotFinish(const std::string& capture, const std::string& why) {
  return "The rotation of " + capture + " cannot be finished: " + why + whatToDo(capture);
}

// Whether every offset of the record lies within the files it names, as a
// rewrite of its form plans them.
bool offsetsFit(const RotationRecord& p) {
  const int64_t u = p.unreadFrom, w = p.workLength, b = p.blockSize, s = p.frontEnd, e = p.blockAt, g = p.inserted;
  if (b < 512 || b > (int64_t{1} << 26) || u < 0 || w < 0 || p.captureSize < u || p.oldSize < u ||
      p.oldSize > p.captureSize)
    return false;
  switch (p.mode) {
    case RewriteMode::Plain: return w <= u && u - w < 2 * b;
    case RewriteMode::Collapse: return w <= s && s < e && e <= u && s % b == 0 && e % b == 0;
    case RewriteMode::Insert:
      return w > u && u >= kTokenBytes && e % b == 0 && e <= u - kTokenBytes && g > 0 && g % b == 0 && g < w - u + b;
    case RewriteMode::Move: return true;
  }
  return false;
}

// The least size the capture can have in any state of the rewrite: the
// size the record gives it, less what the rewrite removes.
int64_t leastSize(const RotationRecord& p) {
  switch (p.mode) {
    case RewriteMode::Plain:
    case RewriteMode::Insert: return p.captureSize;
    case RewriteMode::Collapse: return p.captureSize - (p.blockAt - p.frontEnd);
    case RewriteMode::Move: break;
  }
  return p.captureSize - std::max<int64_t>(0, p.unreadFrom - p.workLength);
}

// Whether the capture, at a few blocks, still holds only what the rewrite
// found there (capture.old's bytes) or puts there (the work file, the
// padding, the moved tail): in every state of the rewrite, the part
// [0, P) that no metadata step moves holds one or the other byte by byte.
// A capture cut short and recorded into anew holds neither. In the plain
// form the unread bytes also still stand where capture.old has them.
bool holdsWhatWasRead(Rewrite& r, int old, int64_t sizeNow) {
  const RotationRecord& p = r.record;
  int64_t part = p.unreadFrom;
  if (p.mode == RewriteMode::Collapse) part = p.frontEnd;
  if (p.mode == RewriteMode::Insert) part = p.blockAt;
  if (p.mode == RewriteMode::Move) part = std::min(sizeNow, p.oldSize);
  std::string found(kSampleBytes, '\0'), was(kSampleBytes, '\0'), meant(kSampleBytes, '\0');
  for (const int64_t at : {int64_t{0}, roundDown(part / 2, kSampleBytes), std::max<int64_t>(0, part - kSampleBytes)}) {
    const int64_t count = std::min<int64_t>(kSampleBytes, part - at);
    if (count <= 0) continue;
    if (!readWhole(r.capture, found.data(), static_cast<size_t>(count), at) ||
        !readWhole(old, was.data(), static_cast<size_t>(count), at))
      return false;
    // What the rewrite puts there; `known` bytes of it from the start.
    int64_t known = 0;
    const int64_t work = std::clamp<int64_t>(p.workLength - at, 0, count);
    if (work > 0 && !readWhole(r.work, meant.data(), static_cast<size_t>(work), at)) return false;
    known = work;
    if (known < count && p.mode != RewriteMode::Move) {
      fillPadding(p, at + known - p.workLength, static_cast<size_t>(count - known), meant.data() + known);
      known = count;
    } else if (known < count) {
      const int64_t from = at + known - p.workLength + p.unreadFrom;  // the tail byte moved there
      const int64_t moved = std::min<int64_t>(count - known, p.oldSize - from);
      if (moved > 0 && !readWhole(old, meant.data() + known, static_cast<size_t>(moved), from)) return false;
      known += std::max<int64_t>(0, moved);
    }
    // Past `known`, the move has put there bytes recorded after capture.old
    // was made: neither is known, and the other bytes decide.
    for (int64_t i = 0; i < known; ++i)
      if (found[i] != was[i] && found[i] != meant[i]) return false;
  }
  if (p.mode == RewriteMode::Plain) {
    const int64_t count = std::min<int64_t>(kSampleBytes, p.oldSize - p.unreadFrom);
    if (count > 0 && (!readWhole(r.capture, found.data(), static_cast<size_t>(count), p.unreadFrom) ||
                      !readWhole(old, was.data(), static_cast<size_t>(count), p.unreadFrom) ||
                      found.compare(0, static_cast<size_t>(count), was, 0, static_cast<size_t>(count)) != 0))
      return false;
  }
  return true;
}

// A file under one of the program's own names that the program did not
// leave: named in the reason, left alone.
std::string notOurs(const std::string& name, const std::string& what) {
  return name + " is not " + what + ": move it away or remove it, then run again";
}

// A copy of the capture left half made under capture.old's part name by a
// run that ended while it copied: removed when it is one (it is as long as
// the capture at most and holds the capture's bytes at its first, middle and
// last block); anything else there is left alone.
std::optional<std::string> removeHalfCopy(const std::string& capturePath) {
  const std::string part = partNameFor(kOldName);
  struct stat found;
  if (!nameStatus(part.c_str(), found, false)) {
    if (errno == ENOENT) return std::nullopt;
    return part + " cannot be read: " + std::strerror(errno);
  }
  const std::string refused = notOurs(part, "a copy of " + capturePath + " that quenfor left");
  OwnedFd copy{openFile(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  OwnedFd capture{openFile(capturePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat copyInfo, captureInfo;
  if (!S_ISREG(found.st_mode) || found.st_nlink != 1 || copy.fd < 0 || capture.fd < 0 ||
      !fileStatus(copy.fd, copyInfo) || !fileStatus(capture.fd, captureInfo) || !S_ISREG(captureInfo.st_mode) ||
      identityOf(copyInfo) != identityOf(found) || identityOf(copyInfo) == identityOf(captureInfo) ||
      copyInfo.st_size > captureInfo.st_size)
    return refused;
  const std::optional<uint64_t> sample = sampleOfRead(copy.fd, copyInfo.st_size);
  if (!sample || sample != sampleOfRead(capture.fd, copyInfo.st_size)) return refused;
  if (!removeFile(part.c_str()) || !syncDirectoryOf(part)) return part + " cannot be removed: " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> finishEarlierRotation(const std::string& capturePath) {
  if (std::optional<std::string> refused = removeHalfCopy(capturePath)) return refused;
  const std::string recordName(kRecordName);
  struct stat found;
  if (!nameStatus(recordName.c_str(), found, false)) {
    if (errno == ENOENT) return std::nullopt;
    return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
  }
  if (!S_ISREG(found.st_mode) || found.st_nlink != 1) return notOurs(recordName, "a record of a rotation");
  OwnedFd record{openFile(recordName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (record.fd < 0)
    return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
  std::string bytes;
  for (;;) {
    char block[16 * 1024];
    const ssize_t got = readSomeAt(record.fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got < 0)
      return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
    if (bytes.size() > (size_t{1} << 30)) break;  // no record is that long: not one
  }
  size_t headerLength = 0;
  std::optional<RotationRecord> decoded = decodeRecord(bytes, headerLength);
  if (!decoded) {
    if (!recordIsTorn(bytes))
      return notOurs(recordName, "a record of a rotation that this quenfor wrote") +
             " (if a rotation was left unfinished, capture.old holds the capture as it was)";
    // Torn while it was written: nothing was acted on.
    if (!removeFile(recordName.c_str()) || !syncDirectoryOf(recordName))
      return "The record of the last rotation, quenfor.rot, cannot be removed: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  Rewrite r;
  r.record = *decoded;
  r.journal = record.fd;
  const std::string& named = r.record.capturePath;
  // Only the rotation of the capture this run reads, by the same name, to
  // the same file.
  OwnedFd capture{openFile(named.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat info;
  FileIdentity lasting;
  const bool sameFile = capture.fd >= 0 && fileStatus(capture.fd, info) && S_ISREG(info.st_mode) &&
                        lastingIdentityOf(capture.fd, info, lasting) && lasting == r.record.capture;
  if (!sameFile) return cannotFinish(named, named + " is gone or is another file now");
  if (named != capturePath)
    return "The rotation of " + named + " is unfinished: run quenfor " + named + " in this directory to finish it" +
           whatToDo(named);
  // The capture is this run's alone while it is finished: a run that holds
  // it for itself (one waiting at its key in another directory) keeps it,
  // and the runs reading it finish their reads first.
  if (holdForRecovery(capture.fd) == CaptureHold::State::Busy) return std::string(kAnotherRunOnCapture);
  closeGateForRewrite(capture.fd);
  r.capture = capture.fd;
  if (!offsetsFit(r.record)) return cannotFinish(named, "quenfor.rot gives offsets that do not fit its files");
  OwnedFd old{openFile(kOldName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat oldInfo;
  FileIdentity oldLasting;
  if (old.fd < 0 || !fileStatus(old.fd, oldInfo) || !lastingIdentityOf(old.fd, oldInfo, oldLasting) ||
      oldLasting != r.record.old || oldInfo.st_size != r.record.oldSize)
    return cannotFinish(named, "capture.old is not the copy that the rotation made");
  if (info.st_size < leastSize(r.record))
    return cannotFinish(named, named + " is shorter than the rotation left it (cut short or recorded anew)");
  if (!loadJournal(r, bytes, headerLength)) return cannotFinish(named, std::strerror(errno));
  // The journal's cut lies behind the work file; the plain form keeps no
  // journal.
  if ((r.cutAt && *r.cutAt < r.record.workLength) ||
      (r.record.mode == RewriteMode::Plain && (!r.pieces.empty() || r.cutAt)))
    return cannotFinish(named, "quenfor.rot gives offsets that do not fit its files");
  OwnedFd work{openFile(kWorkName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  r.work = work.fd;
  uint64_t sum = 0;
  struct stat workInfo;
  const bool workWhole = work.fd >= 0 && fileStatus(work.fd, workInfo) && workInfo.st_size == r.record.workLength &&
                         checksumWork(r, sum) && sum == r.record.workChecksum;
  {
    HeldSignals held;
    // Without its work file the rewrite can only be found done (or never
    // begun), which needs no byte of it.
    if (!workWhole) {
      bool there = false;
      const RotationRecord& p = r.record;
      const bool needsWork = !r.pieces.empty() || r.cutAt || p.mode == RewriteMode::Plain ||
                             p.mode == RewriteMode::Move ||
                             (p.mode == RewriteMode::Collapse && (!tokenAt(r, p.frontEnd, there) || there)) ||
                             (p.mode == RewriteMode::Insert &&
                              (!tokenAt(r, p.blockAt, there) || there ||
                               !tokenAt(r, p.blockAt + p.inserted, there) || there));
      if (needsWork) return cannotFinish(named, "the work file mudtemp is missing or was changed");
    } else if (!holdsWhatWasRead(r, old.fd, info.st_size)) {
      return cannotFinish(named, named + " no longer holds what the rotation read (cut short or recorded anew)");
    } else if (!finishRewrite(r, false)) {
      return cannotFinish(named, std::strerror(errno));
    }
    // The rewrite is whole now, or it never began (its token was never
    // written): the capture begins with the work file's bytes only when it
    // was rewritten, and only then does the rotation have its history line.
    if (!r.record.historyLine.empty()) {
      uint64_t front = 0;
      if (!fileStatus(capture.fd, info)) return cannotFinish(named, std::strerror(errno));
      const bool rewritten = info.st_size >= r.record.workLength &&
                             checksumFile(r, capture.fd, front, r.record.workLength) && front == r.record.workChecksum;
      if (rewritten && !addHistory(r)) return cannotFinish(named, std::strerror(errno));
    }
    record.fd = -1;
    if (!removeRecord(r)) return cannotFinish(named, std::strerror(errno));
    const std::string mark = markPathFor(r.record.capturePath);
    if (!mark.empty()) removeMark(mark, r.record);
  }
  if ((!removeFile(kWorkName) && errno != ENOENT) || !syncDirectoryOf(kWorkName))
    return "The work file mudtemp cannot be removed: " + std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace services

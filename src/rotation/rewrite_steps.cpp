#include "rotation/rewrite_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/checksum.h"
#include "host/host_calls.h"
#include "rotation/history_file.h"
#include "rotation/rewrite_plan.h"

namespace services {
namespace {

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

}  // namespace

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

// The checksum of the file open on `fd`, read as it stands, up to `limit`
// bytes.
bool checksumFile(Rewrite& r, int fd, uint64_t& sum, int64_t limit) {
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

// Removes the record once the rewrite is whole and on disk.
bool removeRecord(Rewrite& r) {
  if (r.journal >= 0) closeFile(r.journal);
  r.journal = -1;
  return removeFile(kRecordName.data()) && syncDirectoryOf(std::string(kRecordName));
}

}  // namespace services

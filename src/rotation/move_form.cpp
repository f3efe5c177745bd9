// The move form of the rewrite, for file systems that cannot remove or
// insert whole blocks: the unread bytes are saved in the record's journal
// and moved behind the work file, and the file is cut after the last one.

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/host_calls.h"
#include "rotation/rewrite_steps.h"
#include "rotation/rotation_record.h"

namespace services {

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

namespace {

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

}  // namespace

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

}  // namespace services

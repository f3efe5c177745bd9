#pragma once
// The record of a capture rewrite in progress, "quenfor.rot" in the current
// directory. It is written and made durable before the capture is changed at
// all, and removed once the rewrite is whole and on disk; so it exists only
// while a rotation is unfinished, and the next run finishes that rotation
// from it. It holds what the rewrite needs to be done again from any point:
// the capture's path and identity, the offsets of its plan, the token that
// tells whether the plan's one metadata step happened, a checksum of the
// work file whose bytes it writes, and the history line of the rotation. A record that fails its own checksum was
// torn while it was written, before anything was acted on.
//
// Behind it, the move form of the rewrite keeps a journal: the capture's
// unread bytes, in segments each with its own checksum, saved before their
// place in the capture is written over.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/checksum.h"
#include "files/own_file_names.h"
#include "host/host_calls.h"

namespace services {

// How the capture is rewritten (capture_rewrite.h has the rules of each).
enum class RewriteMode : uint32_t { Plain = 1, Collapse = 2, Insert = 3, Move = 4 };

struct RotationRecord {
  std::string capturePath;  // the capture's name as the rotation opened it
  FileIdentity capture;     // its file system's identity (f_fsid) and inode
  RewriteMode mode = RewriteMode::Plain;
  int64_t unreadFrom = 0;   // U: the capture's first byte the pass did not read
  int64_t workLength = 0;   // W: the work file's length
  int64_t blockSize = 0;    // B: the file system's block size
  int64_t frontEnd = 0;     // S: collapse: where the removed range begins
  int64_t blockAt = 0;      // E: collapse: its end; insert: where room is made
  int64_t inserted = 0;     // G: insert: the room made
  std::array<unsigned char, 16> token{};
  uint64_t workChecksum = 0;
  // The line that the rotation adds to quenfor.hist once the capture is
  // rewritten, with the token that tells it apart (empty: none). Whoever
  // finishes the rewrite, the run or the next run's recovery, adds it.
  std::string historyLine;
  // What proves the capture before a next run writes to it: its size C when
  // the rewrite began (on disk then; it only grows while it is recorded
  // into), and capture.old as the rotation made it just before (the
  // capture's bytes as they stood), by its identity and size.
  int64_t captureSize = 0;
  FileIdentity old;
  int64_t oldSize = 0;
  // The line end that a single byte of padding gets (the capture's own rule).
  char lineEnd = '\r';
};

// The file open on `fd` (`info` its status) as the record names it: its
// inode and its file system's own identity, which (unlike the device
// number) stays the same when the file system is mounted again after a
// crash, perhaps on another device. False with errno.
bool lastingIdentityOf(int fd, const struct stat& info, FileIdentity& identity);

// The record as bytes, and back; nullopt for bytes that are not a whole
// record of this version. `headerLength` is set to the record's own length
// (the journal begins there).
std::string encodeRecord(const RotationRecord& record);
std::optional<RotationRecord> decodeRecord(std::string_view bytes, size_t& headerLength);

// Whether bytes that are no whole record are one torn while it was
// written: they begin with the record's header (or are a beginning of it:
// the record's first write never reached the disk) and fail only for being
// cut short or for their checksum. Anything else under the record's name is
// not the program's to remove.
bool recordIsTorn(std::string_view bytes);

// A journal segment: a header (its length and checksum, a flag for the
// mark of the final cut) and its bytes. The cut's mark holds the length at
// which the capture is cut, as 8 bytes.
inline constexpr size_t kSegmentHeaderBytes = 16;
struct Segment {
  bool cutMark = false;
  size_t length = 0;  // bytes after the header
};
std::string segmentHeader(std::string_view bytes, bool cutMark = false);
// The segment whose header and bytes begin `bytes`, or nullopt when they are
// not whole (a segment torn at its end).
std::optional<Segment> wholeSegment(std::string_view bytes);

}  // namespace services

#pragma once
// The capture's rewrite in place, beside a recorder that keeps appending to
// it, safe against a kill or a crash at any instant. The result is the work
// file's bytes, then (in some forms) padding of fewer than two of the file
// system's blocks, then every byte of the capture from its first unread byte
// U on, exactly as it stands. The padding is text: lines of at most 79
// blanks and a CR LF, and a lone line end where a single byte is left, so
// that the rotated capture stays text for grep, a pager or an editor. The
// form is chosen from W (the work file's length), U and B (the block size):
//
// - plain: W fits before U with fewer than two blocks to spare. The work
//   file and padding are written over [0, U); the unread bytes never move.
// - collapse (ext4, XFS): W fits before U with whole blocks to spare. The
//   work file and padding go over [0, S) and padding over [E, U), then the whole
//   blocks [S, E) are removed in one step that the kernel orders with the
//   recorder's appends (FALLOC_FL_COLLAPSE_RANGE).
// - insert (ext4, XFS): W is longer than U (a capture with bare CR line
//   ends, each kept line growing by its LF). Room of G whole blocks is made
//   at a block boundary E inside the read part in one step
//   (FALLOC_FL_INSERT_RANGE), then the work file and padding go over [0, U+G).
// - move (tmpfs, btrfs, ...): the unread bytes are moved behind the work
//   file, each saved in the record's journal before its place is written,
//   and the file is cut after the last byte moved. A byte that the recorder
//   appends between the last look and the cut can be lost; the manual gives
//   the width of that instant.
//
// Before the capture is changed at all, the work file is on disk and the
// record of rotation_record.h is written and on disk. A 16-byte token from
// the record is then written into the range that the one metadata step
// removes (collapse, at S) or moves (insert, at E), and made durable before
// any other write; in insert form the bytes over the token's moved place are
// written last. So the next run tells from the token alone whether the step
// happened, and finishes the rewrite from the record: finishEarlierRotation.
// Every signal that could end the program is held from the token on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/checksum.h"
#include "rotation/recovery.h"
#include "rotation/rewrite_plan.h"
#include "rotation/rotation_record.h"

namespace services {

struct RewriteOutcome {
  bool done = false;   // rotated, whole and on disk; the record is gone
  bool begun = false;  // not done, and the capture may be changed: the record
                       // stays, and the next run finishes the rewrite
  bool changed = false;  // not begun: the capture no longer begins with what
                         // the pass read (cut short or written anew)
  int error = 0;       // errno of the failure
};

// A checksum of a few blocks of a file's first `length` bytes (its first,
// middle and last), and of `length`: taken of the capture as the pass read
// it, and again before the rotation changes anything, so that a capture cut
// short or written anew meanwhile is not rotated. nullopt when the file is
// shorter or cannot be read.
std::optional<uint64_t> sampleOfRead(int fd, int64_t length);

// Rewrites the capture open on `capture` (read and write; opened by the name
// `capturePath`, and the file the pass read) as the work file open on `work`
// followed by its own bytes from `unreadFrom` on. A failure before anything
// was changed (no room for what the rewrite needs: ENOSPC, EIO, EFBIG)
// leaves the capture as it was and no record. `written`, when it is known
// what the work file was written with, gives the work file's checksum when
// the file is still that file and of that length, without reading it back.
// `historyLine`, when not empty, is the rotation's line of quenfor.hist
// (history_file.h): it goes into the record, and is added once the capture
// is rewritten, before the record is removed. With `readSample`
// (sampleOfRead of the capture as the pass read it), the capture is
// rewritten only while it still holds those bytes; a capture shorter than
// `unreadFrom` never is (outcome.changed). `lineEnd` is the lone line end of
// the padding (the capture's own rule). capture.old, as it stands, goes into
// the record: the next run checks the capture against it.
RewriteOutcome rewriteCapture(int work, int capture, const std::string& capturePath, int64_t unreadFrom,
                              const WrittenContent* written = nullptr, std::string_view historyLine = {},
                              std::optional<uint64_t> readSample = std::nullopt, char lineEnd = '\r');


// The name under which a new copy is made before it takes its own name.
std::string partNameFor(const std::string& target);

}  // namespace services

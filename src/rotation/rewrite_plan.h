#pragma once
// The plan of a capture rewrite: its form and offsets, chosen from the
// work file's length, the capture's first unread byte and the file system's
// block (capture_rewrite.h has the rules of each form), and the padding it
// leaves between the work file and the unread bytes.

#include <cstdint>

#include "rotation/rotation_record.h"

namespace services {

// The form of the rewrite and its offsets (S, E, G), for a capture of
// `size` bytes whose first `unread` bytes were read, a work file of `work`
// bytes and blocks of `block` bytes; `ranges` when the file system can
// remove and insert whole blocks. The padding it leaves is always fewer
// than two blocks.
RotationRecord planRewrite(int64_t unread, int64_t work, int64_t block, int64_t size, bool ranges);

// The padding of a plan (its length in the rewritten capture), and its byte
// at `index` of a padding of `length` bytes: lines of kPaddingBlanks blanks
// and a CR LF, the last line shorter, and `lineEnd` alone where one byte is
// left.
inline constexpr int64_t kPaddingBlanks = 79;
int64_t paddingLength(const RotationRecord& plan);
char paddingByte(int64_t length, int64_t index, char lineEnd);

}  // namespace services

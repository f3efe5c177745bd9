#pragma once
// A rotation's mark beside its capture. The record of a rotation in
// progress, "quenfor.rot", stands in the directory the rotating run works
// in; when the capture's file lies in another directory (`quenfor
// ../a/telix.cap`, a link to a log kept elsewhere), a run from any other
// directory could not see from the record that the capture is half
// rewritten. So the rotation also marks itself beside the capture, in the
// directory that holds the capture's file, under the capture's own name
// with ".rot" added ("telix.cap.rot"), a file that names the record (its
// absolute path) and the rotation (its token). The mark is made durable
// before the record, and removed after it: while the capture may be half
// rewritten both stand, and a mark whose record is gone, or holds another
// rotation, marks nothing.

#include <optional>
#include <string>

#include "rotation/rotation_record.h"

namespace services {

// The mark's name for the capture that `capturePath` leads to; empty when
// the capture's file lies in the current directory (the record stands
// beside it) or cannot be found.
std::string markPathFor(const std::string& capturePath);

// Puts the mark of the rotation recorded in `record` (made in the current
// directory) at `markPath`, with its directory entry, durably. A mark of
// an earlier rotation under that name is replaced; any other file of that
// name is left alone, and the mark fails with EEXIST. False with errno.
bool putMark(const std::string& markPath, const RotationRecord& record);

// Removes the mark at `markPath` when it is the mark of `record`'s
// rotation, durably. False with errno when the removal fails.
bool removeMark(const std::string& markPath, const RotationRecord& record);

// For a run about to read the capture that `capturePath` leads to, while it
// holds the capture or its gate (capture_lock.h), so that no rotation of
// it is under way: the one-line reason to stop when a rotation of that
// file is unfinished and was begun in another directory (a record beside
// the capture that names it, or a mark beside it whose record still holds
// that rotation), saying where to finish it. Nullopt otherwise. With
// `tidy`, a mark of the program's own that marks nothing (a run ended
// between the mark and its record, or after the record went) is removed.
std::optional<std::string> rotationUnfinishedElsewhere(const std::string& capturePath, bool tidy);

}  // namespace services

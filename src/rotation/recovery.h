#pragma once
// The recovery of a capture rewrite that an earlier run left unfinished:
// the record is proven against the capture, capture.old and the work file,
// then the rewrite is finished from where it stands, or found done or never
// begun.

#include <optional>
#include <string>

namespace services {

// Finishes or undoes the rotation that an earlier run left unfinished, when
// the record is in place, and removes what it left (the record, the work
// file, a half-made capture.old); quietly. A rotation found done adds its
// history line (once); one that never began adds none. It finishes only the
// rotation of `capturePath` (the capture this run reads, as the rotation
// names it), and only once the record is proven: the capture is the file
// the record names, every offset fits, capture.old is the copy the rotation
// made, the capture is no shorter than the rewrite can leave it, and its
// bytes at a few blocks are each capture.old's or what the rewrite writes
// there. Returns the one-line reason (which rotation is unfinished, what to
// do) when it cannot: it then changes nothing. A file under the record's or
// a temporary name that is not what the program leaves there is left alone,
// and named.
std::optional<std::string> finishEarlierRotation(const std::string& capturePath);

}  // namespace services

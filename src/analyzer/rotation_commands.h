#pragma once
// The capture rotation: the capture file is kept as "capture.old" and
// replaced by the work file, which is then deleted, by three command lines
// run through the program's command interpreter. The capture's bytes that
// the filtering pass did not read (an unfinished last line, what the
// recorder appended meanwhile, what stands behind a Ctrl-Z) follow the work
// file's lines in the rewritten capture.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/checksum.h"
#include "host/host_calls.h"
#include "rotation/early_copy.h"
#include "console/screen.h"

namespace analyzer {

// The three command lines for `captureName`, in the order they run.
std::array<std::string, 3> rotationCommands(std::string_view captureName);

// Runs the three command lines, each only when the one before succeeded;
// `unreadFrom` is the offset of the capture's first byte that the filtering
// pass did not read, `file` the file it read: a capture that is no longer
// that file is not rotated. False when a command failed (its message is on
// the screen): the capture is then as it was, or its rewrite is recorded in
// quenfor.rot for the next run to finish, and "mudtemp" stays. 5 when a
// line is over 124 characters (a name over 107), before that line runs.
// `typedName`, the capture's name as the player typed it, names the file
// that the pass read among files whose names differ only in letter case.
// `work`, what the pass wrote into the work file, saves reading it back for
// its checksum while it is still that file with those bytes. `historyLine`,
// the rotation's line of quenfor.hist, is added exactly when the capture is
// rewritten (by this run, or by the next run's recovery). With `readSample`
// (sampleOfRead of the part the pass read), a capture that no longer begins
// with those bytes is neither copied nor rewritten. `lineEnd` is the
// capture's line end rule, for the padding's lone line end. `early`, the
// copy to capture.old begun before the pass (beginCapturesCopy), is what
// the first command goes on from.
bool rotateCapture(services::ConsoleState& console, std::string_view captureName, int64_t unreadFrom,
                   services::FileIdentity file, std::string_view typedName = {},
                   const services::WrittenContent* work = nullptr, std::string_view historyLine = {},
                   std::optional<uint64_t> readSample = std::nullopt, char lineEnd = '\r',
                   services::EarlyCopy* early = nullptr);

// Begins the copy of the capture to capture.old before the pass, so that the
// disk writes it while the pass reads; the rotation adds what is appended
// meanwhile. A run that does not rotate drops it, leaving nothing.
void beginCapturesCopy(std::string_view captureName, std::string_view typedName, services::EarlyCopy& into);

}  // namespace analyzer

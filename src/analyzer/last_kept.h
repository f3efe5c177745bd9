#pragma once
// The lines that the capture's last rotation kept, read again by the
// configuration as it stands. The rotation keeps only the lines the
// configuration keeps, each cut at its marker; a configuration changed
// since (a marker that now begins with its colour code, which the lines
// cut at the old marker have lost) may keep some of them no more, and the
// next rotation would drop those for good. quenfor.hist says where they end:
// the capture's first keptBytes bytes are the last rotation's kept lines.

#include <cstdint>

#include "analyzer/run_state.h"
#include "console/screen.h"

namespace analyzer {

// How many of the lines that the last rotation of the run's capture kept
// are of no kind by the run's configuration: 0 when quenfor.hist has no
// entry for the capture, when the configuration is the one that rotation
// had (the same checksum), or when the capture is no longer the file that
// begins with those lines (another file, shorter than they are, not a
// regular file). The lines are read as the filtering pass reads them. A
// failure to read them gives 0: the note is no reason to stop the run.
uint64_t linesNoLongerKept(services::ConsoleState& console, const RunState& state);

}  // namespace analyzer

#pragma once
// The filtering pass. It reads the capture file once, counts every line on
// the progress row, and writes each line that holds a marker to the work
// file "mudtemp", cut to begin at the first occurrence of its deciding
// marker. The rules it follows live beside it: line_search.h (the kinds of
// lines), line_walk.h (the reading), pass_output.h (what it writes, in
// which order).

#include <cstdint>
#include <optional>
#include <string_view>

#include "analyzer/opponents.h"
#include "analyzer/run_state.h"
#include "analyzer/tally.h"
#include "files/checksum.h"
#include "host/host_calls.h"
#include "console/screen.h"
#include "files/own_file_names.h"

namespace analyzer {

using services::kWorkFileName;

// The last `count` characters of `text`; all of it when count is not smaller
// than its length; empty for count 0.
std::string_view lastChars(std::string_view text, int count);

// The filtering pass over the capture file `captureName` into "mudtemp".
// A line is taken once its line end has been written: an unfinished last
// line, and everything from a Ctrl-Z on, stay unread. Returns the offset of
// the first byte of the capture that the pass did not read, and puts the
// number of lines read into *linesRead when given, and the tally of the
// lines it kept into *counted (tallyKeptLines takes it). 53, 76, 64 for the
// capture's name, 55 when the capture is named like one of the program's
// own files in the current directory (isOwnFileName), 61 disk full.
// `typedName` is the capture's name as the player typed it (openChannel).
// The file read (the rotation rotates that file only) goes into *fileRead
// when given, and what the pass wrote into "mudtemp" into *workWritten (the
// rotation takes its checksum from there instead of reading the file back),
// and a sample of the part read of a capture that is a regular file into
// *readSample (sampleOfRead: the rotation checks the capture against it).
// Without `keepWork` the kept lines are formed and counted as ever but go to
// no file: "mudtemp" is neither made nor touched (-j). The kept lines are
// also counted into *breakdown when given (-t, -j).
int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config, std::string_view typedName = {}, uint64_t* linesRead = nullptr,
                      KeptTally* counted = nullptr, services::FileIdentity* fileRead = nullptr,
                      services::WrittenContent* workWritten = nullptr, bool keepWork = true,
                      Breakdown* breakdown = nullptr, std::optional<uint64_t>* readSample = nullptr);

// Whether `name` names, in the current directory, one of the files the
// program writes or reads there as its own ("mudtemp", "quenfor.rot",
// "quenfor.hist", "quenfor.dat", "quenfor.cfg" and the rotation's
// temporary names), in any letter case: a capture of that name
// would be overwritten or removed by the run.
bool isOwnFileName(std::string_view name);

}  // namespace analyzer

#pragma once
// Finding lines in a read channel's block, 64 bytes at a time, with the
// scans of byte_scan.h (in the widest set that the processor has). The
// block must have kBlockSlack bytes of slack after its data, so that every
// load is safe; what lies in the slack is never taken into account.

#include <cstddef>
#include <span>
#include <string_view>

#include "files/byte_scan.h"
#include "files/line_rule.h"

namespace services {

// Bytes after a block that a scan may load: 64 for a chunk, and up to 16
// more for a marker probe's second load.
inline constexpr size_t kBlockSlack = 64 + 16;

// The farthest marker probe (MarkerProbe::probe) the scans of marked lines
// take.
inline constexpr size_t kFarthestMarkerProbe = 15;

// Most places scanWholeLinesMarked lists at once.
inline constexpr size_t kMostMarkedPlaces = 1024;

// The index of the first CR, LF, NUL or Ctrl-Z in [from, to) of a block, or
// `to` when there is none.
size_t findSpecial(const char* data, size_t from, size_t to);

// The whole lines of the block `data` (`filled` bytes of data) from `start`
// on, into `lines`, as views into the block; `start` ends at the first line
// not taken. By the form `ends` of the reading rule (line_rule.h): by
// LineEnds::CrLf a whole line ends in a CR whose next byte is in the block
// too (an LF after the CR goes with it) and holds no LF, NUL or Ctrl-Z; by
// LineEnds::Lf it ends in an LF in the block (a CR right before the LF goes
// with it, and is not in the view) and holds no NUL or Ctrl-Z. Either holds
// no more than kLongestLine bytes: a line that the reading rule gives as it
// stands, and finished. Returns how many were taken (up to 512).
size_t scanWholeLines(LineEnds ends, const char* data, size_t filled, size_t& start,
                      std::span<std::string_view> lines);

// scanWholeLines, and in the same traversal of the block the places where a
// marker of `marks` could start (markerPlaces of each 64 bytes scanned, its
// probe at most kFarthestMarkerProbe): `placeCount` offsets from the first
// line's start (`start` as given), in increasing order, into `places`, and
// beside each in `placeLines` the index of its line: the number of the
// taken lines' line ends before it (a place on the first byte of a line's
// end has that line's index, one on a second byte the next line's: by
// LineEnds::CrLf the CR and an LF after it, by LineEnds::Lf the CR of a CR
// LF and its LF, or an LF alone; a place past the lines taken has an index
// of the lines taken or more). Both have room for kMostMarkedPlaces. Every
// place in the lines taken is listed; places past
// them may be too. Where the places fill their room, fewer lines are taken:
// those they cover.
size_t scanWholeLinesMarked(LineEnds ends, const char* data, size_t filled, size_t& start,
                            std::span<std::string_view> lines, const MarkerProbe& marks, uint32_t* places,
                            uint32_t* placeLines, size_t& placeCount);

// The same two scans by a given set of scans, one that the processor has
// (scanSetAvailable), so that tests can hold each set to the same answers;
// the forms above use bestScanSet().
size_t scanWholeLines(ScanSet scans, LineEnds ends, const char* data, size_t filled, size_t& start,
                      std::span<std::string_view> lines);
size_t scanWholeLinesMarked(ScanSet scans, LineEnds ends, const char* data, size_t filled, size_t& start,
                            std::span<std::string_view> lines, const MarkerProbe& marks, uint32_t* places,
                            uint32_t* placeLines, size_t& placeCount);

}  // namespace services

#pragma once
// Finding lines in a read channel's block, 64 bytes at a time, with the
// scans of byte_scan.h (in their AVX2 form where the processor has it). The
// block must have 64 bytes of slack after its data, so that every load is
// safe; what lies in the slack is never taken into account.

#include <cstddef>
#include <span>
#include <string_view>

namespace services {

// The index of the first CR, LF, NUL or Ctrl-Z in [from, to) of a block, or
// `to` when there is none.
size_t findSpecial(const char* data, size_t from, size_t to);

// The whole lines of the block `data` (`filled` bytes of data) from `start`
// on, into `lines`, as views into the block; `start` ends at the first line
// not taken. A whole line ends in a CR whose next byte is in the block too
// (an LF after the CR goes with it) and holds no LF, NUL or Ctrl-Z and no
// more than kLongestLine bytes: a line that the reading rule (line_rule.h)
// gives as it stands, and finished. Returns how many were taken (up to 512).
size_t scanWholeLines(const char* data, size_t filled, size_t& start, std::span<std::string_view> lines);

}  // namespace services

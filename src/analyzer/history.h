#pragma once
// The sessions of quenfor.hist: the line that a rotating run adds (its
// figures, and those of the lines new since the capture's entry before),
// and the lines read back: the last entry of a capture, and the table of
// --history. The file itself, and how a line is added once and made
// durable with the rotation, are rotation/history_file.h's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"

namespace analyzer {

// One line of quenfor.hist as read back: the values of its keys as they
// stand in the line (a string's decoded; an object's, such as "session", as
// its JSON text).
struct HistoryEntry {
  std::map<std::string, std::string, std::less<>> values;
  std::string capture;
  std::string configuration;  // the configuration's checksum
  int64_t keptBytes = 0;      // the rotated capture's front that holds the kept lines
};

// The line `line` as an entry: nullopt when it is no JSON object of an
// entry (a capture, a keptBytes).
std::optional<HistoryEntry> parseHistoryLine(std::string_view line);

// The last entry of quenfor.hist for the capture `capture` (as the run names
// it), from the file's last MiB; nullopt when there is none, or no file.
std::optional<HistoryEntry> lastHistoryEntry(std::string_view capture);

// The checksum of quenfor.cfg as it stands, as 16 hexadecimal digits: two
// runs counted with the same configuration when it is the same.
std::string configurationChecksum();

// The current time, UTC, in ISO 8601: 2027-01-03T09:08:05Z.
std::string utcTimeNow();

// The run's line of quenfor.hist (without its line end): time, capture,
// lines, the counts, the damage and the figures as -j gives them, keptBytes
// (the work file's length), the configuration's checksum, and "session"
// when it is known. The rotation adds its token.
std::string historyLineOf(const RunState& state, std::string_view time, std::string_view configuration);

}  // namespace analyzer

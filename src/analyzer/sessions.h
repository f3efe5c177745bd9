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
#include <vector>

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

// The capture's name in quenfor.hist: its path as found on disk (the
// letter-case rule applied) without "." steps, so that `quenfor telix.cap`,
// `quenfor ./telix.cap` and `quenfor` name one capture alike.
std::string historyCaptureName(const RunState& state);

// The last entry of quenfor.hist for the capture `capture` (as
// historyCaptureName gives it), from the file's last MiB; nullopt when there
// is none, or no file.
std::optional<HistoryEntry> lastHistoryEntry(std::string_view capture);

// The counts and damage of the lines new since `before`: `now` less the
// entry's; nullopt when the entry lacks them or holds more of a count than
// `now` (it cannot be of the same lines).
std::optional<Tally> sessionTallyOf(const Tally& now, const HistoryEntry& before);

// A session's counts and figures as a JSON object: swings, hits,
// criticals, misses, damage as -j gives them, and the five figures, each
// null where it cannot be formed (no swing, no ordinary hit).
std::string sessionJson(const Tally& session, const AnalyzerConfig& config);

// The session of the run: its figures less those of the capture's last
// entry, when that entry was counted with the configuration whose checksum
// is `configuration` from the same file (its inode); nullopt otherwise.
std::optional<std::string> sessionJsonOf(const RunState& state, std::string_view configuration);

// The checksum of quenfor.cfg as it stands, as 16 hexadecimal digits: two
// runs counted with the same configuration when it is the same.
std::string configurationChecksum();

// The current time, UTC, in ISO 8601: 2027-01-03T09:08:05Z.
std::string utcTimeNow();

// The run's line of quenfor.hist (without its line end): time, capture
// (historyCaptureName),
// lines, the counts, the damage and the figures as -j gives them, keptBytes
// (the work file's length), the capture's inode, the configuration's
// checksum, and "session"
// (sessionJsonOf) when it is known. The rotation adds its token.
std::string historyLineOf(const RunState& state, std::string_view time, std::string_view configuration);

// The sessions of the lines of quenfor.hist `lines` as a table of at most
// 79 columns: a row a rotation (its session, or all its lines when no
// session is known: marked '*'), the last 40 at most, grouped by capture,
// with swings, hits, criticals, misses, accuracy and Damage/Round, and a bar
// of Damage/Round against the largest shown.
std::string historyTableOf(const std::vector<std::string>& lines);

// What --history prints: the table of quenfor.hist's last MiB, or that
// there is no quenfor.hist.
std::string historyTable();

}  // namespace analyzer

#pragma once
// The run's notes: what the player may have got wrong in quenfor.cfg, said
// after the report instead of refusing the run. Each is a line of its own
// beginning "Note: ", shown between the report's last line and the empty
// line after it, never written to quenfor.dat, and given to -j as "notes".

#include <span>
#include <string>
#include <vector>

#include "analyzer/run_state.h"
#include "console/screen.h"

namespace analyzer {

inline constexpr std::string_view kNotePrefix = "Note: ";

// The notes of the damage texts: each "Damage after:" text that gave no kept
// line's damage, and the hit and critical lines that no text gave a number
// (they hold none of the texts, or no number follows the one they hold).
// None without "Damage after:" lines.
std::vector<std::string> damageNotes(const AnalyzerConfig& config, const Tally& tally);

// The note of `count` lines that the last rotation kept and this
// configuration keeps no more (a rotation now drops them for good).
std::string droppedLinesNote(uint64_t count);

// Every note of the run, in this order: damageNotes, then the lines that
// the capture's last rotation kept and the configuration keeps no more
// (linesNoLongerKept; read before the key prompt, so the player can still
// stop the run without rotating).
std::vector<std::string> runNotes(services::ConsoleState& console, const RunState& state);

// Shows each note on a line of its own, from the cursor.
void showNotes(services::ConsoleState& console, std::span<const std::string> notes);

// `json`, one JSON object, with the key "notes" added last: the notes as an
// array of strings, the lines as shown (empty when there are none).
std::string withNotes(std::string json, std::span<const std::string> notes);

}  // namespace analyzer

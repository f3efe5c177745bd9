#pragma once
// The configuration file quenfor.cfg: 14 lines, of which lines 2, 5, 8 and 11
// give the character name and the three markers, whole and untrimmed, and
// line 14 the swings per round as a number. Lines after the 14th are never
// read.

#include "analyzer/run_state.h"
#include "services/screen.h"

namespace analyzer {

inline constexpr std::string_view kConfigFileName = "quenfor.cfg";

// Fills `config` from quenfor.cfg. 53 when the file is missing, 62 when it
// has fewer than 14 lines, 6 or 13 from the number on line 14.
void readConfig(services::ConsoleState& console, AnalyzerConfig& config);

}  // namespace analyzer

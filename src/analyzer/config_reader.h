#pragma once
// The configuration file quenfor.cfg. Its first 14 lines are read as they
// always were: lines 2, 5, 8 and 11 give the character name and the three
// markers, whole and untrimmed, and line 14 the swings per round as a
// number. Every line after the 14th is an extension line when it begins
// with one of these names, in any letter case, directly followed by a colon:
//   Hit marker:            one more hit marker
//   Critical marker:       one more critical-hit marker
//   Miss marker:           one more miss marker
//   Damage after:          a text after which a hit line states its damage
//   Kinds in order:        hit, critical and miss in the order they are
//                          tried ("critical, hit, miss")
//   Ignore lines holding:  a text that makes a line no combat line
//   Target after:          a text after which a kept line names its opponent
//   Target before:         a text before which that name ends
//   Line ends:             LF, for a capture whose lines end in LF alone
// The value is the rest of the line after the colon, one blank after the
// colon left out: "Hit marker: You slash" gives "You slash", and a second
// blank, or one at the end, belongs to the value. Any other line after the
// 14th is ignored, except one whose part before its first colon is one to
// four words of letters that hold a word such as "hit", "miss", "marker",
// "damage", "target" or "line" (any letter case), or that is within two
// letters of a name above, with a value after the colon ("Hit markers: You
// slash", "Dmg after: for ", "Miss: misses"): a mistyped name is refused
// rather than silently ignored. A heading such as "More markers:" with
// nothing after it stays a heading, and a "#" (or any other sign) in front
// puts an extension line out of use.

#include <string_view>

#include "analyzer/run_state.h"
#include "console/screen.h"
#include "files/own_file_names.h"

namespace analyzer {

using services::kConfigFileName;

// Fills `config` from quenfor.cfg. 53 when the file is missing, 62 when it
// has fewer than 14 lines, 6 or 13 from the number on line 14, 5 (with
// `fault` set) for an extension line that cannot be used: an empty value, a
// value holding a line feed (an LF-only line end), a mistyped name, an
// order of the kinds or a line end that cannot be read.
void readConfig(services::ConsoleState& console, AnalyzerConfig& config, ConfigFault& fault);

// Takes one line after the 14th, line number `lineNumber`, into `config`:
// an extension line's value is added, any other line is ignored; both give
// the empty text. A line that cannot be used gives the reason, and `config`
// stays as it was.
std::string readExtensionLine(std::string_view line, int lineNumber, AnalyzerConfig& config);

}  // namespace analyzer

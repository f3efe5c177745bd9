#pragma once
// The tally pass over the work file and the figures derived from it. The
// counts are whole numbers and the damage total the exact sum of each line's
// damage (a Single), at any size; the figures are formed from them with the
// working precision and rounded once.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analyzer/run_state.h"
#include "console/screen.h"

namespace analyzer {

// The damage a combat line states: the number its last ten characters begin
// with, as a Single (0 when they begin with a letter). Colour codes (escape
// sequences from an ESC: "ESC [" with parameter, intermediate and final
// bytes, or ESC with intermediate and final bytes, or as much of one as the
// line holds) are taken out of the line first, so "for 15 damage!ESC[0m"
// gives 15. 6 or 13 from the number text.
Single damageOf(std::string_view line);

// The line without its escape sequences (colour codes), as damageOf
// takes them out; withoutEscapesInto puts it in `text`, whose room is used
// again.
std::string withoutEscapes(std::string_view line);
void withoutEscapesInto(std::string_view line, std::string& text);

// The damage a combat line states after the first of `texts` (in their
// order) that it holds, colour codes taken out as for damageOf: the number
// text that follows the leftmost place of that text, read with the number
// rules (blanks before it skipped), so "for 105 damage!" after "for " gives
// 105. 0 when the line holds none of them. `used`, when given, gets true
// at the index of the text that gave the damage; `gaps`, when given,
// counts the line when it holds none of the texts, or when no number
// follows the one it holds. 6 or 13 from the number text.
Single damageAfter(std::string_view line, std::span<const DamageText> texts, std::vector<bool>* used = nullptr,
                   DamageGaps* gaps = nullptr);

// The tally by its plain rule, the reference that the tests and benchmarks
// compare the pass's own tally (KeptTally, tallyKeptLines) with; the program
// never calls it. Reads "mudtemp" back, classifying each line again, and
// adds its counts and damage to `tally`; 6 when the damage total lies beyond
// the Single range.
void tallyReadBack(services::ConsoleState& console, const AnalyzerConfig& config, Tally& tally);

// The tally of the work file formed while the filtering pass writes it, so
// that the work file need not be read back and split again. Each kept line
// is counted as tallyReadBack counts the line it reads back: the same kind,
// the same damage, the sums in the same order. The first failure that
// counting raises is held and no line after it is counted; it is raised at
// the tally's turn, so that a failure of the pass itself still comes first.
struct KeptTally {
  Tally tally;
  int16_t failure = 0;  // the failure held, 0 for none
  // The damage of the last ten characters of a line without an ESC, as
  // damageOf reads them, kept for the texts met last: the many hit lines
  // that end alike ("16 damage!") are then read once. damageOf depends on
  // those ten bytes alone, so a text held gives what reading it gives. A
  // slot holds a text's bytes and its damage; a text whose reading fails is
  // never held.
  struct DamageSlot {
    uint64_t firstEight = 0;
    uint16_t lastTwo = 0;
    bool held = false;
    Single damage = 0;
  };
  DamageSlot damageSlots[256];
  // The damage of a line that holds an ESC, kept for the last 48 bytes of
  // the lines met last where the damage depends on those bytes alone (its
  // last ten characters and the escape sequence before them lie in them):
  // the coloured hit lines that end alike are then read once. The slots go
  // in pairs, either of which may hold the bytes of its pair.
  struct alignas(64) ColouredSlot {
    uint64_t lastBytes[6] = {};
    bool held = false;
    Single damage = 0;
  };
  ColouredSlot colouredSlots[256];
};

// An empty KeptTally for `config` (a flag for each of its damage texts).
KeptTally keptTallyFor(const AnalyzerConfig& config);

// A kept line: `size` bytes from `text`, a line as the filtering pass writes
// it to the work file (without its line end). `kind` is the kind the pass
// gave the capture line; when `cutAtMarker`, the text is that line from its
// deciding marker on, which reads back as the same kind, and otherwise (line
// feeds taken off its end) it is classified anew. Plain fields, so that an
// array of them is made without a store of its own and filled field by
// field.
struct KeptLine {
  const char* text;
  uint32_t size;
  LineKind kind;
  bool cutAtMarker;
};

// Counts each of `lines` in turn as the tally counts the line read back:
// its kind, a hit's or critical's damage, the damage texts met; the first
// failure is held in `counted` and no line after it is counted, in this call
// or a later one. The choices that do not depend on the line are made once
// for them all.
// `damages`, when given, gets the damage of each hit or critical line in
// turn (of those read before a failure), for the count by opponent and
// attack.
void countKeptLines(KeptTally& counted, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                    Single* damages = nullptr);

// The tally pass over what the filtering pass counted, in tallyReadBack's
// steps: "mudtemp" is opened, `tally` (all zeros) becomes the counts, the
// failure held is raised (and 6 for a damage total beyond the Single
// range), the file is closed.
// Without `workFileMade` (the pass kept its lines in memory alone, -j) no
// file is opened.
void tallyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config, const KeptTally& counted,
                    Tally& tally, bool workFileMade = true);

// 6 when the damage total lies beyond the Single range (it rounds to no
// Single): the total the report stands on must be one.
void checkDamageRange(const Tally& tally);

// accuracy, critPercent, damagePerSwing and damagePerHit, in that order; 6
// for an empty work file or only misses, 11 for criticals without ordinary
// hits. The counts and the damage total enter the working precision as
// they are (the total rounded once to it). damagePerRound is left 0: it is
// formed by the report.
CombatStats computeStats(const Tally& tally);

// damagePerSwing x swingsPerRound, rounded to a Single; 6 beyond its range.
Single damagePerRoundOf(const CombatStats& stats, const AnalyzerConfig& config);

}  // namespace analyzer

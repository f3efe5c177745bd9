#pragma once
// The figures by opponent and by attack as -t shows them after the report
// (two tables that fit an 80-column screen) and as -j writes them (the
// keys "opponents" and "attacks").

#include <optional>
#include <string>
#include <vector>

#include "analyzer/opponents.h"
#include "console/screen.h"

namespace analyzer {

// The figures of one row, formed as the report forms the run's (working
// precision, rounded once to a single); a figure that cannot be formed (no
// ordinary hit for the critical percentage, a result beyond the single
// range) is unset.
struct RowFigures {
  std::optional<Single> accuracy;
  std::optional<Single> critPercent;
  std::optional<Single> damagePerSwing;
  std::optional<Single> damagePerHit;
};
RowFigures figuresOf(const BreakdownCounts& counts);

// `text` in at most `width` cells: as it stands when it fits, else its
// first width - 2 bytes and "..". Control bytes (DEL among them) show as '?'.
std::string cellText(std::string_view text, size_t width);

// A number in at most `width` characters: its digits with two decimals
// (with `decimals`, or for a number that is not whole) when they fit, else
// rounded to a whole number, else in thousands, millions, ... ("1234k",
// "57M"), else in exponent form.
std::string fittedNumber(double value, size_t width, bool decimals = false);

// The lines of -t's tables, each at most 79 characters: the opponents
// (when the configuration tells them apart; otherwise a line that says
// how), an empty line, the attacks.
std::vector<std::string> breakdownLines(const Breakdown& breakdown, const AnalyzerConfig& config);

// Prints breakdownLines, each as a line of its own.
void showBreakdown(services::ConsoleState& console, const Breakdown& breakdown, const AnalyzerConfig& config);

// The keys of -j for the breakdown, each after ", ": "opponents" (only when
// the configuration tells opponents apart) and "attacks", arrays of one
// object a row in the tables' order: name, kind (attacks only), swings,
// hits, criticals, misses, damage, largestDamage, accuracy, critPercent,
// damagePerSwing, damagePerHit; a figure or largest damage that cannot be
// formed is null.
std::string breakdownJsonKeys(const Breakdown& breakdown, const AnalyzerConfig& config);

}  // namespace analyzer

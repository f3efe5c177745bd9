#pragma once
// The statistics report: seven lines, on the screen from the cursor and in
// "quenfor.dat", character for character the same.

#include <array>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"
#include "console/screen.h"
#include "files/own_file_names.h"

namespace analyzer {

using services::kReportFileName;

// The five figure templates, in report order.
inline constexpr std::array<std::string_view, 5> kReportTemplates = {
    "    Accuracy = ##.## %", "    Crit Pct = ##.## %", "Damage/Swing = ##.##",
    "  Damage/Hit = ##.##", "Damage/Round = ##.##"};

// Forms damagePerRound (6 beyond the Single range, before the report file is
// touched), then opens "quenfor.dat", prints the seven lines on the screen,
// writes them to the file and closes it. Without `keepFile` the lines go to
// no file and "quenfor.dat" stays as it is (-j).
void writeReport(services::ConsoleState& console, const AnalyzerConfig& config, CombatStats& stats,
                 bool keepFile = true);

// `bytes` as a JSON string, quotes included: '"' and '\\' escaped, the
// control bytes and DEL as \u00XX. A text that is valid UTF-8 keeps its
// other bytes as they stand; in one that is not (a name is a byte string),
// every byte above 127 stands for the character of the same number
// (\u0080 to \u00ff), so that no byte is lost.
std::string jsonString(std::string_view bytes);

// A figure as a JSON number with the two decimals of the report, rounded as
// the report rounds: 80 gives 80.00. A figure too wide for the report's
// field keeps its digits all the same (100 gives 100.00, 1234567
// 1234567.00), where the report shows the overflow form.
std::string jsonFigure(Single figure);

// The first key of every object that -j prints, the version of the
// output's form, so that a script can tell a later form from this one.
inline constexpr std::string_view kJsonVersionKey = "\"version\": 1, ";

// The run's figures as one JSON object on one line, without a line end:
// version, capture (the path as found on disk), lines (capture lines read), swings, hits,
// criticals, misses, damage (the total), then the five figures of the
// report. Counts are whole numbers in plain digits of any width; the damage
// is the exact total in plain digits (ExactSum::text: 25943997, 400.5, and
// every decimal of a total with a fraction).
std::string figuresAsJson(std::string_view captureName, uint64_t linesRead, const Tally& tally,
                          const CombatStats& stats);

// ", " and the keys swings, hits, criticals, misses and damage of `tally`,
// as figuresAsJson writes them.
std::string countsJsonFields(const Tally& tally);

// The keys of figuresAsJson without the braces around them, for the objects
// that hold them among their own (a line of quenfor.hist).
std::string figuresJsonFields(std::string_view captureName, uint64_t linesRead, const Tally& tally,
                              const CombatStats& stats);

}  // namespace analyzer

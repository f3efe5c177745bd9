#pragma once
// The statistics report: seven lines, on the screen from the cursor and in
// "quenfor.dat", character for character the same.

#include <array>
#include <string>
#include <string_view>

#include "analyzer/run_state.h"
#include "services/screen.h"

namespace analyzer {

inline constexpr std::string_view kReportFileName = "quenfor.dat";

// The five figure templates, in report order.
inline constexpr std::array<std::string_view, 5> kReportTemplates = {
    "    Accuracy = ##.## %", "    Crit Pct = ##.## %", "Damage/Swing = ##.##",
    "  Damage/Hit = ##.##", "Damage/Round = ##.##"};

// Forms damagePerRound (6 beyond the Single range, before the report file is
// touched), then opens "quenfor.dat", prints the seven lines on the screen,
// writes them to the file and closes it.
void writeReport(services::ConsoleState& console, const AnalyzerConfig& config, CombatStats& stats);

}  // namespace analyzer

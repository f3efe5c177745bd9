#include "analyzer/report.h"

#include "analyzer/tally.h"
#include "services/console.h"
#include "services/number_text.h"
#include "services/text_channel.h"

namespace analyzer {

namespace {

inline constexpr std::string_view kStatsSuffix = "'s stats:";

std::array<std::string, 5> figureLines(const CombatStats& stats) {
  const std::array<Single, 5> figures = {stats.accuracy, stats.critPercent, stats.damagePerSwing,
                                         stats.damagePerHit, stats.damagePerRound};
  std::array<std::string, 5> lines;
  for (size_t i = 0; i < lines.size(); ++i)
    lines[i] = services::templateLineText(kReportTemplates[i], figures[i]);
  return lines;
}

}  // namespace

void writeReport(services::ConsoleState& console, const AnalyzerConfig& config, CombatStats& stats) {
  services::checkBreak(console);
  // Formed before the report file is opened, so an overflow here leaves the
  // previous report as it was.
  stats.damagePerRound = damagePerRoundOf(stats, config);
  const std::array<std::string, 5> lines = figureLines(stats);

  services::checkBreak(console);
  services::openChannel(1, kReportFileName, services::ChannelMode::Write);

  services::checkBreak(console);
  services::printItem(console, config.characterName);
  services::printItem(console, kStatsSuffix);
  services::endLine(console);
  services::endLine(console);
  for (const std::string& line : lines) {
    services::printItem(console, line);
    services::endLine(console);
  }

  services::checkBreak(console);
  services::writeText(1, config.characterName);
  services::writeLine(1, kStatsSuffix);
  services::writeLine(1, "");
  for (const std::string& line : lines) services::writeLine(1, line);

  services::checkBreak(console);
  services::closeChannel(1);
}

}  // namespace analyzer

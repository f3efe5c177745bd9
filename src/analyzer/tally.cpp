#include "analyzer/tally.h"

#include "analyzer/filter_pass.h"
#include "services/console.h"
#include "services/number_text.h"
#include "services/text_channel.h"

namespace analyzer {

using services::WorkReal;

Single damageOf(std::string_view line) {
  return services::toSingle(services::parseNumber(lastChars(line, 10)));
}

namespace {

void addOne(Single& count) { count = services::addSingles(count, 1); }

void addDamage(Tally& tally, std::string_view line) {
  tally.damageTotal = services::addSingles(tally.damageTotal, damageOf(line));
}

void countLine(Tally& tally, std::string_view line, LineKind kind) {
  if (kind == LineKind::None) return;
  // The count of the line's kind, found by its rank rather than by a branch
  // for each kind.
  Single* const counts[3] = {&tally.hits, &tally.crits, &tally.misses};
  addOne(*counts[static_cast<int>(kind)]);
  if (kind != LineKind::Miss) addDamage(tally, line);
}

}  // namespace

void tallyWorkFile(services::ConsoleState& console, const AnalyzerConfig& config, Tally& tally) {
  services::checkBreak(console);
  services::openChannel(1, kWorkFileName, services::ChannelMode::Read);
  // The work file's lines begin with the marker that decided them.
  classifyEachLine(
      console, prepareMarkers(config), [] {},
      [&](std::string_view line, Classification decided) { countLine(tally, line, decided.kind); }, [] {},
      true);
  services::checkBreak(console);
  services::closeChannel(1);
}

CombatStats computeStats(const Tally& tally) {
  const WorkReal hits = tally.hits, crits = tally.crits, misses = tally.misses;
  const WorkReal damage = tally.damageTotal;
  CombatStats stats;
  stats.accuracy = services::toSingle(services::divideReal((hits + crits) * 100, (hits + crits) + misses));
  stats.critPercent = services::toSingle(services::divideReal(crits, hits) * 100);
  stats.damagePerSwing = services::toSingle(services::divideReal(damage, (hits + crits) + misses));
  stats.damagePerHit = services::toSingle(services::divideReal(damage, hits + crits));
  return stats;
}

Single damagePerRoundOf(const CombatStats& stats, const AnalyzerConfig& config) {
  return services::toSingle(WorkReal(stats.damagePerSwing) * WorkReal(config.swingsPerRound));
}

}  // namespace analyzer

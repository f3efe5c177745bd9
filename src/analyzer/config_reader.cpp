#include "analyzer/config_reader.h"

#include "services/console.h"
#include "services/number_parse.h"
#include "services/real_math.h"
#include "services/text_channel.h"

namespace analyzer {

void readConfig(services::ConsoleState& console, AnalyzerConfig& config) {
  services::checkBreak(console);
  services::openChannel(1, kConfigFileName, services::ChannelMode::Read);
  // Line by line with no end-of-file test: a short file fails on the read
  // that finds nothing left.
  std::string line14;
  for (int lineNumber = 1; lineNumber <= 14; ++lineNumber) {
    services::checkBreak(console);
    std::string line = services::readLine(1);
    switch (lineNumber) {
      case 2: config.characterName = std::move(line); break;
      case 5: config.hitMarker = std::move(line); break;
      case 8: config.critMarker = std::move(line); break;
      case 11: config.missMarker = std::move(line); break;
      case 14: line14 = std::move(line); break;
      default: break;
    }
  }
  services::checkBreak(console);
  config.swingsPerRound = services::toSingle(services::parseNumber(line14));
  services::checkBreak(console);
  services::closeChannel(1);
}

}  // namespace analyzer

#include "analyzer/filter_pass.h"

#include <cstring>

#include "services/console.h"
#include "services/number_text.h"
#include "services/real_math.h"
#include "services/text_channel.h"

namespace analyzer {

int16_t findText(std::string_view line, std::string_view marker) {
  if (line.empty()) return 0;
  if (marker.empty()) return 1;
  if (marker.size() > line.size()) return 0;
  const void* found = memmem(line.data(), line.size(), marker.data(), marker.size());
  if (found == nullptr) return 0;
  return static_cast<int16_t>(static_cast<const char*>(found) - line.data() + 1);
}

Classification classifyLine(std::string_view line, const AnalyzerConfig& config) {
  if (int16_t p = findText(line, config.hitMarker); p > 0) return {LineKind::Hit, p};
  if (int16_t p = findText(line, config.critMarker); p > 0) return {LineKind::Critical, p};
  if (int16_t p = findText(line, config.missMarker); p > 0) return {LineKind::Miss, p};
  return {};
}

std::string_view lastChars(std::string_view text, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

namespace {

// The kept part of a classified line, as it goes to the work file. A line
// that ends in LF (the last line of data that ends after a bare LF) would
// read back joined to its own CR LF, so its trailing LFs are not written.
std::string_view keptPart(std::string_view line, int16_t position) {
  std::string_view kept = lastChars(line, static_cast<int>(line.size()) - position + 1);
  while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
  return kept;
}

// Reads channel 1 to its end, writing the kept lines to channel 2; when
// `console` shows progress, the counter goes on the progress row before
// each line is read.
void copyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config,
                   bool showProgress) {
  services::Single lineCounter = 0;
  std::string line;
  while (true) {
    services::checkBreak(console);
    if (services::atEndOfFile(1)) break;
    if (showProgress) {
      lineCounter = services::toSingle(services::WorkReal(lineCounter) + 1);
      services::moveCursor(console, kProgressRow, 1);
      services::printItem(console, kProgressLabel);
      services::printItem(console, services::numberItemText(lineCounter));
      services::endLine(console);
    }
    services::readLine(1, line);
    Classification decided = classifyLine(line, config);
    if (decided.kind == LineKind::None) continue;
    services::writeLine(2, keptPart(line, decided.position));
  }
}

}  // namespace

int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::Read);
  services::openChannel(2, kWorkFileName, services::ChannelMode::Write);
  copyKeptLines(console, config, true);
  int64_t taken = services::bytesTakenFromHost(1);
  services::checkBreak(console);
  services::closeChannel(2);
  services::closeChannel(1);
  return taken;
}

void filterAppendedLines(services::ConsoleState& console, std::string_view captureName,
                         const AnalyzerConfig& config, int64_t offset) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::Read);
  services::skipToOffset(1, offset);
  if (services::atEndOfFile(1)) {
    services::closeChannel(1);
    return;
  }
  services::openChannel(2, kWorkFileName, services::ChannelMode::Append);
  copyKeptLines(console, config, false);
  services::closeChannel(2);
  services::closeChannel(1);
}

}  // namespace analyzer

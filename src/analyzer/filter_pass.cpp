#include "analyzer/filter_pass.h"

#include "analyzer/line_walk.h"
#include "analyzer/pass_output.h"
#include "console/console.h"
#include "files/text_channel.h"

namespace analyzer {

std::string_view lastChars(std::string_view text, int count) {
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

namespace {

// Reads channel 1 to its end into `output`. A read that waits (a capture
// that trickles in) shows what is held first.
void walkCapture(services::ConsoleState& console, const AnalyzerConfig& config, PassOutput& output) {
  console.beforeAttending = [&] { output.flushUnlessWriting(); };
  struct StepDone {
    services::ConsoleState& console;
    ~StepDone() { console.beforeAttending = nullptr; }
  } stepDone{console};
  classifyEachLine(console, prepareMarkers(config),
                   LineWalk{
                       .beforeLine = [&] { output.countRow(); },
                       .onLine = [&](std::string_view line, Classification decided) { output.listLine(line, decided); },
                       .beforeLooking = [&] { output.flush(); },
                       .afterLines = [&] { output.writeKeptLines(); },
                       .onQuietLines = [&](std::span<const std::string_view> lines,
                                           std::span<const Classification> decided, KeptLines kept) {
                         return output.listQuietLines(lines, decided, kept);
                       },
                   });
  output.flush();
}

// Reads channel 1 to its end, writing the kept lines to channel 2 and the
// counter on the progress row before each line is read; gives the count.
Single copyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config, KeptTally* counted,
                     Breakdown* breakdown) {
  PassOutput output(console, config, breakdown);
  try {
    walkCapture(console, config, output);
  } catch (...) {
    output.flushLeaving();
    throw;
  }
  if (counted != nullptr) *counted = output.keptTally();
  return output.linesCounted();
}

}  // namespace

int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config, std::string_view typedName, Single* linesRead,
                      KeptTally* counted, services::FileIdentity* fileRead,
                      services::WrittenContent* workWritten, bool keepWork, Breakdown* breakdown) {
  services::checkBreak(console);
  services::openChannel(1, captureName, services::ChannelMode::ReadFinished, typedName, captureLineEnds(config));
  services::openChannel(2, kWorkFileName, keepWork ? services::ChannelMode::WriteOwn : services::ChannelMode::Discard);
  const Single lines = copyKeptLines(console, config, counted, breakdown);
  if (linesRead != nullptr) *linesRead = lines;
  const int64_t unread = services::unreadOffset(1);
  if (fileRead != nullptr) *fileRead = services::channelFile(1);
  services::checkBreak(console);
  services::closeChannel(2, workWritten);
  services::closeChannel(1);
  return unread;
}

}  // namespace analyzer

#include "analyzer/filter_pass.h"

#include <algorithm>
#include <string>

#include "analyzer/line_walk.h"
#include "analyzer/pass_output.h"
#include "console/console.h"
#include "files/text_channel.h"
#include "host/name_lookup.h"
#include "rotation/capture_rewrite.h"
#include "rotation/rotation_record.h"

namespace analyzer {

std::string_view lastChars(std::string_view text, int count) {
  // Also keeps a negative count from becoming a huge size in the casts below. For "abcdef" and 2
  // the start is 6 - 2 = 4, giving "ef", a view into the caller's text.
  if (count <= 0) return {};
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

namespace {

// Reads channel 1 to its end into `output`. A read that waits (a capture
// that trickles in) shows what is held first.
void walkCapture(services::ConsoleState& console, const AnalyzerConfig& config, PassOutput& output) {
  console.beforeAttending = [&] { output.flushUnlessWriting(); };
  // The hook refers to `output`, which dies with the caller, so it must be cleared on every way
  // out. After a throw it is already off when copyKeptLines catches.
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

// Reads channel 1 to its end, writing the kept lines to channel 2 (when it
// is to reach its file, `keepWork`) and the counter on the progress row
// before each line is read; gives the count.
uint64_t copyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config, KeptTally* counted,
                       Breakdown* breakdown, bool keepWork) {
  PassOutput output(console, config, breakdown, keepWork);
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

namespace {

// The first block of the file open on `fd` (less where it is shorter or
// cannot be read: a FIFO, a device).
std::string frontOf(int fd) {
  std::string bytes(4096, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = services::readSomeAt(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

bool isOwnFileName(std::string_view name) {
  // "./quenfor.dat" is in the current directory too; a name with any other
  // directory is not.
  while (name.starts_with("./") || name.starts_with(".\\")) name.remove_prefix(2);
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  for (const std::string& own :
       {std::string(kWorkFileName), std::string(services::kRecordName), std::string(services::kHistoryName),
        std::string(services::kReportFileName), std::string(services::kConfigFileName),
        services::partNameFor(std::string(services::kOldCaptureName))})
    if (services::equalIgnoringCase(name, own)) return true;
  return false;
}

int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config, std::string_view typedName, uint64_t* linesRead,
                      KeptTally* counted, services::FileIdentity* fileRead,
                      services::WrittenContent* workWritten, bool keepWork, Breakdown* breakdown,
                      std::optional<uint64_t>* readSample) {
  services::checkBreak(console);
  if (isOwnFileName(captureName)) throw services::Failure{services::kFileAlreadyOpen};
  // A capture that trickles in (a FIFO), or waits for its writer, lets the
  // console act meanwhile.
  const services::Attendant attendant = services::attendantOf(console);
  services::openChannel(1, captureName, services::ChannelMode::ReadFinished, typedName, captureLineEnds(config),
                        attendant);
  services::openChannel(2, kWorkFileName, keepWork ? services::ChannelMode::WriteOwn : services::ChannelMode::Discard,
                        {}, services::LineEnds::CrLf, attendant);
  // The capture's first bytes as the pass begins: a capture written anew
  // from its start while the pass reads it does not pass for what was read.
  const std::string firstBytes = readSample != nullptr ? frontOf(services::channelDescriptor(1)) : std::string();
  const uint64_t lines = copyKeptLines(console, config, counted, breakdown, keepWork);
  if (linesRead != nullptr) *linesRead = lines;
  const int64_t unread = services::unreadOffset(1);
  if (fileRead != nullptr) *fileRead = services::channelFile(1);
  // A few blocks of what was read, while the capture is open: a capture
  // that cannot give them back (cut short already) gets a sample that no
  // capture matches.
  if (readSample != nullptr) {
    struct stat info;
    const int fd = services::channelDescriptor(1);
    if (services::fileStatus(fd, info) && S_ISREG(info.st_mode)) {
      const std::string now = frontOf(fd);
      const size_t both = std::min({now.size(), firstBytes.size(), static_cast<size_t>(unread)});
      const bool sameStart = now.compare(0, both, firstBytes, 0, both) == 0;
      *readSample = sameStart ? services::sampleOfRead(fd, unread).value_or(0) : 0;
    }
  }
  services::checkBreak(console);
  services::closeChannel(2, workWritten);
  services::closeChannel(1);
  return unread;
}

}  // namespace analyzer

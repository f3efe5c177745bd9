/*
 * Replaces the capture by the work file while keeping the old capture, as three command lines run
 * strictly in order. rotationCommands forms the texts, and rotateCapture pairs each by index with
 * the checks it runs under. beginCapturesCopy can start the first copy ahead of time; the
 * EarlyCopy it fills is then handed to rotateCapture.
 */
#include "analyzer/rotation_commands.h"

#include "console/console.h"
#include "files/own_file_names.h"
#include "rotation/command_runner.h"

namespace analyzer {

std::array<std::string, 3> rotationCommands(std::string_view captureName) {
  const std::string name(captureName);
  const std::string work(services::kWorkFileName);
  const std::string old(services::kOldCaptureName);
  return {"copy " + name + " " + old, "copy " + work + " " + name, "del " + work};
}

bool rotateCapture(services::ConsoleState& console, std::string_view captureName, int64_t unreadFrom,
                   services::FileIdentity file, std::string_view typedName,
                   const services::WrittenContent* work, std::string_view historyLine,
                   std::optional<uint64_t> readSample, char lineEnd, services::EarlyCopy* early) {
  const std::array<std::string, 3> commands = rotationCommands(captureName);
  // The capture's copy and its rewrite are of the file the pass read, while
  // it still begins with what the pass read; the rewrite keeps what the pass
  // did not read.
  std::optional<services::ReadPart> read;
  // Without a sample, read stays empty and the first copy gets no sourceRead; unreadFrom still
  // reaches the rewrite through keep.
  if (readSample) read = services::ReadPart{unreadFrom, *readSample};
  // The entries stand in the order of commands, so reordering one array alone would put a command
  // under another's checks.
  const std::array<services::CopyChecks, 3> checks = {
      services::CopyChecks{.source = file, .keep = std::nullopt, .sourceRead = read, .early = early},
      services::CopyChecks{.source = std::nullopt,
                           .keep = services::KeptTail{.from = unreadFrom,
                                                      .file = file,
                                                      .written = work != nullptr ? std::optional(*work) : std::nullopt,
                                                      .history = std::string(historyLine),
                                                      .sample = readSample,
                                                      .lineEnd = lineEnd},
                           .sourceRead = std::nullopt},
      services::CopyChecks{},
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    services::checkBreak(console);
    // The order protects the data: the capture is overwritten only after its copy succeeded, and
    // the work file is deleted only after the rewrite did.
    if (!services::runCommand(console, commands[i], checks[i], typedName)) return false;
  }
  return true;
}

void beginCapturesCopy(std::string_view captureName, std::string_view typedName, services::EarlyCopy& into) {
  services::beginCopy(captureName, services::kOldCaptureName, typedName, into);
}

}  // namespace analyzer

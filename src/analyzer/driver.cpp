#include "analyzer/driver.h"

#include <new>

#include "analyzer/config_reader.h"
#include "analyzer/error_handler.h"
#include "analyzer/filter_pass.h"
#include "analyzer/report.h"
#include "analyzer/rotation.h"
#include "analyzer/run_state.h"
#include "analyzer/tally.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/host_calls.h"

namespace analyzer {

namespace {

inline constexpr std::string_view kDefaultCaptureName = "telix.cap";

// Where the installation puts the sample configuration; the build names it.
#ifndef QUENFOR_EXAMPLES_DIR
#define QUENFOR_EXAMPLES_DIR "/usr/local/share/doc/quenfor/examples"
#endif

inline constexpr std::string_view kUsage =
    "Usage: quenfor [-n] [CAPTURE-FILE]\n"
    "\n"
    "Reads the terminal capture CAPTURE-FILE (default telix.cap), counts the hit,\n"
    "critical and miss lines that quenfor.cfg describes, and shows accuracy, critical\n"
    "percentage and damage per swing, hit and round. The report also goes to\n"
    "quenfor.dat. After a key press the capture is kept as capture.old and replaced\n"
    "by its combat lines alone.\n"
    "\n"
    "Keys: Ctrl+C breaks off the run, Ctrl+S pauses and resumes, Ctrl+P echoes the\n"
    "screen to the printer (lp).\n"
    "\n"
    "  -n, --no-rotate  show the figures only: no key wait, the capture and\n"
    "                   capture.old stay as they are (to try a configuration)\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "A capture file named like an option is reached as ./--help.\n"
    "A sample configuration to copy into place as quenfor.cfg is installed as\n"
    "  " QUENFOR_EXAMPLES_DIR "/quenfor.cfg\n";

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string chooseCaptureName(std::string_view tail) {
  std::string_view name = trimBlanks(tail);
  return std::string(name.empty() ? kDefaultCaptureName : name);
}

std::optional<std::string> commandLineInfo(std::string_view tail) {
  // The tail arrives upper-cased, so the options match in any letter case.
  std::string_view option = trimBlanks(tail);
  if (option == "-H" || option == "--HELP") return std::string(kUsage);
  if (option == "--VERSION") return std::string(kBanner) + "\n";
  return std::nullopt;
}

RunRequest readRunRequest(std::string_view tail) {
  std::string_view rest = tail;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::string_view word = rest.substr(0, rest.find(' '));
  if (word != "-N" && word != "--NO-ROTATE") return {true, tail};
  return {false, rest.substr(word.size())};
}

void pauseForKey(services::ConsoleState& console) {
  services::endLine(console);
  services::printItem(console, "Hit any key to continue..");
  services::endLine(console);
  services::waitForKey(console);
}

void runAnalyzer(services::ConsoleState& console, std::string_view tail, std::string_view typedTail) {
  RunState state;
  const RunRequest request = readRunRequest(tail);
  // The typed tail lies byte for byte over the tail.
  const std::string_view typedCaptureTail =
      typedTail.size() == tail.size()
          ? typedTail.substr(static_cast<size_t>(request.captureTail.data() - tail.data()), request.captureTail.size())
          : request.captureTail;
  int16_t failureNumber = 0;
  try {
    services::checkBreak(console);
    readConfig(console, state.config);
    services::checkBreak(console);
    state.tally = Tally{};
    services::checkBreak(console);
    state.captureName = chooseCaptureName(request.captureTail);
    state.typedCaptureName = chooseCaptureName(typedCaptureTail);
    services::checkBreak(console);
    services::clearScreen(console);
    services::printItem(console, kBanner);
    services::endLine(console);
    services::endLine(console);
    services::checkBreak(console);
    state.captureUnreadFrom = filterCapture(console, state.captureName, state.config, state.typedCaptureName);
    services::checkBreak(console);
    tallyWorkFile(console, state.config, state.tally);
    state.stats = computeStats(state.tally);
    services::checkBreak(console);
    writeReport(console, state.config, state.stats);
    services::checkBreak(console);
    if (!request.rotate) {
      // The figures alone: the empty line that the pause begins with, then
      // the work file goes and the capture stays as it is.
      services::endLine(console);
      services::checkBreak(console);
      services::runCommand(console, "del " + std::string(kWorkFileName));
      services::endProgram(console, 0);
    }
    pauseForKey(console);
    services::checkBreak(console);
    services::endLine(console);
    services::checkBreak(console);
    // A failed command stops the rotation; its message is on the screen.
    const bool rotated = rotateCapture(console, state.captureName, state.captureUnreadFrom, state.typedCaptureName);
    services::checkBreak(console);
    services::endProgram(console, rotated ? 0 : 1);
  } catch (const services::Failure& failure) {
    failureNumber = failure.number;
  } catch (const std::bad_alloc&) {
    failureNumber = services::kOutOfStringSpace;
  }
  handleError(console, state.captureName, failureNumber);
}

int runProgram(const std::vector<std::string>& arguments) {
  const std::string tail = services::commandTail(arguments);
  if (std::optional<std::string> info = commandLineInfo(tail)) {
    services::writeStandardOutput(*info);
    return 0;
  }
  services::ConsoleState console = services::startConsole();
  // A signal or a slow capture while a host call waits reaches the console;
  // the hook goes with the console it names.
  services::ScopedAttendHook attend([&console] { services::attendConsole(console); });
  try {
    runAnalyzer(console, tail, services::typedCommandTail(arguments));
  } catch (const services::ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace analyzer

#include "analyzer/driver.h"

#include <sys/stat.h>

#include <chrono>
#include <new>
#include <thread>
#include <optional>

#include "analyzer/breakdown_report.h"
#include "analyzer/config_reader.h"
#include "analyzer/error_handler.h"
#include "analyzer/filter_pass.h"
#include "analyzer/sessions.h"
#include "analyzer/config_notes.h"
#include "analyzer/report.h"
#include "analyzer/rotation_commands.h"
#include "analyzer/run_state.h"
#include "analyzer/tally.h"
#include "rotation/capture_lock.h"
#include "rotation/capture_mark.h"
#include "rotation/capture_rewrite.h"
#include "rotation/rotation_record.h"
#include "console/console.h"
#include "rotation/command_runner.h"
#include "rotation/early_copy.h"
#include "host/failure.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"
#include "host/program_path.h"

namespace analyzer {

namespace {

inline constexpr std::string_view kDefaultCaptureName = "telix.cap";
inline constexpr std::string_view kAnotherRun = "Another quenfor run is working in this directory";

// Where the installation puts the sample configuration, relative to the
// installation's prefix (or absolute); the build names them.
#ifndef QUENFOR_INSTALL_BINDIR
#define QUENFOR_INSTALL_BINDIR "bin"
#endif
#ifndef QUENFOR_INSTALL_DOCDIR
#define QUENFOR_INSTALL_DOCDIR "share/doc/quenfor"
#endif

using services::kSampleName;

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

std::string usageText(std::string_view samplePath) {
  // At most 24 lines of at most 80 columns: the whole text stays on an
  // 80 x 25 terminal with the shell's prompt below it.
  return "Usage: quenfor [-n | -j | -t] [CAPTURE-FILE]   (default CAPTURE-FILE: telix.cap)\n"
         "\n"
         "Counts the hit, critical and miss lines of the terminal capture that quenfor.cfg\n"
         "describes and shows accuracy, critical percentage and damage per swing, hit\n"
         "and round, also in quenfor.dat. After a key press the capture is kept as\n"
         "capture.old and replaced by its combat lines alone.\n"
         "\n"
         "  -n, --no-rotate  show the figures only: no key wait, nothing rotated\n"
         "  -j, --json       as -n, drawn nowhere: the figures as one JSON object\n"
         "  -t, --targets    show the figures per opponent and per attack\n"
         "  --history        show the sessions recorded in quenfor.hist\n"
         "  -h, --help       show this text\n"
         "  --version        show the version\n"
         "Options come first; a capture named like an option is reached as ./--help.\n"
         "Keys: Ctrl+C breaks off, Ctrl+S pauses, Ctrl+P echoes the screen to lp.\n"
         "\n"
         "quenfor.cfg must be in the current directory, with CR LF line ends. Copy the\n"
         "sample configuration and edit it:\n"
         "  " + std::string(samplePath) + "\n"
         "Record a session with script -a, which appends with CR LF line ends:\n"
         "  script -q -f -a telix.cap -c 'telnet mud.example.org 4000'\n"
         "See quenfor(1) for the configuration's extension lines and the error words.\n";
}

std::string installedSamplePath(std::string_view programPath) {
  const std::string_view docDir = QUENFOR_INSTALL_DOCDIR;
  if (!docDir.empty() && docDir.front() == '/') return std::string(docDir) + "/" + std::string(kSampleName);
  // The prefix: the program's directory without the installation's
  // binary directory ("bin", or a deeper one). Not directoryOf: a path
  // without a '/' (an unknown program path is empty) gives "", not ".".
  std::string_view prefix = programPath.substr(0, programPath.rfind('/') == std::string_view::npos
                                                      ? 0
                                                      : programPath.rfind('/'));
  std::string_view binDir = QUENFOR_INSTALL_BINDIR;
  if (prefix.size() >= binDir.size() && prefix.substr(prefix.size() - binDir.size()) == binDir &&
      (prefix.size() == binDir.size() || prefix[prefix.size() - binDir.size() - 1] == '/')) {
    prefix.remove_suffix(binDir.size());
    if (!prefix.empty()) prefix.remove_suffix(1);
  } else {
    return std::string(prefix) + "/../" + std::string(docDir) + "/" + std::string(kSampleName);
  }
  return std::string(prefix) + "/" + std::string(docDir) + "/" + std::string(kSampleName);
}

std::string samplePath() {
  const std::string installed = installedSamplePath(services::programPath());
  if (services::regularFileExists(installed)) return installed;
#ifdef QUENFOR_SOURCE_SAMPLE
  if (services::regularFileExists(QUENFOR_SOURCE_SAMPLE)) return QUENFOR_SOURCE_SAMPLE;
#endif
  return installed;
}

std::optional<std::string> commandLineInfo(std::string_view tail) {
  // The tail arrives upper-cased, so the options match in any letter case.
  std::string_view option = trimBlanks(tail);
  if (option == "-H" || option == "--HELP") return usageText(samplePath());
  if (option == "--VERSION") return std::string(kBanner) + "\n";
  if (option == "--HISTORY") return historyTable();
  return std::nullopt;
}

RunRequest readRunRequest(std::string_view tail) {
  std::string_view rest = tail;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::string_view word = rest.substr(0, rest.find(' '));
  if (word == "-N" || word == "--NO-ROTATE") return {false, false, rest.substr(word.size())};
  if (word == "-J" || word == "--JSON") return {false, true, rest.substr(word.size())};
  if (word == "-T" || word == "--TARGETS") return {false, false, rest.substr(word.size()), true};
  return {true, false, tail};
}

void pauseForKey(services::ConsoleState& console) {
  services::endLine(console);
  services::printItem(console, "Hit any key to continue..");
  services::endLine(console);
  services::waitForKey(console);
}

namespace {

// The end of a run that rotates nothing: the work file goes and the capture
// stays as it is. -n shows the empty line that the pause begins with, -t
// the tables by opponent and attack after it; -j, which made no work file,
// prints the figures (and those by opponent and attack) as JSON instead of
// anything on the screen.
[[noreturn]] void endWithoutRotating(services::ConsoleState& console, const RunState& state,
                                     const RunRequest& request, const Breakdown* breakdown) {
  if (request.json) {
    services::checkBreak(console);
    std::string figures = figuresAsJson(historyCaptureName(state), state.linesRead, state.tally, state.stats);
    // The lines new since the capture's last rotation, when it is known.
    if (const std::optional<std::string> session = sessionJsonOf(state, configurationChecksum()))
      figures.insert(figures.size() - 1, ", \"session\": " + *session);
    // The breakdown's keys go before the object's closing brace.
    if (breakdown != nullptr) figures.insert(figures.size() - 1, breakdownJsonKeys(*breakdown, state.config));
    // A script that reads the object must not take a run whose object went
    // nowhere (a full disk, a closed pipe) for one that gave it.
    const bool written = services::writeStandardOutput(console, withNotes(std::move(figures), state.notes) + "\n");
    services::endProgram(console, written ? 0 : 1);
  }
  services::endLine(console);
  if (request.targets && breakdown != nullptr) {
    services::checkBreak(console);
    showBreakdown(console, *breakdown, state.config);
  }
  services::checkBreak(console);
  // A work file whose removal may not be on disk ends the run with 1.
  const bool removed = services::runCommand(console, "del " + std::string(kWorkFileName));
  services::endProgram(console, removed ? 0 : 1);
}

}  // namespace

namespace {

// The part of the typed tail that names the capture: the typed tail lies
// byte for byte over the tail.
std::string_view typedCaptureTailOf(std::string_view tail, std::string_view typedTail, const RunRequest& request) {
  return typedTail.size() == tail.size()
             ? typedTail.substr(static_cast<size_t>(request.captureTail.data() - tail.data()), request.captureTail.size())
             : request.captureTail;
}

}  // namespace

void runAnalyzer(services::ConsoleState& console, std::string_view tail, std::string_view typedTail,
                 services::CaptureHold* readingGate) {
  RunState state;
  const RunRequest request = readRunRequest(tail);
  const std::string_view typedCaptureTail = typedCaptureTailOf(tail, typedTail, request);
  int16_t failureNumber = 0;
  try {
    services::checkBreak(console);
    state.phase = RunPhase::Configuration;
    readConfig(console, state.config, state.configFault);
    state.phase = RunPhase::Starting;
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
    // The capture may keep its open or its first read waiting (a FIFO that
    // nobody writes yet, a long run of NUL bytes): the banner shows first.
    services::presentConsole(console);
    services::checkBreak(console);
    state.phase = RunPhase::Filtering;
    // The pass counts the lines it keeps as the tally would read them back,
    // and by opponent and attack where those figures are asked for.
    KeptTally counted;
    // -j writes no file: its kept lines and its report are counted and
    // formed in memory alone.
    const bool keepFiles = !request.json;
    std::optional<Breakdown> breakdown;
    if (request.json || request.targets) breakdown.emplace(state.config);
    // A run that rotates copies the capture to capture.old while the pass
    // reads it: the disk writes the copy as the pass works.
    services::EarlyCopy early;
    if (request.rotate) beginCapturesCopy(state.captureName, state.typedCaptureName, early);
    {
      struct CaptureRead {
        services::CaptureHold* gate;
        ~CaptureRead() {
          if (gate != nullptr) gate->release();
        }
      } read{readingGate};
      state.captureUnreadFrom =
          filterCapture(console, state.captureName, state.config, state.typedCaptureName, &state.linesRead, &counted,
                        &state.captureFile, &state.workWritten, keepFiles, breakdown ? &*breakdown : nullptr,
                        &state.captureSample);
    }
    services::checkBreak(console);
    state.phase = RunPhase::Tally;
    tallyKeptLines(console, state.config, counted, state.tally, keepFiles);
    if (breakdown && breakdown->failure != 0) throw services::Failure{breakdown->failure};
    state.phase = RunPhase::Figures;
    state.stats = computeStats(state.tally);
    services::checkBreak(console);
    state.phase = RunPhase::Report;
    writeReport(console, state.config, state.stats, keepFiles);
    state.notes = runNotes(console, state);
    showNotes(console, state.notes);
    services::checkBreak(console);
    state.phase = RunPhase::Rotation;
    if (!request.rotate) endWithoutRotating(console, state, request, breakdown ? &*breakdown : nullptr);
    pauseForKey(console);
    services::checkBreak(console);
    services::endLine(console);
    services::checkBreak(console);
    // A failed command stops the rotation; its message is on the screen. The
    // rotation's line of quenfor.hist is added exactly when the capture is
    // rewritten.
    const std::string historyLine = historyLineOf(state, utcTimeNow(), configurationChecksum());
    const bool rotated = rotateCapture(console, state.captureName, state.captureUnreadFrom, state.captureFile,
                                       state.typedCaptureName, &state.workWritten, historyLine, state.captureSample,
                                       captureLineEnds(state.config) == services::LineEnds::Lf ? '\n' : '\r',
                                       &early);
    services::checkBreak(console);
    services::endProgram(console, rotated ? 0 : 1);
  } catch (const services::Failure& failure) {
    failureNumber = failure.number;
  } catch (const std::bad_alloc&) {
    failureNumber = services::kOutOfStringSpace;
  }
  if (request.json) reportFailureAsJson(console, state, failureNumber);
  handleError(console, state, failureNumber);
}

namespace {

// A run that cannot start: its one-line reason on standard output, or with
// -j as the JSON failure object with error 0 (no numbered failure), so that
// a script still reads one object. Status 1.
int refuseRun(std::string_view reason, bool json) {
  if (json) {
    services::writeStandardOutput("{" + std::string(kJsonVersionKey) + "\"error\": 0, \"message\": " + jsonString(reason) + "}\n");
  } else {
    services::writeStandardOutput(std::string(reason) + "\n");
  }
  return 1;
}

// How long a run waits for another that holds the directory's lock while a
// record of an unfinished rotation stands there: a rewrite or a recovery
// under way, which ends within moments.
constexpr auto kRecoveryWait = std::chrono::seconds(1);

// The directory's lock, taken again for a second at most while another run
// holds it and the record of a rotation stands in the directory.
services::DirectoryLock lockDirectoryAfterRecovery() {
  const auto deadline = std::chrono::steady_clock::now() + kRecoveryWait;
  for (;;) {
    services::DirectoryLock lock = services::lockCurrentDirectory();
    struct stat found;
    if (lock.held || !services::nameStatus(services::kRecordName.data(), found, false) ||
        std::chrono::steady_clock::now() >= deadline)
      return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// -j reads only: it takes the directory's lock solely to finish a rotation
// that a run left unfinished here, only when it gets the lock at once (or
// once a rewrite or a recovery that holds it is over), and lets it go again
// at once, so that it never makes another run refuse. A run that keeps the
// lock is left to it. The reason when the rotation cannot be finished.
std::optional<std::string> finishCrashedRotationReadingOnly(const std::string& capturePath) {
  struct stat found;
  if (!services::nameStatus(services::kRecordName.data(), found, false)) return std::nullopt;
  const services::DirectoryLock lock = lockDirectoryAfterRecovery();
  if (!lock.held) return std::nullopt;
  return services::finishEarlierRotation(capturePath);
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  const std::string tail = services::commandTail(arguments);
  if (std::optional<std::string> info = commandLineInfo(tail)) {
    return services::writeStandardOutput(*info) ? 0 : 1;
  }
  const RunRequest request = readRunRequest(tail);
  const bool json = request.json;
  const std::string typedTail = services::typedCommandTail(arguments);
  const std::string capturePath =
      services::resolveName(chooseCaptureName(request.captureTail),
                            chooseCaptureName(typedCaptureTailOf(tail, typedTail, request)));
  // A capture named like one of the program's own files is refused (55)
  // once the run reads it; nothing under that name is touched before. Only
  // the rotation of the capture this run reads is finished.
  const bool ownName = isOwnFileName(capturePath);
  // One run at a time in a directory, and one run that may rotate at a time
  // on a capture, wherever it is reached from; before anything is read, the
  // rotation an earlier run left unfinished is finished. -j takes no lock
  // that it keeps.
  std::optional<services::DirectoryLock> lock;
  services::CaptureHold capture;
  if (json) {
    if (std::optional<std::string> problem = ownName ? std::nullopt : finishCrashedRotationReadingOnly(capturePath))
      return refuseRun(*problem, json);
  } else {
    lock.emplace(lockDirectoryAfterRecovery());
    if (!lock->held) return refuseRun(kAnotherRun, json);
    if (request.rotate) {
      capture = services::holdCaptureForRun(capturePath);
      if (capture.busy()) return refuseRun(services::kAnotherRunOnCapture, json);
    }
    if (!ownName)
      if (std::optional<std::string> problem = services::finishEarlierRotation(capturePath))
        return refuseRun(*problem, json);
  }
  // A run that reads the capture without holding it waits for a rewrite
  // under way, and keeps one from beginning until it ends.
  if (!request.rotate) {
    capture = services::enterReadingGate(capturePath);
    if (capture.busy()) return refuseRun(services::kCaptureBeingRotated, json);
  }
  // A rotation of the capture begun in another directory and left there
  // unfinished: the capture may be half rewritten, and is read by no run
  // (a mark that marks nothing is tidied away, except by -j, which writes
  // nothing).
  if (std::optional<std::string> problem = services::rotationUnfinishedElsewhere(capturePath, !json))
    return refuseRun(*problem, json);
  services::ConsoleState console = json ? services::startSilentConsole() : services::startConsole();
  int status = 0;
  try {
    runAnalyzer(console, tail, typedTail, request.rotate ? nullptr : &capture);
  } catch (const services::ProgramEnd& end) {
    status = end.status;
  }
  return status;
}

}  // namespace analyzer

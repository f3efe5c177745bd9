#pragma once
// The driver: one run from start to end, one call per phase, in the order of
// the run. It owns the run state and the console, and it holds the one catch
// for numbered failures.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "rotation/capture_lock.h"

namespace analyzer {

// The banner's text, first line of the screen.
inline constexpr std::string_view kBanner = "Quenfor v1.02 - combat figures from your MUD capture";

// The program: the arguments after its name in, the exit status out. The
// conventions -h, --help and --version answer on standard output and touch
// nothing else; every other tail runs the analyzer.
int runProgram(const std::vector<std::string>& arguments);

// The whole run on an already started console; ends by throwing
// services::ProgramEnd (endProgram, the break ending or the error handler).
// `typedTail` is the tail as typed, before its letters were upper-cased.
// `readingGate`, the capture's gate that a run that only reads holds
// (capture_lock.h), is let go as soon as the filtering pass has read the
// capture, however the pass ends, so that nothing after it (an error
// screen waiting for its key) keeps a rotation elsewhere waiting.
[[noreturn]] void runAnalyzer(services::ConsoleState& console, std::string_view tail, std::string_view typedTail,
                              services::CaptureHold* readingGate = nullptr);

// The capture file's name from the command-line tail: blanks removed at both
// ends, "telix.cap" when nothing remains.
std::string chooseCaptureName(std::string_view tail);

// What the command-line tail asks of the run: a first word -N or
// --NO-ROTATE (the tail arrives upper-cased) asks for the figures alone,
// without the key wait and the rotation; -J or --JSON for the same drawn
// nowhere, the figures as one JSON object on standard output. The rest of
// the tail names the capture; -T or --TARGETS as -N, with the tables by
// opponent and by attack after the report. Any other tail is the capture's
// name as it stands.
struct RunRequest {
  bool rotate = true;
  bool json = false;
  std::string_view captureTail;
  bool targets = false;
};
RunRequest readRunRequest(std::string_view tail);

// An empty line, "Hit any key to continue.." on a line of its own, then one
// key, which is discarded.
void pauseForKey(services::ConsoleState& console);

// The text that -h/--help or --version print, or nullopt for any other tail.
std::optional<std::string> commandLineInfo(std::string_view tail);

// The usage text of -h/--help, naming `samplePath` as the sample
// configuration.
std::string usageText(std::string_view samplePath);

// Where the installation put the sample configuration, for the program
// installed as `programPath`: the same prefix, its documentation directory
// (share/doc/quenfor/examples/quenfor.cfg under the prefix by default),
// whatever the prefix is.
std::string installedSamplePath(std::string_view programPath);

// The sample configuration that --help names: the installed one when it
// exists, else the one in the source tree the program was built from when
// that exists, else the installed one's place all the same.
std::string samplePath();

}  // namespace analyzer

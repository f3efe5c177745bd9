#include "console/program_end.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "host/failure.h"
#include "console/live_console.h"
#include "files/text_channel.h"

namespace services {
namespace {

constexpr int kKeyPollMs = 1000;
constexpr int kBreakDelayMs = 250;
constexpr int kBreakStatus = 130;
constexpr std::string_view kReturnPrompt = "Hit any key to return to system";
constexpr std::string_view kClosingLocation = " while closing files";

// Waits the break ending's short delay; an end signal cuts it short.
void pauseBriefly() {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(kBreakDelayMs);
  while (pendingEndSignal() == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    waitForInputOrSignal(false, static_cast<int>(left));
  }
}

// The key that lets the program end. A Ctrl+C is no key here (on this host
// it is the break, not a character), so it neither ends the wait nor is kept
// for later; a terminal gone away ends the wait, an end signal the program.
void waitForClosingKey(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  presentConsole(console);
  while (true) {
    if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
    if (takeSignals().breakRequests > 0) noteBreakTyped(console);
    pollKeyboard(console);
    if (!nextKey(live).empty() || live.inputEnded) return;
    waitForInput(console, kKeyPollMs);
  }
}

// The last picture, the output still waiting and the hand-back. A `hurried`
// end (a break, a signal) waits for output that takes no bytes only a
// moment.
void handBack(ConsoleState& console, bool hurried) {
  LiveConsole& live = liveOf(console);
  std::string bytes;
  renderPending(console, bytes);
  live.lastRender = Clock::now();
  if (!live.started) return;
  // Redirected output goes out with the hand-back, in one bounded wait.
  if (!console.outputIsConsole && !console.silent) {
    std::string scratch;
    live.terminal.unsent.append(outputForHost(console, scratch));
  }
  console.outputBytes.clear();
  flushPrinter(console);
  if (live.screenIsTerminal) {
    // The shell's prompt goes below the program's output.
    bytes += "\x1b[r\x1b[?7h\x1b[0m\x1b[" + std::to_string(console.row) + ";" +
             std::to_string(std::min(console.column, console.width)) + "H";
    if (console.column != 1) bytes += "\r\n";
    bytes += "\x1b[?25h";
  }
  restoreTerminal(live.terminal, bytes, hurried);
  console.cursorVisible = true;
  live.screenIsTerminal = false;
  closePrinter(live.printer, hurried);
}

[[noreturn]] void finishProgram(ConsoleState& console, int status, bool breakEnding) {
  const bool hurried = status >= 128;
  liveOf(console).closing = true;
  // Once the error handler has been entered the run has failed, however it
  // then ends: a break or a signal during its key wait does not hide that.
  if (console.endStatus != 0) status = console.endStatus;
  bool waited = false;
  try {
    closeAllChannels();
  } catch (const Failure& failure) {
    if ((console.outputIsConsole ? console.column : console.outputColumn) != 1) endLine(console);
    printItem(console, errorMessage(failure.number));
    printItem(console, kClosingLocation);
    endLine(console);
    if (bothAreConsole(console) && pendingEndSignal() == 0) {
      printItem(console, kReturnPrompt);
      waitForClosingKey(console);
      endLine(console);
      waited = true;
    }
    if (status == 0) status = 1;
  }
  if (breakEnding && bothAreConsole(console) && !waited) {
    endLine(console);
    printItem(console, kReturnPrompt);
    presentConsole(console);
    pauseBriefly();
    // Keys and Ctrl+C pressed during the delay are discarded.
    pollKeyboard(console);
    liveOf(console).typeAhead.clear();
    if (takeSignals().breakRequests > 0) noteBreakTyped(console);
    waitForClosingKey(console);
    endLine(console);
  }
  handBack(console, hurried);
  throw ProgramEnd{status};
}

}  // namespace

void endProgram(ConsoleState& console, int status) { finishProgram(console, status, false); }

void breakEnding(ConsoleState& console) {
  liveOf(console).typeAhead.clear();
  printItem(console, "*Break*");
  finishProgram(console, kBreakStatus, true);
}

}  // namespace services

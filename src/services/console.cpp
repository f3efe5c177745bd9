#include "services/console.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "services/command_runner.h"
#include "services/failure.h"
#include "services/key_decoder.h"
#include "services/print_spooler.h"
#include "services/screen_renderer.h"
#include "services/terminal.h"
#include "services/text_channel.h"

namespace services {
namespace {

using Clock = std::chrono::steady_clock;

// About 30 pictures a second while the screen changes.
constexpr auto kRenderInterval = std::chrono::microseconds(33'334);
// checkBreak reads the clock once in this many calls.
constexpr uint32_t kCallsPerClockRead = 256;
// Redirected output and printer text are written once this much waits.
constexpr size_t kFlushBytes = 64 * 1024;
// An Esc that nothing follows within this time is the key Esc.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);
constexpr int kCursorAnswerMs = 200;
constexpr int kKeyPollMs = 1000;
constexpr int kBreakDelayMs = 250;
constexpr int kBreakStatus = 130;
constexpr size_t kLongestCommandLine = 124;

constexpr char kPauseByte = 0x13;  // Ctrl+S
constexpr char kEchoByte = 0x10;   // Ctrl+P
constexpr std::string_view kReturnPrompt = "Hit any key to return to system";
constexpr std::string_view kClosingLocation = " while closing files";

// What the console keeps beside the model: the terminal's picture, the keys
// not yet taken, the requests typed, and the throttle's clock. A console
// that startConsole did not connect (a test's model) never reaches the host.
struct LiveConsole {
  bool started = false;
  bool screenIsTerminal = false;
  bool utf8 = true;
  ShownScreen shown;
  std::string typeAhead;  // keyboard bytes not yet decoded into keys
  Clock::time_point lastInput{};
  std::string standardInput;  // redirected input not yet given out
  size_t standardInputNext = 0;
  bool pauseRequest = false;
  bool echoRequest = false;
  bool inputEnded = false;  // the console's terminal has gone away
  Clock::time_point lastRender{};
};
LiveConsole live;

bool bothAreConsole(const ConsoleState& console) { return console.inputIsConsole && console.outputIsConsole; }

// Keyboard bytes: the pause and echo keys become requests, the rest keys.
void takeKeyboardBytes(std::string_view bytes) {
  bool added = false;
  for (char byte : bytes) {
    if (byte == kPauseByte) {
      live.pauseRequest = true;
      detail::quickBreakChecks = 0;
    } else if (byte == kEchoByte) {
      live.echoRequest = true;
      detail::quickBreakChecks = 0;
    } else {
      live.typeAhead.push_back(byte);
      added = true;
    }
  }
  if (added) live.lastInput = Clock::now();
}

void pollKeyboard(const ConsoleState& console) {
  if (!live.started || !console.inputIsConsole || live.inputEnded) return;
  std::string bytes;
  if (!readAvailableInput(bytes)) live.inputEnded = true;
  takeKeyboardBytes(bytes);
}

// The next key of the type-ahead, or the empty text while none is complete.
std::string nextKey() {
  while (!live.typeAhead.empty()) {
    // Once the terminal has gone, no more of a sequence can come.
    bool waitedLongEnough = live.inputEnded || Clock::now() - live.lastInput >= kEscapeWait;
    std::optional<DecodedKey> decoded = decodeKey(live.typeAhead, waitedLongEnough);
    if (!decoded && !waitedLongEnough) return {};
    if (!decoded) decoded = DecodedKey{};  // never keep a wait going on bytes that give nothing
    live.typeAhead.erase(0, std::max<size_t>(decoded->consumed, 1));
    if (!decoded->key.empty()) return decoded->key;
  }
  return {};
}

void flushPrinter(ConsoleState& console) {
  if (console.printerBytes.empty()) return;
  if (!sendToPrinter(console.printerBytes)) console.echoToPrinter = false;
  console.printerBytes.clear();
}

void flushOutputBytes(ConsoleState& console) {
  if (console.outputIsConsole || console.outputBytes.empty()) return;
  if (console.silent) {
    console.outputBytes.clear();
    return;
  }
  writeToTerminal(console.outputBytes);  // a failed write is ignored
  console.outputBytes.clear();
}

// The bytes that bring the terminal up to the model.
void renderPending(ConsoleState& console, std::string& out) {
  if (!live.started || !live.screenIsTerminal || !console.outputIsConsole) return;
  if (takeRedrawRequest()) live.shown = makeShownScreen(console, live.utf8);
  renderChanges(console, live.shown, out);
}

void presentWhenDue(ConsoleState& console) {
  Clock::time_point now = Clock::now();
  if (now - live.lastRender < kRenderInterval) return;
  pollKeyboard(console);
  presentConsole(console);
}

// Takes the noted signals and typed requests; an end signal ends at once.
void takeRequests(ConsoleState& console, bool& breakTaken) {
  NotedSignals noted = takeSignals();
  if (noted.endSignal != 0) endProgram(console, 128 + noted.endSignal);
  if (live.echoRequest) {
    live.echoRequest = false;
    console.echoToPrinter = !console.echoToPrinter;
  }
  if (live.pauseRequest) {
    live.pauseRequest = false;
    console.paused = !console.paused;
  }
  if (noted.breakRequest) {
    breakTaken = true;
    console.paused = false;
  }
}

// Waits the break ending's short delay; an end signal cuts it short.
void pauseBriefly() {
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(kBreakDelayMs);
  while (pendingEndSignal() == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    waitForInputOrSignal(false, static_cast<int>(left));
  }
}

// The key that lets the program end; a second Ctrl+C serves as well, and a
// terminal gone away ends the wait.
void waitForClosingKey(ConsoleState& console) {
  presentConsole(console);
  while (true) {
    if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
    pollKeyboard(console);
    if (!nextKey().empty() || live.inputEnded) return;
    if (takeSignals().breakRequest) return;
    waitForInput(console, kKeyPollMs);
  }
}

void handBack(ConsoleState& console) {
  // The last picture and the hand-back go out in one write, which waits
  // only so long for a terminal that takes no bytes.
  std::string bytes;
  renderPending(console, bytes);
  live.lastRender = Clock::now();
  if (live.started) {
    flushOutputBytes(console);
    flushPrinter(console);
  }
  if (live.screenIsTerminal) {
    // The shell's prompt goes below the program's output.
    bytes += "\x1b[r\x1b[?7h\x1b[0m\x1b[" + std::to_string(console.row) + ";" +
            std::to_string(std::min(console.column, console.width)) + "H";
    if (console.column != 1) bytes += "\r\n";
    bytes += "\x1b[?25h";
  }
  restoreTerminal(bytes);
  console.cursorVisible = true;
  live.screenIsTerminal = false;
  if (live.started) closePrinter();
}

[[noreturn]] void finishProgram(ConsoleState& console, int status, bool breakEnding) {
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
    pollKeyboard(console);
    live.typeAhead.clear();
    waitForClosingKey(console);
    endLine(console);
  }
  handBack(console);
  throw ProgramEnd{status};
}

[[noreturn]] void breakEnding(ConsoleState& console) {
  live.typeAhead.clear();
  printItem(console, "*Break*");
  finishProgram(console, kBreakStatus, true);
}

}  // namespace

namespace detail {

uint32_t quickBreakChecks = 0;

void checkBreakSlowly(ConsoleState& console) {
  quickBreakChecks = kCallsPerClockRead;
  if (console.outputBytes.size() >= kFlushBytes) flushOutputBytes(console);
  if (console.printerBytes.size() >= kFlushBytes) flushPrinter(console);
  presentWhenDue(console);
  bool breakTaken = false;
  takeRequests(console, breakTaken);
  while (console.paused) {
    waitForInput(console, kKeyPollMs);
    takeRequests(console, breakTaken);
    if (console.paused && !nextKey().empty()) console.paused = false;
    // No key can end the pause once the terminal has gone: end of input.
    if (console.paused && live.inputEnded) endProgram(console, console.endStatus);
  }
  if (breakTaken) breakEnding(console);
}

}  // namespace detail

namespace {

// One byte of redirected standard input; the end of input ends the program.
std::string readStandardInput(ConsoleState& console) {
  while (live.standardInputNext >= live.standardInput.size()) {
    live.standardInput.clear();
    live.standardInputNext = 0;
    InputRead got = readInputWaiting(live.standardInput);
    // A signal that has arrived wins over an end of input seen with it.
    if (got != InputRead::Bytes) {
      if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
    }
    if (got == InputRead::End) endProgram(console, console.endStatus);
    if (got == InputRead::Interrupted) return {};  // the caller's checkBreak sees the request
  }
  return std::string(1, live.standardInput[live.standardInputNext++]);
}

}  // namespace

ConsoleState startConsole() {
  live = LiveConsole{};
  live.started = true;
  installSignalHandling();
  bool input = inputIsTerminal();
  if (input) enterRawMode();
  if (!outputIsTerminal()) {
    ConsoleState console = makeConsole(80, 25, 1, 1);
    console.inputIsConsole = input;
    return console;
  }
  TerminalSize size = terminalSize();
  live.utf8 = localeIsUtf8();
  live.screenIsTerminal = true;
  takeScreen();
  std::string typedAhead;
  std::optional<CursorPosition> found = askCursorPosition(typedAhead, kCursorAnswerMs);
  takeKeyboardBytes(typedAhead);
  int row = found ? std::clamp(found->row, 1, size.rows) : size.rows;
  int column = found ? std::clamp(found->column, 1, size.width) : 1;
  ConsoleState console = makeConsole(size.width, size.rows, row, column);
  if (row == size.rows) {
    console.row = console.windowBottom;
    console.scrollBeforeFirstOperation = true;
  }
  console.outputIsConsole = true;
  console.inputIsConsole = input;
  console.cursorVisible = false;
  live.shown = makeShownScreen(console, live.utf8);
  if (found) {
    live.shown.row = row;
    live.shown.column = column;
  }
  live.lastRender = Clock::now();
  return console;
}

ConsoleState startSilentConsole() {
  live = LiveConsole{};
  live.started = true;
  installSignalHandling();
  ConsoleState console = makeConsole(80, 25, 1, 1);
  console.silent = true;
  return console;
}

std::string readKeyNoWait(ConsoleState& console) {
  if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
  if (!console.inputIsConsole) return readStandardInput(console);
  pollKeyboard(console);
  std::string key = nextKey();
  // A terminal gone away is the end of input, as for redirected input.
  if (key.empty() && live.inputEnded) endProgram(console, console.endStatus);
  return key;
}

std::string waitForKey(ConsoleState& console) {
  presentConsole(console);
  while (true) {
    std::string key = readKeyNoWait(console);
    if (!key.empty()) return key;
    waitForInput(console, kKeyPollMs);
  }
}

void waitForInput(ConsoleState& console, int milliseconds) {
  presentConsole(console);
  if (!console.inputIsConsole && live.standardInputNext < live.standardInput.size()) return;
  if (console.inputIsConsole && !live.typeAhead.empty()) {
    // An Esc waits for the rest of its sequence only so long.
    auto left = kEscapeWait - (Clock::now() - live.lastInput);
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    milliseconds = static_cast<int>(std::clamp<int64_t>(leftMs, 0, std::max(milliseconds, 0)));
  }
  // A terminal gone away would wake the wait at once, again and again.
  waitForInputOrSignal(live.started && !live.inputEnded, milliseconds);
  pollKeyboard(console);
}

void attendConsole(ConsoleState& console) {
  detail::checkBreakSlowly(console);
  // The caller is about to wait on the host, or has just waited: the next
  // checkBreak looks at once, so a capture that trickles in is drawn line by
  // line instead of once in 256 lines.
  detail::quickBreakChecks = 0;
}

void endProgram(ConsoleState& console, int status) { finishProgram(console, status, false); }

std::string typedCommandTail(std::span<const std::string> arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  size_t start = joined.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string_view tail = std::string_view(joined).substr(start);
  // The length 2 keeps the NUL in the search set, where a plain literal would end before it.
  // Without a CR or NUL the search gives npos and the whole tail stays.
  return std::string(tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2))));
}

std::string commandTail(std::span<const std::string> arguments) {
  std::string tail = typedCommandTail(arguments);
  // Changes ASCII letters only and keeps the length, so offsets match those in typedCommandTail's
  // result.
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return tail;
}

bool runCommand(ConsoleState& console, std::string_view commandLine, std::optional<KeptTail> keep,
                std::string_view typedName) {
  if (commandLine.size() > kLongestCommandLine) throw Failure{kIllegalFunctionCall};
  presentConsole(console);
  console.cursorVisible = true;
  showCursor(true);
  const bool succeeded = interpretCommand(console, commandLine, keep, typedName);
  presentConsole(console);
  if (console.row == console.rows) endLine(console);
  console.cursorVisible = false;
  showCursor(false);
  return succeeded;
}

void writeStandardOutput(std::string_view text) { writeToTerminal(text); }

void presentConsole(ConsoleState& console) {
  live.lastRender = Clock::now();
  if (!live.started) return;
  std::string out;
  renderPending(console, out);
  if (!out.empty()) writeToTerminal(out);
  flushOutputBytes(console);
  flushPrinter(console);
}

}  // namespace services

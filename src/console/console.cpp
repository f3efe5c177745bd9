/*
 * Starts the console in one of its forms (full screen, plain lines or silent) and brings the
 * outside up to date with the model. Printing elsewhere fills buffers in ConsoleState;
 * presentConsole turns them into a screen picture, redirected bytes and printer text, in that
 * order. The flush and render functions share the LiveConsole behind liveOf and do nothing until a
 * start function has set its started flag. Polling loops come in through presentWhenDue, waiting
 * host calls through attendConsole.
 */
#include "console/console.h"

#include <algorithm>
#include <optional>
#include <string>

#include "host/failure.h"
#include "host/host_calls.h"
#include "host/letter_case.h"
#include "console/live_console.h"
#include "console/screen_renderer.h"

namespace services {
namespace {

// About 30 pictures a second while the screen changes.
constexpr auto kRenderInterval = std::chrono::microseconds(33'334);
constexpr int kCursorAnswerMs = 200;

}  // namespace

LiveConsole& liveOf(ConsoleState& console) {
  // Made on first use with started false, so a bare model can go through every flush and render
  // here without output.
  if (!console.live) console.live = std::make_shared<LiveConsole>();
  return *console.live;
}

void flushPrinter(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  if (!live.started || console.printerBytes.empty()) return;
  // While the end waits for its closing key, the last argument is false. A failed send switches
  // the echo off, and the text is dropped either way, so it is not tried again.
  if (!sendToPrinter(live.printer, console.printerBytes, !live.closing)) console.echoToPrinter = false;
  console.printerBytes.clear();
}

void flushOutputBytes(ConsoleState& console, OutputWait wait) {
  LiveConsole& live = liveOf(console);
  if (!live.started || console.outputIsConsole || console.outputBytes.empty()) return;
  if (console.silent) {
    console.outputBytes.clear();
    return;
  }
  // What the reader does not take now stays in the terminal's unsent bytes.
  std::string scratch;
  // The view points into outputBytes or scratch, so neither may change until the write returns.
  writeOutput(live.terminal, outputForHost(console, scratch), wait);
  console.outputBytes.clear();
}

std::string_view outputForHost(ConsoleState& console, std::string& scratch) {
  LiveConsole& live = liveOf(console);
  if (!live.linesTerminal) return console.outputBytes.view();
  appendLineText(console.outputBytes.view(), live.utf8, scratch);
  return scratch;
}

void renderPending(ConsoleState& console, std::string& out) {
  LiveConsole& live = liveOf(console);
  if (!live.started || !live.screenIsTerminal || !console.outputIsConsole) return;
  // After a resume or a resize the terminal's picture is lost: it is drawn
  // whole from the model.
  if (takeRedrawRequest()) {
    live.shownLost = false;
    renderWhole(console, live.shown, out);
  } else if (live.shownLost) {
    // Never from what the renderer believes it sent: from the model.
    live.shownLost = false;
    if (!console.cursorVisible) out.append("\x1b[?25l");
    renderKnownAnew(console, live.shown, out);
  } else {
    renderChanges(console, live.shown, out);
  }
}

void presentWhenDue(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  // presentConsole sets lastRender, so a picture forced by a key wait also postpones the next
  // timed one.
  if (Clock::now() - live.lastRender < kRenderInterval) return;
  pollKeyboard(console);
  presentConsole(console);
}

ConsoleState startConsole() {
  auto live = std::make_shared<LiveConsole>();
  live->started = true;
  installSignalHandling();
  live->terminal = openTerminal();
  const bool input = live->terminal.inputIsTerminal;
  // Raw mode has to come before the cursor query: the reply arrives as input without a line end,
  // which a line-buffered terminal would hold back.
  if (input) enterRawMode(live->terminal);
  // A terminal that cannot place its cursor is written lines, as a
  // redirected output is, with its glyphs made safe.
  live->linesTerminal = live->terminal.outputIsTerminal && terminalIsDumb();
  if (live->linesTerminal) live->utf8 = localeIsUtf8();
  // Input may still be the terminal here. screenIsTerminal stays false, so renderPending draws
  // nothing and the text leaves through flushOutputBytes.
  if (!live->terminal.outputIsTerminal || live->linesTerminal) {
    ConsoleState console = makeConsole(80, 25, 1, 1);
    console.inputIsConsole = input;
    console.live = std::move(live);
    return console;
  }
  TerminalSize size = terminalSize();
  live->utf8 = localeIsUtf8();
  live->screenIsTerminal = true;
  takeScreen(live->terminal);
  std::string typedAhead;
  // Keys typed while the reply is awaited land in typedAhead and are handed on at the end of the
  // start.
  std::optional<CursorPosition> found = askCursorPosition(live->terminal, typedAhead, kCursorAnswerMs);
  // A reply of row 30 on a 24-row terminal is clamped to 24; with no reply the cursor is taken to
  // be on the bottom row, column 1.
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
  live->shown = makeShownScreen(console, live->utf8, colourWanted());
  if (found) {
    live->shown.row = row;
    live->shown.column = column;
  }
  live->lastRender = Clock::now();
  // This must come before takeKeyboardBytes, which would otherwise get a new, unstarted live side
  // from liveOf and lose the keys with it. After the move the local pointer is empty.
  console.live = std::move(live);
  takeKeyboardBytes(console, typedAhead);
  return console;
}

ConsoleState startSilentConsole() {
  auto live = std::make_shared<LiveConsole>();
  live->started = true;
  installSignalHandling();
  ConsoleState console = makeConsole(80, 25, 1, 1);
  console.silent = true;
  console.live = std::move(live);
  return console;
}

void attendConsole(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  if (live.attending || console.signalsHeld) return;
  live.attending = true;
  // A destructor clears the flag, so an exception thrown below cannot leave attending set and shut
  // out later calls.
  struct Done {
    LiveConsole& live;
    ~Done() { live.attending = false; }
  } done{live};
  if (console.beforeAttending) console.beforeAttending();
  checkBreakSlowly(console);
  // The caller is about to wait on the host, or has just waited: the next
  // checkBreak looks at once, so a capture that trickles in is drawn line by
  // line instead of once in 256 lines.
  console.quickBreakChecks = 0;
}

Attendant attendantOf(ConsoleState& console) {
  return {[](void* context) { attendConsole(*static_cast<ConsoleState*>(context)); }, &console};
}

std::string typedCommandTail(std::span<const std::string> arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  size_t start = joined.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  std::string_view tail = std::string_view(joined).substr(start);
  // The explicit length 2 keeps the NUL in the search set. Arguments "", "a.x" and "b\rc" join to
  // " a.x b\rc" and give "a.x b".
  return std::string(tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2))));
}

std::string commandTail(std::span<const std::string> arguments) {
  std::string tail = typedCommandTail(arguments);
  for (char& c : tail) c = upperAscii(c);
  return tail;
}

void showConsoleCursor(ConsoleState& console, bool shown) {
  console.cursorVisible = shown;
  LiveConsole& live = liveOf(console);
  if (live.started) showCursor(live.terminal, shown);
}

bool writeStandardOutput(std::string_view text) { return writePlainOutput(text); }

bool writeStandardOutput(ConsoleState& console, std::string_view text) {
  return writePlainOutput(text, attendantOf(console));
}

void writeErrorCopy(std::string_view text) {
  std::string shown;
  appendLineText(text, localeIsUtf8(), shown);
  writeErrorOutput(shown);
}

void presentConsole(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  live.lastRender = Clock::now();
  if (!live.started) return;
  std::string out;
  renderPending(console, out);
  // Unsent bytes from an earlier write are offered again even when there is no new picture. A
  // refused write marks the screen as lost, because renderPending has already worked on live.shown
  // as if the bytes arrive.
  if ((!out.empty() || !live.terminal.unsent.empty()) &&
      !writeOutput(live.terminal, out, OutputWait::UntilSignal) && live.screenIsTerminal)
    live.shownLost = true;
  flushOutputBytes(console, OutputWait::UntilSignal);
  flushPrinter(console);
}

}  // namespace services

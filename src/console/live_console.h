#pragma once
// The terminal side of the console, shared by the console's own files
// (console.cpp: start, pictures, commands; keyboard.cpp: keys and requests;
// program_end.cpp: the ends). Not for the analyzer, which sees console.h.
// Everything here is a field of the console that the driver owns
// (ConsoleState::live); nothing is kept elsewhere but the signal notes of
// signals.h and the terminal's hand-back net.

#include <chrono>
#include <string>

#include "console/print_spooler.h"
#include "console/screen.h"
#include "console/screen_renderer.h"
#include "console/terminal.h"

namespace services {

using Clock = std::chrono::steady_clock;

struct LiveConsole {
  bool started = false;  // connected by startConsole: it reaches the host
  bool screenIsTerminal = false;
  // Standard output is a terminal that cannot place its cursor (TERM=dumb):
  // the console prints lines to it, as to a redirected output, with every
  // byte that is no line end made safe (appendLineText).
  bool linesTerminal = false;
  bool utf8 = true;
  Terminal terminal;
  ShownScreen shown;          // what the terminal shows now
  // What the terminal shows may differ from `shown`: a write of the screen
  // was not taken whole, or a Ctrl+C (on which a terminal may discard the
  // output it has not shown yet) was taken. The next picture draws every
  // known cell anew from the model.
  bool shownLost = false;
  Clock::time_point lastRender{};
  std::string typeAhead;      // keyboard bytes not yet decoded into keys
  Clock::time_point lastInput{};
  std::string standardInput;  // redirected input not yet given out
  size_t standardInputNext = 0;
  bool pauseRequest = false;  // Ctrl+S typed, not yet taken
  bool echoRequest = false;   // Ctrl+P typed, not yet taken
  bool inputEnded = false;    // the console's terminal has gone away
  bool attending = false;     // attendConsole runs (it waits on the host itself)
  // The end waits for its closing key ("Hit any key to return to system"):
  // the printer is not waited for, so a key ends the wait at once.
  bool closing = false;
  PrintSpooler printer;
};

// The live side of `console`; a model that startConsole did not connect gets
// one that never reaches the host.
LiveConsole& liveOf(ConsoleState& console);

inline bool bothAreConsole(const ConsoleState& console) { return console.inputIsConsole && console.outputIsConsole; }

// A Ctrl+C was taken: a terminal discards the output it has not shown yet
// when its interrupt key is typed (unless told not to), so the next picture
// is drawn anew from the model.
inline void noteBreakTyped(ConsoleState& console) { liveOf(console).shownLost = true; }

// Keyboard bytes: the pause and echo keys become requests, the rest keys of
// the type-ahead.
void takeKeyboardBytes(ConsoleState& console, std::string_view bytes);

// Reads what the keyboard has ready into the type-ahead (Ctrl+S and Ctrl+P
// become requests); notes a terminal gone away.
void pollKeyboard(ConsoleState& console);

// The next key of the type-ahead, or the empty text while none is complete.
std::string nextKey(LiveConsole& live);

// The printed text waiting in `outputBytes` as standard output is to be
// sent it: as it stands, or made safe for a terminal of lines.
std::string_view outputForHost(ConsoleState& console, std::string& scratch);

// Writes out the redirected output and the printer text waiting.
void flushOutputBytes(ConsoleState& console, OutputWait wait);
void flushPrinter(ConsoleState& console);

// Brings the terminal up to date when its time has come (about 30 times a
// second), reading the keyboard first.
void presentWhenDue(ConsoleState& console);

// Appends the bytes that bring the terminal up to the model: the whole
// screen after a resume or a resize, else the changes.
void renderPending(ConsoleState& console, std::string& out);

}  // namespace services

#pragma once
// The host's terminal behind small functions: whether standard input and
// output are the terminal, its size and cursor, raw keyboard mode, and the
// bytes in and out. The console (console.h) decides what to show and when;
// these functions only reach the host. terminal_posix.cpp is the only file
// that includes <termios.h> or touches the terminal's file descriptors.
//
// Standard output is written through a non-blocking description of its own
// when it is a pipe or a terminal (a socket is sent to without waiting), so
// that a reader that takes nothing (a pipe nobody reads, a terminal that
// stops taking bytes) never holds the program inside a write: a wait for
// the reader wakes for every signal, and the end gives up on it promptly
// once it is asked to end.
//
// The hand-back net is the part of the terminal's state that the signal
// handlers of signals.h reach (the settings found at start, whether raw mode
// and the screen are taken, the output's descriptor): with it a Ctrl+Z, a
// crash or an exit that skipped the end gives the terminal back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console/signals.h"
#include "host/attendant.h"

namespace services {

// What the program keeps of the terminal for the run, beside the hand-back
// net. Made by openTerminal, owned by the console.
struct Terminal {
  bool outputIsTerminal = false;  // standard output (fd 1) is a terminal
  bool inputIsTerminal = false;   // standard input (fd 0) is a terminal
  // The cursor position was asked and its answer has not come yet: it is
  // read away before the terminal is handed back, so that the shell never
  // gets it as typed input.
  bool cursorAnswerOwed = false;
  std::chrono::steady_clock::time_point cursorAskedAt{};
  // Bytes standard output has not taken yet; they go out before any later
  // bytes.
  std::string unsent;
};

// Decides once whether standard output and input are a terminal, and opens
// standard output's own non-blocking description (for a pipe or a terminal).
Terminal openTerminal();

struct TerminalSize {
  int width = 80;
  int rows = 25;
};

// The size of the terminal on standard output; 80 x 25 when it cannot be
// read or is too small to hold a print window.
TerminalSize terminalSize();

// True when the locale of the environment (LC_ALL, else LC_CTYPE, else
// LANG) has the codeset UTF-8, as the C library reads it (setlocale and
// nl_langinfo(CODESET), so C.utf8 and en_US.UTF8 are UTF-8); a locale the
// system does not have is read by the codeset its name gives. The
// program's own locale is left as it was.
bool localeIsUtf8();

// False when the environment variable NO_COLOR is set to anything but the
// empty string: the terminal then keeps its own colours.
bool colourWanted();

// True when TERM is "dumb": a terminal that cannot place its cursor.
bool terminalIsDumb();

// Puts standard input, when it is a terminal, in raw mode: no echo, no line
// buffering, no XON/XOFF, CR kept as CR, Ctrl+C and Ctrl+Z still signals,
// reads never block. The settings found are kept for restoreTerminal.
void enterRawMode(Terminal& terminal);

// The cursor position (row, column), 1-based, as the terminal reports it
// within about `timeoutMs`; nullopt when it does not answer in time or
// cannot be asked. When the answer comes on standard input in raw mode, the
// bytes read around it are keys typed ahead and are appended to `typeAhead`.
// An answer that is late is owed (cursorAnswerOwed): readAvailableInput
// takes it out of the keys, and restoreTerminal waits for it (up to
// kLateAnswerMs after the question) and reads it away. Asked through the
// controlling terminal (standard input not a terminal), that terminal stays
// without echo until then.
struct CursorPosition {
  int row = 0;
  int column = 0;
};
std::optional<CursorPosition> askCursorPosition(Terminal& terminal, std::string& typeAhead, int timeoutMs);
// Long enough for the answer of a terminal over a slow link (an ssh
// session across the world answers within a second); a terminal that never
// answers costs a run that ends sooner than this after its start the rest
// of it, once, at the end.
inline constexpr int kLateAnswerMs = 2000;

// Marks the screen as owned: from now on a Ctrl+Z, a crash through
// std::terminate or an exit without handing back resets the scroll region,
// autowrap, colours and shows the cursor. Writes the bytes that hide the
// cursor.
void takeScreen(Terminal& terminal);

// Hands the terminal back for good: writes the bytes not yet taken and
// `finalBytes` (the console's last screen bytes: scroll region reset, cursor
// placed and shown, ...) when the screen is owned, reads away a cursor
// answer still owed, and puts the keyboard settings found at start back. A
// `hurried` end (a break, a signal) waits for a terminal that takes no
// bytes only kHurriedMs, then discards what it has not taken so that the
// hand-back bytes reach it. Later calls do nothing.
void restoreTerminal(Terminal& terminal, std::string_view finalBytes, bool hurried);

// Shows or hides the text cursor on an owned screen.
void showCursor(Terminal& terminal, bool visible);

// How long an end that must be prompt waits for output that takes no bytes;
// with the waits of a hurried end for a late cursor answer and for the
// printer, the whole end stays well within a tenth of a second.
inline constexpr int kHurriedMs = 30;

// How writeOutput waits for a reader that takes no bytes now.
enum class OutputWait {
  // Until it takes them, a signal is noted or, with the keyboard on a
  // terminal, a key is typed; then the caller acts on it, and the rest goes
  // out first at the next write.
  UntilSignal,
  // Until it takes them; once a break or end signal is noted, kHurriedMs more.
  Ending,
  // kHurriedMs at most.
  Hurried,
};

// Writes `terminal.unsent` and then `bytes` to standard output, retrying
// short writes and EINTR; what is not taken when the wait ends stays in
// `unsent`. True when everything went out. A write the host refuses (EPIPE,
// EIO) drops the bytes: a failed write of standard output is ignored.
bool writeOutput(Terminal& terminal, std::string_view bytes, OutputWait wait);

// Writes text to standard output as it stands, before or without a console
// (the answers to -h, --help and --version, -j's object), all of it: an
// output that takes nothing for now is waited for, `attendant` acting on a
// noted signal meanwhile. False when the host refuses the write (a full
// disk, a closed pipe), with errno.
bool writePlainOutput(std::string_view text, Attendant attendant = {});

// Whether standard error is another file than standard output (false when
// it cannot be read, or is the same pipe, terminal or file).
bool errorOutputIsOwnFile();

// Writes `text` to standard error when it is another file than standard
// output; a reader that takes nothing holds it kErrorCopyMs at most, and a
// failed write is ignored.
void writeErrorOutput(std::string_view text);
inline constexpr int kErrorCopyMs = 200;

// Appends to `into` what standard input has ready now, without waiting;
// for a terminal in raw mode. Nothing is appended when nothing waits. False
// once the terminal has gone away (a hangup, or a read that fails): the end
// of input; the bytes read before it are still appended. A cursor answer
// owed is taken out of the bytes.
bool readAvailableInput(Terminal& terminal, std::string& into);

// Reads what standard input has (for input that is not the console), waiting
// for it, but returning early when a signal is noted. The result: bytes
// appended; End at the end of input (or a failed read); Interrupted when a
// signal arrived first.
enum class InputRead { Bytes, End, Interrupted };
InputRead readInputWaiting(std::string& into);

// Sleeps until standard input has bytes (when `watchInput`), a signal is
// noted, or `milliseconds` pass (negative: no time limit).
void waitForInputOrSignal(bool watchInput, int milliseconds);

// The hand-back net, for the signal handlers: puts the terminal as it was
// found (settings, scroll region, cursor shown) without forgetting that it
// is the program's, and takes it again after a resume. Async-signal-safe;
// they write only what the terminal takes at once.
void handBackForSignal();
void takeBackAfterSignal();

}  // namespace services

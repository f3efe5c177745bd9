#pragma once
// The host's terminal and signals, behind small functions. The console
// (console.cpp) decides what to show and when; these functions only reach
// the host: whether standard input and output are the terminal, its size and
// cursor, raw keyboard mode, the bytes in and out, the waits and the signals
// that the program reacts to (Ctrl+C, Ctrl+Z, SIGTERM, SIGHUP). The `lp`
// spooler that takes the printer echo is print_spooler.h. terminal_posix.cpp
// is the only file that includes <termios.h>, installs signal handlers or
// touches the terminal's file descriptor.
//
// Signals are only noted by their handlers; the program acts on them on its
// own thread (checkBreak, readKeyNoWait, waitForInput, the attend hook of
// host_calls.h), so a SIGTERM ends the run through the same unwinding as any
// other end. The handlers do not restart the host call they cut short: it
// fails with EINTR, and whatever waited attends to the signal. The
// exceptions act inside their handlers: Ctrl+Z, which hands the terminal
// back, stops and takes it again on resume, and every other signal that
// ends a program (SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, a crash, ...), which
// hands the terminal back and ends the process by that same signal.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace services {

// Whether standard output (fd 1) and standard input (fd 0) are a terminal.
// Asked of the host once; later calls give the first answer.
bool outputIsTerminal();
bool inputIsTerminal();

struct TerminalSize {
  int width = 80;
  int rows = 25;
};

// The size of the terminal on standard output; 80 x 25 when it cannot be
// read or is too small to hold a print window.
TerminalSize terminalSize();

// True when the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8.
bool localeIsUtf8();

// Installs the signal handling (again, when called again; the self-pipe and
// the safety net are made once): SIGINT notes a break request, SIGTERM
// and SIGHUP note the end with their number, SIGTSTP hands the terminal back
// and stops, SIGCONT takes it again and asks for a redraw, the other ending
// signals hand the terminal back and end by their default action. SIGPIPE
// and SIGXFSZ are ignored (a failed write is reported by its return value,
// EPIPE or EFBIG). A signal ignored at start stays ignored. Also arms the
// safety net (atexit and std::terminate) that hands the terminal back if the
// program leaves without doing so.
void installSignalHandling();

// Puts standard input, when it is a terminal, in raw mode: no echo, no line
// buffering, no XON/XOFF, CR kept as CR, Ctrl+C and Ctrl+Z still signals,
// reads never block. The settings found are kept for restoreTerminal.
void enterRawMode();

// The cursor position (row, column), 1-based, as the terminal reports it
// within about `timeoutMs`; nullopt when it does not answer in time or
// cannot be asked. When the answer comes on standard input in raw mode, the
// bytes read around it are keys typed ahead and are appended to `typeAhead`.
struct CursorPosition {
  int row = 0;
  int column = 0;
};
std::optional<CursorPosition> askCursorPosition(std::string& typeAhead, int timeoutMs);

// Marks the screen as owned: from now on a Ctrl+Z, a crash through
// std::terminate or an exit without handing back resets the scroll region,
// autowrap, colours and shows the cursor. Writes the bytes that hide the
// cursor.
void takeScreen();

// Hands the terminal back for good: writes `finalBytes` (the console's last
// screen bytes: scroll region reset, cursor placed and shown, ...) when the
// screen is owned, and puts the keyboard settings found at start back.
// Later calls do nothing.
void restoreTerminal(std::string_view finalBytes);

// Shows or hides the text cursor on an owned screen.
void showCursor(bool visible);

// How long writeToTerminal waits in all for output that refuses bytes for a
// while (standard output left non-blocking); at the end, when the terminal is
// handed back, the wait is shorter.
inline constexpr int kTerminalPatienceMs = 1000;
inline constexpr int kHandBackPatienceMs = 200;

// Writes every byte to standard output, retrying short writes and EINTR;
// false when the host refuses (the bytes are then lost).
bool writeToTerminal(std::string_view bytes, int patienceMs = kTerminalPatienceMs);

// Appends to `into` what standard input has ready now, without waiting;
// for a terminal in raw mode. Nothing is appended when nothing waits. False
// once the terminal has gone away (a hangup, or a read that fails): the end
// of input; the bytes read before it are still appended.
bool readAvailableInput(std::string& into);

// Reads what standard input has (for input that is not the console), waiting
// for it, but returning early when a signal is noted. The result: bytes
// appended; End at the end of input (or a failed read); Interrupted when a
// signal arrived first.
enum class InputRead { Bytes, End, Interrupted };
InputRead readInputWaiting(std::string& into);

// Sleeps until standard input has bytes (when `watchInput`), a signal is
// noted, or `milliseconds` pass (negative: no time limit).
void waitForInputOrSignal(bool watchInput, int milliseconds);

// Set by every signal handler; cheap to test on the hot path. Cleared by
// takeSignals while no end is pending.
extern std::atomic<bool> signalNoted;

inline bool anySignalNoted() { return signalNoted.load(std::memory_order_relaxed); }

struct NotedSignals {
  bool breakRequest = false;  // Ctrl+C since the last take
  int endSignal = 0;          // SIGTERM or SIGHUP received (stays noted), or 0
};

// Takes the noted signals: the break request is one-shot; the end signal
// stays noted once it arrived.
NotedSignals takeSignals();

// True once after the program was resumed from a stop: the terminal's
// picture is lost and the screen must be drawn whole.
bool takeRedrawRequest();

// The end signal received so far (SIGTERM or SIGHUP), or 0.
int pendingEndSignal();

}  // namespace services

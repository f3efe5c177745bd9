#pragma once
// The live console: the model of screen.h joined to the real terminal, the
// keyboard, the command line, commands and the program's end. The analyzer
// prints with screen.h's functions and calls these for everything that waits,
// asks the keyboard or ends. The terminal itself is reached only through
// terminal_posix.cpp, the printer through print_spooler_posix.cpp.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/command_runner.h"
#include "services/screen.h"
#include "services/terminal.h"

namespace services {

// Decides once whether standard output and input are the terminal, takes the
// terminal's size and cursor, puts the keyboard in raw mode, installs the
// signal handling (Ctrl+C break, SIGTERM, SIGHUP, Ctrl+Z) and returns the
// model. Without a terminal it returns an 80x25 model with both flags false.
ConsoleState startConsole();

// A console that draws nothing and leaves the terminal alone (no raw mode,
// no cursor query): the signal handling of startConsole, an 80x25 model,
// both flags false and `silent` set, so that standard output carries only
// what writeStandardOutput writes.
ConsoleState startSilentConsole();

// The key waiting in the type-ahead, or the empty text; never waits. With
// standard input not the console it reads one byte. At the end of input (for
// the console, its terminal gone away) it ends the program (endProgram with
// console.endStatus).
std::string readKeyNoWait(ConsoleState& console);

// readKeyNoWait until a key arrives; no checkBreak of its own.
std::string waitForKey(ConsoleState& console);

// Sleeps until a key may be waiting, a request or signal is noted, or
// `milliseconds` pass; lets a polling loop (readKeyNoWait, checkBreak in
// turn) wait without spinning.
void waitForInput(ConsoleState& console, int milliseconds);

namespace detail {
// Calls of checkBreak left before it reads the clock and looks at the output
// waiting; a typed pause or echo request sets it to 0, so that the next call
// acts on it.
extern uint32_t quickBreakChecks;
void checkBreakSlowly(ConsoleState& console);
}  // namespace detail

// Acts on the requests noted since the last call: echo and pause switch,
// a pause waits here for a key, a break ends the program by the break ending
// ("*Break*", exit status 130), SIGTERM/SIGHUP end it at once (128 + signal).
// Also brings the terminal up to date when its time has come. Cheap enough to
// call once per file line: most calls only test for a signal and count down.
// Output waiting for the terminal is written when the countdown ends, once
// 64 KiB or more wait.
//
// The second form is for a caller that holds printing back: beforeLooking()
// runs first whenever the call goes beyond its countdown, before anything
// can be shown, written out or ended, so that the caller can print what it
// holds.
template <typename BeforeLooking>
inline void checkBreak(ConsoleState& console, BeforeLooking&& beforeLooking) {
  if (!anySignalNoted() && detail::quickBreakChecks > 1) {
    --detail::quickBreakChecks;
    return;
  }
  beforeLooking();
  detail::checkBreakSlowly(console);
}

inline void checkBreak(ConsoleState& console) {
  checkBreak(console, [] {});
}

// What the program does while a host call waits (the attend hook of
// host_calls.h, set by the driver once the console is started): what a
// checkBreak beyond its countdown does (the noted signals act: a break by the
// break ending, SIGTERM/SIGHUP end at once; the keyboard is read for Ctrl+S
// and Ctrl+P; the terminal is brought up to date when its time has come), and
// the next checkBreak looks beyond its countdown. Reached through the attend
// hook, it is not entered again while it runs (attendWhileWaiting sees to
// it: the end closing the channels waits on the host too).
void attendConsole(ConsoleState& console);

// Closes every channel, hands the terminal back and throws ProgramEnd with
// `status`. A failure while channels close prints its message and a location
// on a new line (and, with console input and output, waits for a key); the
// status is then 1.
[[noreturn]] void endProgram(ConsoleState& console, int status);

// The command-line tail from the program's arguments: joined by single
// blanks, leading blanks skipped, ended at the first CR or NUL, a..z
// upper-cased.
std::string commandTail(std::span<const std::string> arguments);

// The same tail as the player typed it, letter case and all: byte for byte
// over commandTail's, which names the same files in the program's form.
std::string typedCommandTail(std::span<const std::string> arguments);

// Runs one command line through the program's own interpreter (copy, del)
// with the console handed over for its duration; true when the command
// succeeded (its own message is on the screen either way). Fails with 5 for
// a line over 124 characters, before anything runs. `keep` and `typedName`
// as the interpreter takes them.
bool runCommand(ConsoleState& console, std::string_view commandLine, std::optional<KeptTail> keep = std::nullopt,
                std::string_view typedName = {});

// Writes text to standard output as it stands, before or without a console
// (the answers to -h, --help and --version); a failed write is ignored.
void writeStandardOutput(std::string_view text);

// Brings the terminal (or redirected standard output) fully up to date now.
void presentConsole(ConsoleState& console);

}  // namespace services

#pragma once
// The live console: the model of screen.h joined to the real terminal, the
// keyboard (keyboard.h), the program's ends (program_end.h), the command
// line and commands. The analyzer prints with screen.h's functions and calls
// these for everything that waits, asks the keyboard or ends. Everything the
// console keeps lives in the ConsoleState that the driver owns (its `live`
// side, console.cpp); the terminal itself is reached only through
// terminal.h, the signals through signals.h, the printer through
// print_spooler.h.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "console/program_end.h"
#include "console/screen.h"
#include "host/attendant.h"

namespace services {

// Decides once whether standard output and input are the terminal, takes the
// terminal's size and cursor, puts the keyboard in raw mode, installs the
// signal handling (Ctrl+C break, SIGTERM, SIGHUP, Ctrl+Z, a resize) and
// returns the model with its live side. Without a terminal it returns an
// 80x25 model with both flags false.
ConsoleState startConsole();

// A console that draws nothing and leaves the terminal alone (no raw mode,
// no cursor query): the signal handling of startConsole, an 80x25 model,
// both flags false and `silent` set, so that standard output carries only
// what writeStandardOutput writes.
ConsoleState startSilentConsole();

// What the program does while a host call waits (the Attendant of
// host_calls.h that attendantOf makes): nothing while
// console.signalsHeld; else the console's
// beforeAttending step, then what a checkBreak beyond its countdown does (the
// noted signals act: a break by the break ending, SIGTERM/SIGHUP end at
// once; the keyboard is read for Ctrl+S and Ctrl+P; the terminal is brought
// up to date when its time has come), and the next checkBreak looks beyond
// its countdown. It is not entered again while it runs: what it does may
// wait on the host itself (the end closing the channels).
void attendConsole(ConsoleState& console);

// The attendant that lets `console` act (attendConsole) while a host call
// waits, for what the run hands it to: the channels it opens, the copy
// command, the -j object's write. Valid while `console` lives where it is.
Attendant attendantOf(ConsoleState& console);

// The command-line tail from the program's arguments: joined by single
// blanks, leading blanks skipped, ended at the first CR or NUL, a..z
// upper-cased.
std::string commandTail(std::span<const std::string> arguments);

// The same tail as the player typed it, letter case and all: byte for byte
// over commandTail's, which names the same files in the program's form.
std::string typedCommandTail(std::span<const std::string> arguments);

// Shows or hides the cursor: in the model, and on the terminal once the
// console has started (a command shows it while it prints).
void showConsoleCursor(ConsoleState& console, bool shown);

// Writes text to standard output as it stands, before or without a console
// (the answers to -h, --help and --version, -j's object); false when it
// could not all be written (writePlainOutput). The second form is for a run
// whose console draws nothing: `console` acts while a reader that takes
// nothing is waited for, so that a signal ends the run at once.
bool writeStandardOutput(std::string_view text);
bool writeStandardOutput(ConsoleState& console, std::string_view text);

// Writes the lines of a failure to standard error as well, for the person at
// the terminal when standard output goes elsewhere: nothing when standard
// error is the same file as standard output; a reader that takes nothing
// holds it only a moment. The text goes as the screen shows it, every byte
// that a terminal could take as a control (from quenfor.cfg, a name) as its
// glyph or '?' (appendLineText), never raw.
void writeErrorCopy(std::string_view text);

// Brings the terminal (or redirected standard output) fully up to date now;
// a reader that takes nothing is waited for until a signal is noted.
void presentConsole(ConsoleState& console);

}  // namespace services

#pragma once
// The one error handler: tells the user which failure ended the run, in
// words, waits for a key and ends the program. It never returns to the
// failed step and never rotates the capture file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/run_state.h"
#include "console/screen.h"

namespace analyzer {

// What the player can do about failure `number` in the run as `state`
// holds it (the phase it struck in, the capture's name, the counts so far,
// the configuration line at fault): a sentence of the program's own that
// names the file concerned. Every number a run can meet has one; the
// manual lists them.
std::string failureHint(const RunState& state, int16_t number);

// The line of words under the number: the number's message from the error
// table ("Input past end of file" for 62), ": " and failureHint. For 53, the
// "Couldn't find ..." line instead: the configuration file while it is
// being read, otherwise the capture by its name.
std::string failureWords(const RunState& state, int16_t number);

// The line of the program's own under "Couldn't find ...": for the
// configuration, the command that copies the installed sample into the
// directory; for a capture, how to record one (script -a), or, for a name
// that looks like an option, that it is none and where the options are
// listed.
std::string notFoundHint(const RunState& state);

// The commands that the hints of `state` may recommend, each of which the
// error screen keeps on one row.
std::vector<std::string> hintCommands(const RunState& state);

// The error screen's lines, printed at the cursor: for 53 the line of
// failureWords and the line of notFoundHint; otherwise
// "Unrecoverable error #" and the number, then the line of failureWords.
// Each is printed a word at a time, so that a long line wraps between
// words, and a command of hintCommands as one item, so that it is never
// broken across rows. Then an empty line and "Hit any key to continue..".
// Gives the same lines as text, each ended by a line end, unwrapped.
std::string printFailure(services::ConsoleState& console, const RunState& state, int16_t errorNumber);

// The error handler: printFailure; when standard output is not the
// terminal (a pipe, a file; not with -j), the same lines go to standard
// error too (writeErrorCopy), so that the person whose key is awaited sees
// why. Then it waits for a key (a break request during the wait ends the
// program at once) and ends with exit status 1.
[[noreturn]] void handleError(services::ConsoleState& console, const RunState& state, int16_t errorNumber);

// The failure as one JSON object and a line end on standard output,
// {"error": N, "message": "..."} with failureWords as the message; no key
// wait; ends with exit status 1.
[[noreturn]] void reportFailureAsJson(services::ConsoleState& console, const RunState& state, int16_t errorNumber);

}  // namespace analyzer

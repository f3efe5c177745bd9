#pragma once
// The program's ends: the plain end (endProgram), the break ending that
// checkBreak takes, and the end by a signal. Each closes every channel,
// hands the terminal back and throws ProgramEnd with the exit status, which
// the driver returns. program_end.cpp holds them; the console (console.h)
// includes this.

#include "console/screen.h"

namespace services {

// Closes every channel, hands the terminal back and throws ProgramEnd with
// `status`. A failure while channels close prints its message and a location
// on a new line (and, with console input and output, waits for a key); the
// status is then 1. Once the error handler has been entered
// (console.endStatus 1) the status is 1 however the program ends.
[[noreturn]] void endProgram(ConsoleState& console, int status);

// The break ending: "*Break*" at the cursor, the channels closed, then, with
// console input and output, "Hit any key to return to system" on a new line,
// a short delay, the keys typed meanwhile discarded, and a wait for one key
// (a Ctrl+C is no key); status 130.
[[noreturn]] void breakEnding(ConsoleState& console);

}  // namespace services

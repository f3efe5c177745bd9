#pragma once
// The one error handler: tells the user which failure ended the run, waits
// for a key and ends the program. It never returns to the failed step and
// never rotates the capture file.

#include <cstdint>
#include <string_view>

#include "services/screen.h"

namespace analyzer {

// Prints "Couldn't find capture file: " and the name for 53, otherwise
// "Unrecoverable error #" and the number; then an empty line and "Hit any key
// to continue..", waits for a key (a break request during the wait ends the
// program at once) and ends with exit status 1.
[[noreturn]] void handleError(services::ConsoleState& console, std::string_view captureName,
                              int16_t errorNumber);

}  // namespace analyzer

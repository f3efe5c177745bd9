#pragma once
// The capture rotation: the capture file is kept as "capture.old" and
// replaced by the work file, which is then deleted, by three command lines
// run through the program's command interpreter.

#include <array>
#include <string>
#include <string_view>

#include "services/screen.h"

namespace analyzer {

// The three command lines for `captureName`, in the order they run.
std::array<std::string, 3> rotationCommands(std::string_view captureName);

// Runs the three command lines. 5 when a line is over 124 characters (a
// name over 107), before that line runs.
void rotateCapture(services::ConsoleState& console, std::string_view captureName);

}  // namespace analyzer

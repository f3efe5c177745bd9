#pragma once
// The program's own command interpreter: two commands, `copy SOURCE TARGET`
// and `del NAME`, words split at blanks, the command word in any letter case.
// No shell ever sees a name. Its messages are printed on the console model;
// a failed command is reported there and never raises a Failure.

#include <string_view>

#include "services/screen.h"

namespace services {

// Runs one command line. copy rewrites an existing target in place (same
// file, same permissions) and prints "        1 file(s) copied"; del removes
// the file. Failures print the texts of the interpreter ("File not found - ",
// "File cannot be copied onto itself", "Bad command or file name", ...).
void interpretCommand(ConsoleState& console, std::string_view commandLine);

}  // namespace services

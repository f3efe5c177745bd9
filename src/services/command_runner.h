#pragma once
// The program's own command interpreter: two commands, `copy SOURCE TARGET`
// and `del NAME`, words split at blanks, the command word in any letter case.
// No shell ever sees a name. Its messages are printed on the console model;
// a failed command is reported there and never raises a Failure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/screen.h"

namespace services {

// For a copy onto a file that a recorder may still be appending to: the
// target's own bytes from offset `from` on, as they stand when the copy
// ends, follow the copied bytes, so that nothing the recorder wrote is lost.
// Only the instant of the final cut, after the last of them has been moved,
// is exposed.
struct KeptTail {
  int64_t from = 0;
};

// Runs one command line; true when the command did what it says. copy
// rewrites an existing target in place (same file, same permissions; a new
// target takes the source's permission bits less the umask) and prints
// "        1 file(s) copied"; its source must be a regular file. del removes
// the file. Failures print the texts of the interpreter ("File not found - ",
// "File cannot be copied onto itself", "Bad command or file name", a one-line
// reason, ...). `keep` applies to the target of a copy. `typedName`, a name
// as the player typed it, chooses among files whose names differ only in
// letter case for every word it equals ignoring case (resolveName).
bool interpretCommand(ConsoleState& console, std::string_view commandLine,
                      std::optional<KeptTail> keep = std::nullopt, std::string_view typedName = {});

}  // namespace services

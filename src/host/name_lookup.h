#pragma once
// Where a name reaches on the host. Names are byte strings relative to the
// current directory; '\' is a separator beside '/'; a name or directory that
// does not exist with its exact spelling is matched against the directory's
// entries ignoring ASCII letter case (a file created anew takes the spelling
// given). The channels and the command interpreter name files the same way.

#include <string>
#include <string_view>

#include "host/letter_case.h"

namespace services {

// The host path that `name` reaches under the letter-case rule: the existing
// entry for every part that exists in some spelling, the given spelling for
// the rest. `typed` is the name as the player typed it, when the program
// holds it upper-cased (the capture's name from the command line); it is
// used only where it equals `name` ignoring case. Of several entries that
// match a part, the one spelled as typed wins, then the one spelled as
// `name` is, then the least in byte order, so the choice never depends on
// the directory's order.
std::string resolveName(std::string_view name, std::string_view typed = {});

// A resolved name as an absolute, lexically normal path: relative names are
// taken from the current directory (left relative when it cannot be read).
std::string absolutePath(const std::string& resolved);

// The directory part of `path`: all before its last '/', "/" for a name in
// the root, "." for a name without one.
std::string directoryOf(std::string_view path);

// Whether the directory that would hold `resolved` exists.
bool parentDirectoryExists(const std::string& resolved);

}  // namespace services

#pragma once
// The history of rotations, "quenfor.hist" in the current directory: one
// line a rotation, a JSON object of its own (JSON Lines). The rotation's
// record carries its line, and whoever finishes the rewrite (the run or the
// next run's recovery) adds it, once: the line holds the rotation's token,
// so a line already there is never added again. The line is on disk (the
// file and its directory entry synced) before the record goes.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "files/own_file_names.h"

namespace services {

// `line` (one JSON object, "{...}") with the rotation's token added as its
// last key: "rotation": 32 hexadecimal digits.
std::string withRotationToken(std::string_view line, const std::array<unsigned char, 16>& token);

// Appends `line` and a line end to quenfor.hist, made durable, unless the
// file's last line is `line` already. A last line without its line end (torn
// by a crash while it was written) is cut away first. False with errno when
// a host call fails.
bool appendHistoryOnce(std::string_view line);

// The file's bytes, read whole, when it is a regular file of at most
// `limit` bytes; nullopt (errno set) otherwise.
std::optional<std::string> readSmallFile(const char* name, size_t limit);

}  // namespace services

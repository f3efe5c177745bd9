#pragma once
// The program's own command interpreter: two commands, `copy SOURCE TARGET`
// and `del NAME`, words split at blanks, the command word in any letter case.
// No shell ever sees a name. Its messages are printed on the console model;
// a failed command is reported there and never raises a Failure.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/checksum.h"
#include "host/host_calls.h"
#include "console/screen.h"
#include "rotation/early_copy.h"

namespace services {

// For a copy onto the capture, which a recorder may still be appending to:
// the capture's own bytes from offset `from` on, as they stand when the copy
// ends, follow the copied bytes (with fewer than two of the file system's
// blocks of padding lines between), so that nothing the recorder wrote is
// lost. With `file`, the target must be that file (the one the pass read);
// with `sample` (sampleOfRead of its first `from` bytes as the pass read
// them), it must still hold those bytes.
struct KeptTail {
  int64_t from = 0;
  std::optional<FileIdentity> file;
  // What the source (the work file) was written with, when known.
  std::optional<WrittenContent> written;
  // The rotation's line of quenfor.hist, added once the capture is
  // rewritten (empty: none).
  std::string history = {};
  std::optional<uint64_t> sample = {};
  char lineEnd = '\r';  // the padding's lone line end: the capture's rule
};

// The part of the capture that the pass read: its length and sampleOfRead.
struct ReadPart {
  int64_t length = 0;
  uint64_t sample = 0;
};

// What a copy checks and keeps: with `source`, the source must be that file;
// with `sourceRead`, it must still begin with what the pass read, before
// and after it is copied; with `keep`, the target is the capture, rewritten
// in place; with `early`, the copy goes on from that copy where it is of the
// same source into the same directory, and what it held before the pass
// read must also be what the pass read.
struct CopyChecks {
  std::optional<FileIdentity> source;
  std::optional<KeptTail> keep;
  std::optional<ReadPart> sourceRead;
  EarlyCopy* early = nullptr;
};

// The line a copy prints for a capture that no longer holds what the pass
// read.
inline constexpr std::string_view kCaptureChanged =
    "The capture was cut short or written anew while the run went on";

// Runs one command line; true when the command did what it says. copy
// writes the target as a new file that takes its name (a rename) only once
// it is whole and on disk, with the source's permission bits less the umask;
// a link of that name is replaced, never written through. The capture (with
// `keep`) is rewritten in place instead (same file, same permissions):
// capture_rewrite.h. copy prints "        1 file(s) copied"; its source must
// be a regular file. del removes the file. Failures print the texts of the
// interpreter ("File not found - ", "File cannot be copied onto itself",
// "Bad command or file name", a one-line reason, ...).
// `typedName`, a name as the player typed it, chooses among files whose
// names differ only in letter case for every word it equals ignoring case
// (resolveName).
bool interpretCommand(ConsoleState& console, std::string_view commandLine, const CopyChecks& checks = {},
                      std::string_view typedName = {});

// Runs one command line through interpretCommand on the live console, the
// terminal brought up to date and the cursor shown for its duration; true
// when the command succeeded (its own message is on the screen either way).
// Fails with 5 for a line over 124 characters, before anything runs.
bool runCommand(ConsoleState& console, std::string_view commandLine, const CopyChecks& checks = {},
                std::string_view typedName = {});

}  // namespace services

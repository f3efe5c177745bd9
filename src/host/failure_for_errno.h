#pragma once
// The failure numbers that the host's errors (errno) stand for. Every caller
// that turns a failed host call into a Failure maps its errno here, so that
// one error raises one number wherever it is met.

#include <cstdint>

namespace services {

// Whether a file is opened to be read or to be written, which is all that
// the failure numbers tell apart.
enum class FileUse { Reading, Writing };

// The failure number for a host errno met while a file of `use` is opened,
// read, written or closed: no such file 53 for reading, 76 for
// writing; no such directory 76; refused (a directory among them) 75; a
// read-only, busy or locked file 70; a full disk or a file-size limit 61; no
// such device 68; the device's own error 57; any other error (too many open
// files among them) 53 for reading, 67 for writing.
int16_t failureNumberForErrno(int error, FileUse use);

}  // namespace services

#pragma once
// The two ways out of the middle of a run. A numbered failure is thrown by the
// operation that fails and caught by the driver, which hands it to the error
// handler. On its way there it may pass two places that let it through after
// a step of their own: closing every channel goes on with the next channel
// and raises the first failure afterwards, and the filtering pass prints the
// progress rows it holds before the failure's message. The program's end is
// thrown by endProgram after the channels are closed and the terminal is
// handed back, and caught in runProgram, which turns it into the exit status.
// No code catches either to go on with the run.

#include <cstdint>
#include <string_view>

namespace services {

// The failure numbers of a run, with the message each is paired with.
inline constexpr int16_t kIllegalFunctionCall = 5;  // "Illegal function call"
inline constexpr int16_t kOverflow = 6;  // "Overflow"
inline constexpr int16_t kOutOfMemory = 7;  // "Out of memory"
inline constexpr int16_t kDivisionByZero = 11;  // "Division by zero"
inline constexpr int16_t kTypeMismatch = 13;  // "Type mismatch"
inline constexpr int16_t kOutOfStringSpace = 14;  // "Out of string space"
inline constexpr int16_t kDeviceFault = 25;  // "Device fault"
inline constexpr int16_t kBadFileNameOrNumber = 52;  // "Bad file name or number"
inline constexpr int16_t kFileNotFound = 53;  // "File not found"
inline constexpr int16_t kFileAlreadyOpen = 55;  // "File already open"
inline constexpr int16_t kDeviceIOError = 57;  // "Device I/O error"
inline constexpr int16_t kDiskFull = 61;  // "Disk full"
inline constexpr int16_t kInputPastEndOfFile = 62;  // "Input past end of file"
inline constexpr int16_t kBadFileName = 64;  // "Bad file name"
inline constexpr int16_t kTooManyFiles = 67;  // "Too many files"
inline constexpr int16_t kDeviceUnavailable = 68;  // "Device unavailable"
inline constexpr int16_t kPermissionDenied = 70;  // "Permission denied"
inline constexpr int16_t kDiskNotReady = 71;  // "Disk not ready"
inline constexpr int16_t kDiskMediaError = 72;  // "Disk-media error"
inline constexpr int16_t kPathFileAccessError = 75;  // "Path/File access error"
inline constexpr int16_t kPathNotFound = 76;  // "Path not found"

// A numbered failure that ends the run.
struct Failure {
  int16_t number;
};

// The end of the program, with the process's exit status.
struct ProgramEnd {
  int status;
};

// The message that the system pairs with an error number ("Disk full" for
// 61); "Unprintable error" for a number without one.
std::string_view errorMessage(int16_t number);

}  // namespace services

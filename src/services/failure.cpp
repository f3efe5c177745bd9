/*
 * Maps the number a Failure carries to fixed message text, which finishProgram prints when closing
 * the channels fails.
 */
#include "services/failure.h"

namespace services {

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view errorMessage(int16_t number) {
  switch (number) {
    case 5: return "Illegal function call";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
    case 14: return "Out of string space";
    case 25: return "Device fault";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 64: return "Bad file name";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    // Gaps such as 54, zero and negative numbers land here, so callers can print the result
    // unchecked.
    default: return "Unprintable error";
  }
}

}  // namespace services

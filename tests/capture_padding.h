#pragma once
// A rotated capture without the rotation's padding between the work file's
// lines and the unread bytes: lines of at most 79 blanks and a CR LF, a lone
// CR at a line's start, and NUL bytes (an earlier version's padding). The
// test captures hold no such lines of their own. For the tests and the
// benchmarks that check a rotated capture.

#include <algorithm>
#include <string>

inline std::string captureWithoutPadding(std::string bytes) {
  std::erase(bytes, '\0');
  std::string kept;
  for (size_t at = 0; at < bytes.size();) {
    const bool lineStart = at == 0 || bytes[at - 1] == '\n' || bytes[at - 1] == '\r';
    if (lineStart) {
      size_t end = at;
      while (end < bytes.size() && end - at < 79 && bytes[end] == ' ') ++end;
      if (bytes.compare(end, 2, "\r\n") == 0) {
        at = end + 2;
        continue;
      }
      if (end == at && bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')) {
        ++at;
        continue;
      }
    }
    kept += bytes[at++];
  }
  return kept;
}

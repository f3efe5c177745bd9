#pragma once
// Time left before a deadline, for the waits that the host measures in
// milliseconds (poll): the terminal's bounded writes and answers, and the
// print spooler's bounded end.

#include <chrono>

namespace services {

// Milliseconds left until `deadline`, at least 0.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace services

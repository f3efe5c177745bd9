#pragma once
// The failure number an action raises, for tests of numbered failures.

#include <cstdint>
#include <optional>

#include "host/failure.h"

// The number of the Failure that `action` raises, or nullopt when it raises
// none.
template <typename Action>
std::optional<int16_t> failureOf(Action&& action) {
  try {
    action();
  } catch (const services::Failure& failure) {
    return failure.number;
  }
  return std::nullopt;
}

#pragma once
// Comparing two screen models for the tests that print the same thing two
// ways (console/screen_test.cpp, console/progress_rows_test.cpp).

#include <string>

#include "console/screen.h"

// Whether two models agree in everything printing changes: cursor, output
// and printer bytes, bell, scrolls and every cell. With `withoutBellEchoes`
// the printer bytes are compared with their bells taken out.
inline bool sameModel(const services::ConsoleState& a, const services::ConsoleState& b, bool withoutBellEchoes = false) {
  auto echoes = [&](std::string bytes) {
    if (withoutBellEchoes) std::erase(bytes, '\a');
    return bytes;
  };
  if (a.row != b.row || a.column != b.column || a.outputBytes != b.outputBytes || a.outputColumn != b.outputColumn ||
      echoes(a.printerBytes) != echoes(b.printerBytes) || a.bellPending != b.bellPending ||
      a.scrollsSinceRender != b.scrollsSinceRender || a.scrollBeforeFirstOperation != b.scrollBeforeFirstOperation)
    return false;
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const services::Cell &x = a.cells[i], &y = b.cells[i];
    if (x.ch != y.ch || x.attribute != y.attribute || x.known != y.known) return false;
  }
  return true;
}

#pragma once
// What the console's tests share: a console that reaches no terminal, the
// status a call ends the program with, and a pipe put on standard input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

#include "console/console.h"
#include "host/failure.h"

namespace console_fixture {

// A console that startConsole did not connect: printed text stays in
// outputBytes, nothing reaches the test's own terminal.
inline services::ConsoleState redirectedConsole() {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  console.inputIsConsole = false;
  return console;
}

// The status that `action` ends the program with, or -1 when it returns.
template <typename Action>
int endStatusOf(Action action) {
  try {
    action();
  } catch (const services::ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

// Puts a pipe on standard input for the test's duration.
class StandardInputPipe {
 public:
  explicit StandardInputPipe(std::string_view bytes) {
    int ends[2];
    EXPECT_EQ(0, pipe(ends));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(ends[1], bytes.data(), bytes.size()));
    close(ends[1]);
    saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }
  ~StandardInputPipe() {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }

 private:
  int saved = -1;
};

}  // namespace console_fixture

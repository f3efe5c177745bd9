#pragma once
// The two ways out of the middle of a run. A numbered failure is thrown by the
// operation that fails and caught once, by the driver, which hands it to the
// error handler. The program's end is thrown by endProgram after the channels
// are closed and the terminal is handed back, and caught in main, which turns
// it into the exit status. Nothing else catches either.

#include <cstdint>
#include <string_view>

namespace services {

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

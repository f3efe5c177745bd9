#pragma once
// The print spooler that takes the printer echo: the host's `lp`, started
// with fixed arguments (no shell) in its own process group, so that the
// terminal's Ctrl+C and Ctrl+Z reach only this program. Its input is a pipe
// that never blocks the run: text it does not take at once waits, up to a
// limit, and the end waits for it only a short while.
// print_spooler_posix.cpp holds it.

#include <string_view>

namespace services {

// Sends echoed text to the print spooler `lp`, which is started (with fixed
// arguments, no shell) on the first call. Bytes the spooler does not take at
// once wait for the next call. False when it cannot be started or has
// stopped taking text: echo is then to switch off, and later calls fail too.
bool sendToPrinter(std::string_view bytes);

// Gives the spooler the bytes still waiting, closes its input and waits a
// short while for it to end. Nothing when it was never started.
void closePrinter();

}  // namespace services

#pragma once
// The print spooler that takes the printer echo: the host's `lp`, started
// with fixed arguments (no shell) in its own process group, so that the
// terminal's Ctrl+C and Ctrl+Z reach only this program. A spooler that takes
// text more slowly than the run makes it is waited for, so echo loses no
// text while `lp` is alive; it is given up (echo then switches off) only when
// it cannot be started, has exited, or has taken nothing for
// its patienceMs. Every wait for it wakes for the signals, so that a
// break or an end signal acts at once. print_spooler_posix.cpp holds it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace services {

// The spooler as the console keeps it for the run.
struct PrintSpooler {
  pid_t pid = -1;
  int input = -1;       // the write end of its input pipe, non-blocking
  bool failed = false;  // given up: every later send fails
  std::string waiting;  // bytes it has not taken yet
  std::chrono::steady_clock::time_point lastTaken{};
  int patienceMs = 5000;  // given up after taking nothing this long
};

// Text that may wait for the spooler before a send waits for it to take some.
inline constexpr size_t kMostPrinterBytesWaiting = 64 * 1024;

// Sends echoed text to `lp`, which is started on the first call. The bytes
// it does not take at once wait; while more than kMostPrinterBytesWaiting
// wait, the call waits for it to take them, returning early (the bytes still
// waiting) once a signal is noted. False when it cannot be started, has
// exited or took nothing for its patienceMs: echo is then to switch off,
// and later calls fail too. Without `mayWait` (a key wait of the break
// ending, which a key must end at once) it gives the spooler what it takes
// now and keeps the rest waiting, however much that is.
bool sendToPrinter(PrintSpooler& spooler, std::string_view bytes, bool mayWait = true);

// Gives the spooler every byte still waiting (as long as it takes some
// within its patienceMs; only a moment once a break or end signal is
// noted, or when `hurried`), closes its input and waits a short while for it
// to end. Nothing when it was never started.
void closePrinter(PrintSpooler& spooler, bool hurried);

}  // namespace services

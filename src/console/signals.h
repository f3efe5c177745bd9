#pragma once
// The signals the program reacts to. Their handlers only note: a Ctrl+C
// (SIGINT) is a break request, SIGTERM and SIGHUP an end with their number,
// SIGWINCH and SIGCONT a redraw; each note wakes whatever waits through the
// self-pipe. The program acts on the notes on its own thread (checkBreak,
// the key waits, the attend step of a host call that waits), so a SIGTERM
// ends the run through the same unwinding as any other end. The handlers do
// not restart the host call they cut short: it fails with EINTR, and
// whatever waited attends to the signal.
//
// Two kinds act inside their handlers, through the terminal's hand-back net
// (terminal.h): Ctrl+Z, which hands the terminal back, stops, and takes it
// again on resume; and every other signal that ends a program (SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU, a crash, ...), which hands the terminal back and
// ends the process by that same signal.
//
// What the handlers reach is the notes of host/signal_notes.h and the
// self-pipe, all async-signal-safe. signals_posix.cpp is the only file that
// installs handlers.

#include "host/signal_notes.h"

namespace services {

// Installs the handling described above (again, when called again; the
// self-pipe and the exit net are made once). SIGPIPE and SIGXFSZ are ignored
// (a failed write is reported by its return value, EPIPE or EFBIG). A signal
// ignored at start stays ignored. Also arms the exit net (atexit and
// std::terminate), which hands the terminal back if the program leaves
// without doing so.
void installSignalHandling();

// The read end of the self-pipe, readable once a signal was noted (-1 before
// installSignalHandling); a wait polls it beside what it waits on.
int signalWakeFd();

// Empties the self-pipe after a wait woke on it.
void drainSignalWake();

}  // namespace services

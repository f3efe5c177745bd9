#pragma once
// The notes that the signal handlers leave (console/signals.h installs
// them): a Ctrl+C is a break request, SIGTERM and SIGHUP an end with their
// number, SIGWINCH and SIGCONT a redraw. They sit on the lowest floor so that
// a host call that waits can look at them (attendant.h) without knowing
// the console; the console takes them and acts.

#include <atomic>

namespace services {

// The notes of the signals, as the handlers leave them. Every field is a
// lock-free atomic: a handler may run between any two instructions of the
// program's thread.
struct SignalFlags {
  std::atomic<int> breakRequests{0};  // Ctrl+C presses not yet taken
  std::atomic<int> endSignal{0};      // SIGTERM or SIGHUP, the first one; stays
  std::atomic<bool> redraw{false};    // resumed, or the window was resized
  std::atomic<bool> noted{false};     // any of the above since the last take
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free flags");

// The flags that the installed handlers note into.
extern SignalFlags signalFlags;

// What a handler does with `number` in `flags` (without the wake).
void noteSignal(SignalFlags& flags, int number);

struct NotedSignals {
  int breakRequests = 0;  // Ctrl+C presses since the last take
  int endSignal = 0;      // SIGTERM or SIGHUP received (stays noted), or 0
};

// Takes the noted signals: every break request noted before the call is
// given exactly once (each is taken out by one atomic exchange, so one
// noted while the take runs is given by the next take); the end signal
// stays noted once it arrived, and so does `noted` with it.
NotedSignals takeSignals(SignalFlags& flags);
inline NotedSignals takeSignals() { return takeSignals(signalFlags); }

// Cheap enough for the hot path: whether any signal was noted since the last
// take.
inline bool anySignalNoted() { return signalFlags.noted.load(std::memory_order_relaxed); }

// The end signal received so far (SIGTERM or SIGHUP), or 0.
inline int pendingEndSignal() { return signalFlags.endSignal.load(); }

// Whether the program is being asked to end: a break request not yet taken,
// or an end signal.
inline bool endingNoted() { return signalFlags.breakRequests.load() > 0 || pendingEndSignal() != 0; }

// True once after the program was resumed from a stop or its window was
// resized: the terminal's picture is lost and the screen must be drawn whole.
inline bool takeRedrawRequest() { return signalFlags.redraw.exchange(false); }

}  // namespace services

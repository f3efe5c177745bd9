#pragma once
// The keyboard and the requests that the user can make at any moment: keys
// read without waiting or waited for, and checkBreak, which acts on the
// break (Ctrl+C), pause (Ctrl+S) and echo (Ctrl+P) requests and on the end
// signals. keyboard.cpp holds them; the console (console.h) includes this.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "console/signals.h"

namespace services {

// The key waiting in the type-ahead, or the empty text; never waits. With
// standard input not the console it reads one byte. At the end of input (for
// the console, its terminal gone away) it ends the program (endProgram with
// console.endStatus).
std::string readKeyNoWait(ConsoleState& console);

// readKeyNoWait until a key arrives; no checkBreak of its own.
std::string waitForKey(ConsoleState& console);

// Sleeps until a key may be waiting, a request or signal is noted, or
// `milliseconds` pass; lets a polling loop (readKeyNoWait, checkBreak in
// turn) wait without spinning.
void waitForInput(ConsoleState& console, int milliseconds);

// What checkBreak does beyond its countdown.
void checkBreakSlowly(ConsoleState& console);

// Acts on the requests noted since the last call: echo and pause switch,
// a pause waits here for a key, a break ends the program by the break ending
// ("*Break*", exit status 130), SIGTERM/SIGHUP end it at once (128 + signal).
// Also brings the terminal up to date when its time has come. Cheap enough to
// call once per file line: most calls only test for a signal and count down
// console.quickBreakChecks. Output waiting for the terminal is written when
// the countdown ends, once 64 KiB or more wait.
//
// The second form is for a caller that holds printing back: beforeLooking()
// runs first whenever the call goes beyond its countdown, before anything
// can be shown, written out or ended, so that the caller can print what it
// holds.
template <typename BeforeLooking>
inline void checkBreak(ConsoleState& console, BeforeLooking&& beforeLooking) {
  if (!anySignalNoted() && console.quickBreakChecks > 1) {
    --console.quickBreakChecks;
    return;
  }
  beforeLooking();
  checkBreakSlowly(console);
}

inline void checkBreak(ConsoleState& console) {
  checkBreak(console, [] {});
}

// The next of up to `most` checkBreak calls that would each only count down,
// taken at once: how many (0 when the next one would look further).
// checkBreak after them is where the one that looks further is made.
inline size_t takeQuietChecks(ConsoleState& console, size_t most) {
  if (anySignalNoted() || console.quickBreakChecks <= 1) return 0;
  const size_t quiet = std::min<size_t>(most, console.quickBreakChecks - 1);
  console.quickBreakChecks -= static_cast<uint32_t>(quiet);
  return quiet;
}

}  // namespace services

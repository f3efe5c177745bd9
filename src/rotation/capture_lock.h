#pragma once
// The capture's own locks, which keep runs that reach one capture from two
// directories (`quenfor ../a/telix.cap`), or through a link, from rotating
// it both, and keep a run that only reads it from reading it half
// rewritten. They are locks of single bytes far beyond any capture's end,
// owned by an open file of the capture (lockByte), so they follow the file
// whatever name, letter case or symbolic link reaches it; the rewrite keeps
// the file (it is rewritten in place in every form), so they cover it to
// its end; a recorder that appends without locking never meets them; and
// the kernel lets them go when the run ends, however it ends.
//
// - The run's byte: held exclusively by a run that may rotate, for the
//   whole run, from before it reads the capture to its end.
// - The gate, two bytes: held exclusively while the capture is rewritten (a
//   rotation's rewrite, a recovery's), shared while a run that does not hold
//   the capture (-n, -j) reads it. The first byte gives a waiting rewrite
//   the way: a reader takes it only for the moment it takes the second, so
//   readers that come one after another never keep a rewrite waiting for
//   longer than the read under way.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_calls.h"

namespace services {

inline constexpr std::string_view kAnotherRunOnCapture = "Another quenfor run is working on this capture";
inline constexpr std::string_view kCaptureBeingRotated =
    "Another quenfor run is rotating this capture; try again in a moment";

// How long a run that reads waits for a rewrite of the capture to end.
inline constexpr int kGateWaitMs = 1000;

// A hold of the capture, kept while the object lives.
class CaptureHold {
 public:
  enum class State {
    Held,       // the lock is held
    Busy,       // another run holds the capture (or keeps rewriting it)
    NotLocked,  // nothing to hold (no such regular file) or the host cannot
                // lock it: the run goes on as without the lock
  };
  CaptureHold() = default;
  CaptureHold(CaptureHold&& other) noexcept;
  CaptureHold& operator=(CaptureHold&& other) noexcept;
  ~CaptureHold();

  State state() const { return held; }
  bool busy() const { return held == State::Busy; }
  // Lets the hold go now instead of when the object goes.
  void release();

 private:
  friend CaptureHold holdCaptureForRun(const std::string& path);
  friend CaptureHold enterReadingGate(const std::string& path);

  State held = State::NotLocked;
  int fd = -1;
  bool runsCapture = false;  // the run's byte: this run holds the capture
};

// The run's byte of the capture that `path` leads to, taken at once, for a
// run that may rotate. The capture held so is this run's own: a recovery in
// this run (holdForRecovery) takes it as held.
CaptureHold holdCaptureForRun(const std::string& path);

// For a recovery of the capture open on `fd` (for reading and writing):
// Held when this run holds the capture already, or when the run's byte is
// free; Busy when another run holds it. The byte is let go with `fd`.
CaptureHold::State holdForRecovery(int fd);

// The gate of the capture that `path` leads to, shared, for a run that
// reads the capture without holding it: waits for a rewrite under way
// (kGateWaitMs at most; Busy after that).
CaptureHold enterReadingGate(const std::string& path);

// The gate of the capture open on `fd` (for writing), exclusive, before the
// capture is rewritten: waits for the runs reading it to finish their
// reads, `attendant` acting meanwhile. Let go when `fd` is closed. Where the
// host cannot lock, the rewrite goes on without.
void closeGateForRewrite(int fd, Attendant attendant = {});

}  // namespace services

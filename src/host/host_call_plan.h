#pragma once
// The test seam of the host calls: one plain plan that every call of
// host_calls.h consults before it reaches the host. In the program the plan
// is inactive and costs one branch a call. A test activates it to count the
// calls of a run, to make the Nth fail with an errno of its choice, to end
// the process at the Nth (SIGKILL, as a crash or a kill would), or to run
// its own step before each call (a recorder appending to the capture).
// With a loss the end is a crash of the machine: what was not synced is lost
// first (unsynced_loss.h).

#include <cstdint>

namespace services {

// The kinds of host call that consult the plan.
enum class HostCall : uint8_t {
  Open, Read, ReadAt, Write, WriteAt, CopyRange, Allocate, Truncate,
  Sync,           // fsync or fdatasync of a file
  SyncDirectory,  // fsync of a directory: its entries made or removed
  Rename, Link, Unlink, Lock,
  Status,         // fstat, stat, lstat
  FileSystem,     // fstatfs, fstatvfs: the file system's kind and room
  Control,        // fcntl, ioctl: a descriptor's or a file's flags
  Random,         // getrandom
  Directory,      // a directory's entries read
  Close,
  Writeback,      // sync_file_range: a file's writeback begun, nothing made durable
};

// What a stop loses besides the process: nothing (a kill: the kernel keeps
// every change), or what no sync made durable, all of it or all but each
// file's newest change.
enum class Loss : uint8_t { None, Unsynced, AllButNewest };

struct HostCallPlan {
  bool active = false;
  Loss loss = Loss::None;
  int64_t calls = 0;   // calls made while active, this one included
  int64_t failAt = 0;  // the call (1-based) that fails, 0 for none
  int failError = 0;   // ... with this errno
  int64_t stopAt = 0;  // the call before which the process is killed
  // Runs before each call (after counting, before a stop or a failure).
  void (*beforeCall)(int64_t number, HostCall call) = nullptr;
  // What the run did, for a test to see which way it went: the fallocate
  // modes of the calls that worked, ORed (FALLOC_FL_COLLAPSE_RANGE, ...).
  int allocateModes = 0;
};

extern HostCallPlan hostCallPlan;

// Counts the call and acts on the plan; false (errno set) when it fails the
// call.
bool consultPlan(HostCall call);

// Whether the call may go to the host: true at once when no plan is active.
inline bool hostCallAllowed(HostCall call) { return !hostCallPlan.active || consultPlan(call); }

// Whether an active plan models the loss of what was not synced.
inline bool lossModelled() { return hostCallPlan.active && hostCallPlan.loss != Loss::None; }

// The crash of the plan's loss, now: every file and directory changed since
// its last sync is put back as the disk holds it (unsynced_loss.h). The
// process goes on; a stop makes this crash and then ends it.
void loseUnsyncedChanges();

}  // namespace services

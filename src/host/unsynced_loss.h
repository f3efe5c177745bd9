#pragma once
// The crash of the host-call seam (host_call_plan.h): what the disk would
// hold had the machine gone down at this instant. The host calls tell it of
// every change before they make it, and of every sync; it keeps what is on
// disk of each file and directory changed since its last sync, and
// loseUnsyncedChanges() puts that back:
//
// - a file's bytes, size and ranges (write, copy, cut, fallocate) as they
//   stood at the file's last fsync or fdatasync, or when the plan began;
//   under Loss::AllButNewest its newest change since then stands (written
//   back out of order, before the older ones);
// - a directory's entries (a file made, linked, renamed or removed there)
//   as they stood at the directory's last fsync, or when the plan began;
//   the inodes they led to are kept for that by links of the seam's own
//   (".quenfor-durable-" and the inode's number) until the directory is
//   synced. A file's fsync never makes its directory entry durable.
//
// Only for tests: nothing here runs unless a plan with a loss is active.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace services {

// Before a change of the bytes of the file open on `fd`.
void keepDurableContent(int fd);

// After a change that worked: `count` bytes at `offset` written (from
// `bytes`, or read back from the file when null), the file cut at `offset`
// (`cut`), or fallocate's `mode` over [offset, offset + count).
struct ContentChange {
  enum Kind : uint8_t { Written, Cut, Allocated } kind = Written;
  off_t offset = 0;
  size_t count = 0;
  const void* bytes = nullptr;
  int mode = 0;
};
void noteContentChange(int fd, const ContentChange& change);

// Before an entry named `path` is made, linked, renamed or removed.
void keepDurableEntries(const char* path);

// After a sync that worked, of a file's data or of a directory's entries.
void noteFileSynced(int fd);
void noteDirectorySynced(int fd);

}  // namespace services

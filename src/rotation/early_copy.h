#pragma once
// A copy begun before the copy command that finishes it: the rotation begins
// capture.old's before the pass, so that the disk writes it while the pass
// reads, and the command goes on from it (CopyChecks::early).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "host/host_calls.h"

namespace services {

// A copy begun before the command that makes it: the source's bytes as they
// stood then, in a new file without a name in the target's directory, each
// step's writing to disk begun as it is copied, so that the copy adds only
// what was appended since and its sync finds most of the rest on disk. The
// copy runs on a thread of its own beside the pass (the pass is the CPU's
// work, the copy the kernel's and the disk's), or in line while the host
// calls are under a test's plan, so that their order stays the same run to
// run. Dropped, it leaves nothing.
class EarlyCopy {
 public:
  EarlyCopy() = default;
  EarlyCopy(const EarlyCopy&) = delete;
  EarlyCopy& operator=(const EarlyCopy&) = delete;
  ~EarlyCopy();

  // Waits for the copy's end; true when it is whole, `fd` then open on it.
  // A copy that failed part way is dropped.
  bool finish();

  int fd = -1;        // open for reading and writing, at its end
  int sourceFd = -1;  // the source, open while the copy goes on
  FileIdentity source;
  mode_t mode = 0;        // the source's permission bits then
  std::string directory;  // where it was made
  int64_t copied = 0;     // the source's bytes it holds, from its start
  bool whole = false;
  std::atomic<bool> stopping = false;
  std::thread worker;
};

// Begins the copy of `sourceName` to `targetName` (names as the copy command
// takes them) into `into`, where it can: a regular file copied into a
// directory that makes files without a name and has room for three times
// the file. Otherwise, and on any failure (also one that `finish` finds),
// the copy is made whole by the command.
void beginCopy(std::string_view sourceName, std::string_view targetName, std::string_view typedName,
               EarlyCopy& into);

}  // namespace services

#pragma once
// The host calls that the channels and the command interpreter make, each
// safe against signals: a call that a signal cuts short (EINTR) is made
// again, but first attendWhileWaiting() runs, so that Ctrl+C, SIGTERM and
// SIGHUP take effect at once whatever the program is waiting on. A read of
// input that is not a regular file (a FIFO, a device) waits in short steps
// and attends between them, so the terminal stays up to date and the keys
// act while a slow capture trickles in.
//
// What attending does is set by the console (and widened by a pass that
// holds printing back); with nothing set it does nothing.

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace services {

// Runs the attend hook set last. May end the program: the hook acts on a
// noted break or end signal, which throws what the program's end throws.
void attendWhileWaiting();

// attendWhileWaiting, only when a signal has been noted since the hook last
// took the signals; cheap enough for every block a file pass reads.
void attendIfSignalled();

// Sets the attend hook and returns the one it replaces, so that a caller can
// put it back when its own step no longer applies.
std::function<void()> setAttendHook(std::function<void()> hook);

// A hook set for the lifetime of this object; the one before comes back.
// The second form keeps the hook that was set and runs `step` first: for a
// caller that must show what it holds before the console attends.
struct StepFirst {};
class ScopedAttendHook {
 public:
  explicit ScopedAttendHook(std::function<void()> hook) : before(setAttendHook(std::move(hook))) {}
  ScopedAttendHook(StepFirst, std::function<void()> step) : before(setAttendHook(nullptr)), step(std::move(step)) {
    setAttendHook([this] {
      this->step();
      if (before) before();
    });
  }
  ~ScopedAttendHook() { setAttendHook(std::move(before)); }
  ScopedAttendHook(const ScopedAttendHook&) = delete;
  ScopedAttendHook& operator=(const ScopedAttendHook&) = delete;

 private:
  std::function<void()> before;
  std::function<void()> step;
};

// Longest single wait on input that is not a regular file before the hook
// runs again.
inline constexpr int kAttendIntervalMs = 30;

// open(2); -1 with errno on failure.
int openFile(const char* path, int flags, mode_t mode = 0666);

// Whether a file of this type (st_mode) may have data still to come, so
// that a read of it waits: a FIFO, a terminal, a device; not a regular file
// or a disk.
bool dataMayBeToCome(mode_t mode);

// read(2) of up to `count` bytes. With `slow` (dataMayBeToCome of the
// descriptor's file), waits in steps, attending, while it has nothing yet.
// -1 with errno.
ssize_t readSome(int fd, void* into, size_t count, bool slow = false);

// pread(2) at `offset`; -1 with errno.
ssize_t readSomeAt(int fd, void* into, size_t count, off_t offset);

// Writes all `count` bytes; false with errno on failure (a write that stores
// nothing is ENOSPC).
bool writeAll(int fd, const void* bytes, size_t count);

// pwrite(2) of all `count` bytes at `offset`; false with errno on failure.
bool writeAllAt(int fd, const void* bytes, size_t count, off_t offset);

// copy_file_range(2) of up to `count` bytes from `source` at its offset to
// `target` at *targetOffset (at its own offset when null), which moves on by
// the bytes copied; -1 with errno (EXDEV, ENOSYS, EINVAL, EOPNOTSUPP or
// EBADF where the kernel cannot copy between the two).
ssize_t copySomeInKernel(int source, int target, off_t* targetOffset, size_t count);

// ftruncate(2); false with errno.
bool cutFileAt(int fd, off_t length);

// close(2); false with errno. On Linux the descriptor is gone even when the
// call reports EINTR, which therefore counts as success.
bool closeFile(int fd);

}  // namespace services

#include "services/host_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/terminal.h"

namespace services {
namespace {

std::function<void()>& attendHook() {
  static std::function<void()> hook;
  return hook;
}

// Waits until `fd` has something to read (data, its end or an error),
// attending before the first wait (what was read so far can be shown, and a
// line that had to wait is seen at once) and then every kAttendIntervalMs.
void waitUntilReadable(int fd) {
  for (int timeout = 0;; timeout = kAttendIntervalMs) {
    pollfd poller{fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, timeout);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // the read will tell
    attendWhileWaiting();
  }
}

// Hands all `count` bytes to `write` (a write(2) of the bytes it is given),
// again after a short write and after EINTR; false with errno on failure, a
// write that stores nothing being ENOSPC.
template <typename Write>
bool writeEvery(const void* bytes, size_t count, Write&& write) {
  const char* data = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(data, count);
    if (put < 0) {
      if (errno != EINTR) return false;
      attendWhileWaiting();
      continue;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    data += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void attendWhileWaiting() {
  // What the hook does may wait on the host itself (a write of the work
  // file, the end closing the channels): it is not entered again meanwhile.
  static bool attending = false;
  const std::function<void()>& hook = attendHook();
  if (!hook || attending) return;
  attending = true;
  struct Done {
    ~Done() { attending = false; }
  } done;
  hook();
}

void attendIfSignalled() {
  if (anySignalNoted()) attendWhileWaiting();
}

std::function<void()> setAttendHook(std::function<void()> hook) {
  std::function<void()> before = std::move(attendHook());
  attendHook() = std::move(hook);
  return before;
}

int openFile(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
    attendWhileWaiting();
  }
}

bool dataMayBeToCome(mode_t mode) { return !S_ISREG(mode) && !S_ISBLK(mode); }

ssize_t readSome(int fd, void* into, size_t count, bool slow) {
  for (;;) {
    if (slow) waitUntilReadable(fd);
    const ssize_t got = ::read(fd, into, count);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
    attendWhileWaiting();
  }
}

ssize_t readSomeAt(int fd, void* into, size_t count, off_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, into, count, offset);
    if (got >= 0 || errno != EINTR) return got;
    attendWhileWaiting();
  }
}

bool writeAll(int fd, const void* bytes, size_t count) {
  return writeEvery(bytes, count, [fd](const char* data, size_t left) { return ::write(fd, data, left); });
}

bool writeAllAt(int fd, const void* bytes, size_t count, off_t offset) {
  return writeEvery(bytes, count, [fd, &offset](const char* data, size_t left) {
    const ssize_t put = ::pwrite(fd, data, left, offset);
    if (put > 0) offset += put;
    return put;
  });
}

ssize_t copySomeInKernel(int source, int target, off_t* targetOffset, size_t count) {
  for (;;) {
    const ssize_t moved = ::copy_file_range(source, nullptr, target, targetOffset, count, 0);
    if (moved >= 0 || errno != EINTR) return moved;
    attendWhileWaiting();
  }
}

bool cutFileAt(int fd, off_t length) {
  for (;;) {
    if (::ftruncate(fd, length) == 0) return true;
    if (errno != EINTR) return false;
    attendWhileWaiting();
  }
}

bool closeFile(int fd) { return ::close(fd) == 0 || errno == EINTR; }

}  // namespace services

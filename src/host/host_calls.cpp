#include "host/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/host_call_plan.h"
#include "host/name_lookup.h"
#include "host/unsynced_loss.h"

namespace services {

HostCallPlan hostCallPlan;

bool consultPlan(HostCall call) {
  const int64_t number = ++hostCallPlan.calls;
  if (hostCallPlan.beforeCall) hostCallPlan.beforeCall(number, call);
  if (number == hostCallPlan.stopAt) {
    if (hostCallPlan.loss != Loss::None) loseUnsyncedChanges();
    ::raise(SIGKILL);
  }
  if (number == hostCallPlan.failAt) {
    errno = hostCallPlan.failError;
    return false;
  }
  return true;
}

namespace {

// Makes `call` (a host call returning 0 or a count, -1 with errno), again
// after EINTR, `attendant` acting in between.
template <typename Call>
auto retried(Call&& call, Attendant attendant = {}) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    attendant.attend();
  }
}

// Waits until `fd` has something to read (data, its end or an error),
// attending before the first wait (what was read so far can be shown, and a
// line that had to wait is seen at once) and then every kAttendIntervalMs.
void waitUntilReadable(int fd, Attendant attendant) {
  for (int timeout = 0;; timeout = kAttendIntervalMs) {
    pollfd poller{fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, timeout);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // the read will tell
    attendant.attend();
  }
}

// Hands all `count` bytes to `write` (a write(2) of the bytes it is given),
// again after a short write and after EINTR, `attendant` acting in between;
// false with errno on failure, a write that stores nothing being ENOSPC. A
// signal that cuts short a write into a pipe after part of it went in ends
// it short, without EINTR: it is acted on before the rest is written,
// which may wait for good.
template <typename Write>
bool writeEvery(const void* bytes, size_t count, Write&& write, Attendant attendant = {}) {
  const char* data = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t put = write(data, count);
    if (put < 0) {
      if (errno != EINTR) return false;
      attendant.attend();
      continue;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    data += put;
    count -= static_cast<size_t>(put);
    if (count > 0) attendant.attendIfSignalled();
  }
  return true;
}

// The loss model's part of an open that may make an entry or cut a file.
void keepDurableBeforeOpen(const char* path, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return;  // no entry: an unnamed file
  if ((flags & O_CREAT) != 0) keepDurableEntries(path);
  if ((flags & O_TRUNC) == 0) return;
  const int existing = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (existing < 0) return;
  keepDurableContent(existing);
  ::close(existing);
}

}  // namespace

int openFile(const char* path, int flags, mode_t mode, Attendant attendant) {
  if (!hostCallAllowed(HostCall::Open)) return -1;
  if (lossModelled()) keepDurableBeforeOpen(path, flags);
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 && (flags & O_TRUNC) != 0 && lossModelled()) noteContentChange(fd, {.kind = ContentChange::Cut});
    if (fd >= 0 || errno != EINTR) return fd;
    attendant.attend();
  }
}

bool dataMayBeToCome(mode_t mode) { return !S_ISREG(mode) && !S_ISBLK(mode); }

ssize_t readSome(int fd, void* into, size_t count, bool slow, Attendant attendant) {
  if (!hostCallAllowed(HostCall::Read)) return -1;
  for (;;) {
    if (slow) waitUntilReadable(fd, attendant);
    const ssize_t got = ::read(fd, into, count);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
    attendant.attend();
  }
}

ssize_t readSomeAt(int fd, void* into, size_t count, off_t offset) {
  if (!hostCallAllowed(HostCall::ReadAt)) return -1;
  for (;;) {
    const ssize_t got = ::pread(fd, into, count, offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool writeAll(int fd, const void* bytes, size_t count, Attendant attendant) {
  if (!hostCallAllowed(HostCall::Write)) return false;
  if (lossModelled()) keepDurableContent(fd);
  const bool written = writeEvery(
      bytes, count, [fd](const char* data, size_t left) { return ::write(fd, data, left); }, attendant);
  if (written && lossModelled()) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0) noteContentChange(fd, {.offset = end - static_cast<off_t>(count), .count = count, .bytes = bytes});
  }
  return written;
}

bool writeAllAt(int fd, const void* bytes, size_t count, off_t offset) {
  if (!hostCallAllowed(HostCall::WriteAt)) return false;
  if (lossModelled()) keepDurableContent(fd);
  const off_t at = offset;
  const bool written = writeEvery(bytes, count, [fd, &offset](const char* data, size_t left) {
    const ssize_t put = ::pwrite(fd, data, left, offset);
    if (put > 0) offset += put;
    return put;
  });
  if (written && lossModelled()) noteContentChange(fd, {.offset = at, .count = count, .bytes = bytes});
  return written;
}

ssize_t copySomeInKernel(int source, int target, off_t* targetOffset, size_t count, off_t* sourceOffset) {
  if (!hostCallAllowed(HostCall::CopyRange)) return -1;
  if (lossModelled()) keepDurableContent(target);
  for (;;) {
    const ssize_t moved = ::copy_file_range(source, sourceOffset, target, targetOffset, count, 0);
    if (moved > 0 && lossModelled()) {
      const off_t end = targetOffset != nullptr ? *targetOffset : ::lseek(target, 0, SEEK_CUR);
      noteContentChange(target, {.offset = end - moved, .count = static_cast<size_t>(moved)});
    }
    if (moved >= 0 || errno != EINTR) return moved;
  }
}

bool kernelCannotCopy(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

bool cutFileAt(int fd, off_t length) {
  if (!hostCallAllowed(HostCall::Truncate)) return false;
  if (lossModelled()) keepDurableContent(fd);
  for (;;) {
    if (::ftruncate(fd, length) == 0) {
      if (lossModelled()) noteContentChange(fd, {.kind = ContentChange::Cut, .offset = length});
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool closeFile(int fd) {
  if (!hostCallAllowed(HostCall::Close)) {
    const int error = errno;
    ::close(fd);  // the descriptor goes all the same, as a failed close leaves it
    errno = error;
    return false;
  }
  return ::close(fd) == 0 || errno == EINTR;
}

bool fileStatus(int fd, struct stat& info) {
  return hostCallAllowed(HostCall::Status) && ::fstat(fd, &info) == 0;
}

bool nameStatus(const char* path, struct stat& info, bool followLinks) {
  if (!hostCallAllowed(HostCall::Status)) return false;
  return (followLinks ? ::stat(path, &info) : ::lstat(path, &info)) == 0;
}

bool resolvedPathOf(const char* path, std::string& resolved) {
  if (!hostCallAllowed(HostCall::Status)) return false;
  char* found = ::realpath(path, nullptr);
  if (found == nullptr) return false;
  resolved = found;
  ::free(found);
  return true;
}

namespace {

// A file's sync: what the loss model kept of it is on disk now.
bool synced(int fd, bool done) {
  if (done && lossModelled()) noteFileSynced(fd);
  return done;
}

}  // namespace

bool syncFile(int fd) {
  return hostCallAllowed(HostCall::Sync) && synced(fd, retried([fd] { return ::fsync(fd); }) == 0);
}

bool syncData(int fd) {
  return hostCallAllowed(HostCall::Sync) && synced(fd, retried([fd] { return ::fdatasync(fd); }) == 0);
}

void startWriteback(int fd, off_t offset, off_t length) {
  if (hostCallAllowed(HostCall::Writeback)) (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool syncDirectoryOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  const int fd = openFile(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = hostCallAllowed(HostCall::SyncDirectory) && retried([fd] { return ::fsync(fd); }) == 0;
  if (synced && lossModelled()) noteDirectorySynced(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool fileSystemStatus(int fd, struct statfs& info) {
  return hostCallAllowed(HostCall::FileSystem) && retried([&] { return ::fstatfs(fd, &info); }) == 0;
}

bool fileSystemRoom(int fd, struct statvfs& info) {
  return hostCallAllowed(HostCall::FileSystem) && retried([&] { return ::fstatvfs(fd, &info); }) == 0;
}

bool fileFlags(int fd, int& flags) {
  return hostCallAllowed(HostCall::Control) && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
}

bool clearNonBlocking(int fd) {
  if (!hostCallAllowed(HostCall::Control)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool randomBytes(void* into, size_t count) {
  if (!hostCallAllowed(HostCall::Random)) return false;
  char* at = static_cast<char*>(into);
  while (count > 0) {
    const ssize_t got = retried([&] { return ::getrandom(at, count, 0); });
    if (got < 0) return false;
    at += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool directoryNames(const char* path, std::vector<std::string>& names) {
  if (!hostCallAllowed(HostCall::Directory)) return false;
  DIR* stream = ::opendir(path);
  if (stream == nullptr) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  errno = error;
  return error == 0;
}

bool allocateRange(int fd, int mode, off_t offset, off_t length) {
  if (!hostCallAllowed(HostCall::Allocate)) return false;
  if (lossModelled()) keepDurableContent(fd);
  if (retried([&] { return ::fallocate(fd, mode, offset, length); }) != 0) return false;
  if (hostCallPlan.active) {
    hostCallPlan.allocateModes |= mode;
    if (lossModelled())
      noteContentChange(fd, {.kind = ContentChange::Allocated, .offset = offset, .count = static_cast<size_t>(length),
                             .mode = mode});
  }
  return true;
}

bool renameFile(const char* from, const char* to) {
  if (!hostCallAllowed(HostCall::Rename)) return false;
  if (lossModelled()) {
    keepDurableEntries(from);
    keepDurableEntries(to);
  }
  return ::rename(from, to) == 0;
}

bool removeFile(const char* path) {
  if (!hostCallAllowed(HostCall::Unlink)) return false;
  if (lossModelled()) keepDurableEntries(path);
  return ::unlink(path) == 0;
}

bool linkOpenFile(int fd, const char* to) {
  if (!hostCallAllowed(HostCall::Link)) return false;
  if (lossModelled()) keepDurableEntries(to);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
}

bool lockExclusive(int fd) {
  return hostCallAllowed(HostCall::Lock) && retried([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

bool lockByte(int fd, off_t at, ByteLock kind, bool wait, Attendant attendant) {
  if (!hostCallAllowed(HostCall::Lock)) return false;
  struct flock lock {};
  lock.l_type = static_cast<short>(kind == ByteLock::Shared ? F_RDLCK : kind == ByteLock::Exclusive ? F_WRLCK : F_UNLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return retried([&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); }, attendant) == 0;
}

DirectoryLock::~DirectoryLock() {
  if (fd >= 0) ::close(fd);
}

DirectoryLock lockCurrentDirectory() {
  DirectoryLock lock;
  lock.fd = openFile(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd >= 0 && !lockExclusive(lock.fd) && errno == EWOULDBLOCK) lock.held = false;
  return lock;
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigfillset(&held);
  // A fault of the program's own cannot wait: held, it would end it at once.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
  sigprocmask(SIG_BLOCK, &held, &before);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &before, nullptr); }

}  // namespace services

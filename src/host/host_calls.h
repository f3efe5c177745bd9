#pragma once
// The host calls that the channels and the command interpreter make, each
// safe against signals: a call that a signal cuts short (EINTR) is made
// again. A call that can wait for as long as another process pleases (the
// open, read or write of a FIFO, a pipe or a terminal, a lock wait) takes
// an Attendant from its caller and lets it act before it goes on, so that
// Ctrl+C, SIGTERM and SIGHUP take effect at once whatever the program is
// waiting on; a read of input that is not a regular file waits in short
// steps and attends between them, so the terminal stays up to date and the
// keys act while a slow capture trickles in. The calls on regular files
// only retry.
//
// Every call that touches a file consults the test seam of
// host_call_plan.h first, so that a test can count, fail or stop the run at
// any of them.

#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/attendant.h"

namespace services {

// Longest single wait on input that is not a regular file before the
// attendant acts again.
inline constexpr int kAttendIntervalMs = 30;

// open(2); -1 with errno on failure. The open of a FIFO waits for its other
// end, attending.
int openFile(const char* path, int flags, mode_t mode = 0666, Attendant attendant = {});

// Whether a file of this type (st_mode) may have data still to come, so
// that a read of it waits: a FIFO, a terminal, a device; not a regular file
// or a disk.
bool dataMayBeToCome(mode_t mode);

// read(2) of up to `count` bytes, attending while it waits. With `slow`
// (dataMayBeToCome of the descriptor's file), waits in steps of
// kAttendIntervalMs, attending before each, while it has nothing yet. -1
// with errno.
ssize_t readSome(int fd, void* into, size_t count, bool slow = false, Attendant attendant = {});

// pread(2) at `offset`; -1 with errno.
ssize_t readSomeAt(int fd, void* into, size_t count, off_t offset);

// Writes all `count` bytes, attending while a pipe, FIFO or terminal takes
// nothing; false with errno on failure (a write that stores nothing is
// ENOSPC).
bool writeAll(int fd, const void* bytes, size_t count, Attendant attendant = {});

// pwrite(2) of all `count` bytes at `offset`; false with errno on failure.
bool writeAllAt(int fd, const void* bytes, size_t count, off_t offset);

// copy_file_range(2) of up to `count` bytes from `source` at *sourceOffset
// (at its own offset when null) to `target` at *targetOffset (the same),
// each moving on by the bytes copied; -1 with errno (EXDEV, ENOSYS, EINVAL,
// EOPNOTSUPP or EBADF where the kernel cannot copy between the two).
ssize_t copySomeInKernel(int source, int target, off_t* targetOffset, size_t count, off_t* sourceOffset = nullptr);

// Whether copySomeInKernel failed with `error` only because the kernel cannot
// copy between the two files: nothing has moved, plain reads and writes can.
bool kernelCannotCopy(int error);

// ftruncate(2); false with errno.
bool cutFileAt(int fd, off_t length);

// close(2); false with errno. On Linux the descriptor is gone even when the
// call reports EINTR, which therefore counts as success.
bool closeFile(int fd);

// Closes a descriptor when its owner is done with it, however that ends. An
// owner that closes the descriptor itself (to see the close fail) sets fd to
// -1 first.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) closeFile(fd);
  }
};

// A file as the host knows it, whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
inline FileIdentity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// fstat(2); false with errno.
bool fileStatus(int fd, struct stat& info);

// stat(2) of a name (through symbolic links), or lstat(2) with
// `followLinks` false; false with errno.
bool nameStatus(const char* path, struct stat& info, bool followLinks = true);

// realpath(3): the absolute path of the file that `path` leads to, every
// symbolic link and "." or ".." taken away; false with errno.
bool resolvedPathOf(const char* path, std::string& resolved);

// fsync(2) and fdatasync(2) of a file; false with errno.
bool syncFile(int fd);
bool syncData(int fd);
// Begins writing the file's dirty pages (of `length` bytes from `offset`; 0:
// to the end) to disk without waiting for them, so that a later sync finds
// most of them written. Makes nothing durable; a failure is of no
// consequence (the sync that follows reports any).
void startWriteback(int fd, off_t offset = 0, off_t length = 0);

// fsync(2) of the directory that holds `path` (its entries: a file made,
// renamed or removed there); false with errno.
bool syncDirectoryOf(const std::string& path);

// fstatfs(2) and fstatvfs(2) of the file system that holds the file open on
// `fd`: its kind and identity, its room; false with errno.
bool fileSystemStatus(int fd, struct statfs& info);
bool fileSystemRoom(int fd, struct statvfs& info);

// The file's own flags (ioctl FS_IOC_GETFLAGS: FS_EXTENT_FL, ...); false
// with errno.
bool fileFlags(int fd, int& flags);

// Makes reads of `fd` wait for data again (fcntl: O_NONBLOCK off); false
// with errno.
bool clearNonBlocking(int fd);

// getrandom(2) of all `count` bytes; false with errno.
bool randomBytes(void* into, size_t count);

// The names of a directory's entries, "." and ".." aside, in the
// directory's order; false with errno when it cannot be read.
bool directoryNames(const char* path, std::vector<std::string>& names);

// fallocate(2) with `mode` (0: allocate; FALLOC_FL_COLLAPSE_RANGE,
// FALLOC_FL_INSERT_RANGE, ...); false with errno.
bool allocateRange(int fd, int mode, off_t offset, off_t length);

// rename(2), unlink(2); false with errno.
bool renameFile(const char* from, const char* to);
bool removeFile(const char* path);

// Gives the unnamed file open on `fd` (O_TMPFILE) the name `to`, which
// must not exist; false with errno.
bool linkOpenFile(int fd, const char* to);

// flock(2) LOCK_EX | LOCK_NB; false with errno (EWOULDBLOCK when another
// open file holds the lock).
bool lockExclusive(int fd);

// A lock of the one byte at `at` of the file open on `fd`, owned by that open
// file (an OFD lock: another open of the same file, also in this process,
// is another owner; closing the last descriptor of the open file lets it
// go): shared or exclusive, or None to let it go. The byte may lie beyond
// the file's end; the lock is advisory, so writers that do not lock (a
// recorder appending) never meet it. Without `wait` it fails at once with
// EAGAIN where another owner's lock is in the way; with it, it waits,
// attending. An exclusive lock needs `fd` open for writing. False with
// errno.
enum class ByteLock { Shared, Exclusive, None };
bool lockByte(int fd, off_t at, ByteLock kind, bool wait, Attendant attendant = {});

// The lock that keeps a second run out of the current directory, taken on
// the directory itself and kept while the object lives; the kernel drops it
// when the process ends, however it ends. `held` is false only when another
// run holds it; where the host cannot lock at all, the run goes on.
struct DirectoryLock {
  int fd = -1;
  bool held = true;
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& other) noexcept : fd(other.fd), held(other.held) { other.fd = -1; }
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();
};
DirectoryLock lockCurrentDirectory();

// While this object lives, every signal that could end the program (all
// that can be held: SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM,
// SIGXCPU, Ctrl+Z, ...) is held back by the signal mask; when it goes, the
// mask before comes back and a signal that arrived meanwhile acts then. The
// faults of the program itself (SIGSEGV, SIGBUS, ...) are never held.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before;
};

}  // namespace services

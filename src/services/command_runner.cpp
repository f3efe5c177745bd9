#include "services/command_runner.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/host_calls.h"
#include "services/name_lookup.h"

namespace services {
namespace {

constexpr std::string_view kCopied = "        1 file(s) copied";
constexpr std::string_view kNotCopied = "        0 file(s) copied";
constexpr size_t kCopyBlockBytes = 1 << 20;

void printRow(ConsoleState& console, std::string_view text) {
  printItem(console, text);
  endLine(console);
}

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The one-line reason shown for a host failure of copy or del.
std::string reasonFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return "Access denied";
    case ENOSPC:
    case EDQUOT: return "Insufficient disk space";
    case ENOENT:
    case ENOTDIR: return "Path not found";
    default: return std::strerror(error);
  }
}

// Closes a descriptor when the copy is done with it, however it ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) closeFile(fd);
  }
};

// Bytes moved in one step: small enough that a signal is acted on promptly.
constexpr size_t kKernelCopyBytes = size_t{64} << 20;

// Copies the rest of `source` to `target` with plain reads and writes.
bool copyByBlocks(int source, int target) {
  auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
  for (;;) {
    const ssize_t got = readSome(source, block.get(), kCopyBlockBytes);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(target, block.get(), static_cast<size_t>(got))) return false;
  }
}

// Whether a failed copy in the kernel means only that the file systems or
// the kernel cannot copy so: nothing has moved, plain reads and writes can.
bool kernelCannotCopy(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

// Copies all of `source` to `target`, in the kernel where it can; false with
// errno set on failure.
bool copyContent(int source, int target) {
  bool started = false;
  for (;;) {
    const ssize_t moved = copySomeInKernel(source, target, nullptr, kKernelCopyBytes);
    if (moved > 0) {
      started = true;
      attendIfSignalled();
      continue;
    }
    if (moved == 0) return true;
    if (started || !kernelCannotCopy(errno)) return false;
    return copyByBlocks(source, target);
  }
}

// Space for the source's bytes past a regular target's end is taken in one
// piece before the copy, beyond the visible end: the file system then
// allocates it at once instead of block by block as the copy grows the file.
// Only a hint; a file system that cannot do it copies as before. Returns the
// end of what may have been reserved (0 for none).
off_t reserveForCopy(int target, off_t sourceSize) {
  struct stat info;
  if (fstat(target, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size >= sourceSize) return 0;
  (void)::fallocate(target, FALLOC_FL_KEEP_SIZE, info.st_size, sourceSize - info.st_size);
  return sourceSize;
}

// A regular file's old content past what the copy wrote is cut off, so the
// target holds the copied bytes alone, as it would had it been emptied
// first; after a failed copy it holds the part written. Writing over the old
// content and cutting it after frees only the blocks past the new end, which
// is much faster for a large target. Space reserved up to `reservedTo` and
// not written is given back by the same cut. False with errno set on
// failure.
bool cutToWritten(int target, off_t reservedTo) {
  struct stat info;
  if (fstat(target, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  const off_t written = ::lseek(target, 0, SEEK_CUR);
  if (written < 0) return false;
  if (written >= info.st_size && written >= reservedTo) return true;
  return cutFileAt(target, written);
}

// Waits until appends to `fd` (which ends at `size` now) pause: until none
// has come for kQuietTime, or, after kLongestWait, until the next one has
// just come. Looks at the file's size every kLookInterval.
void awaitLullInAppends(int fd, off_t size) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLookInterval = std::chrono::microseconds(200);
  constexpr auto kQuietTime = std::chrono::milliseconds(2);
  constexpr auto kLongestWait = std::chrono::milliseconds(50);
  const Clock::time_point start = Clock::now();
  Clock::time_point lastAppend = start;
  for (;;) {
    std::this_thread::sleep_for(kLookInterval);
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    const Clock::time_point now = Clock::now();
    if (info.st_size != size) {
      size = info.st_size;
      lastAppend = now;
      if (now - start >= kLongestWait) return;
    } else if (now - lastAppend >= kQuietTime) {
      return;
    }
  }
}

// Rewrites `target` in place as the bytes of `source` followed by the
// target's own bytes from `tailFrom` on, while a recorder may go on
// appending to it. The target's bytes are saved before anything is written
// over them: the copied bytes go to the front while the tail still lies
// behind them (in the kernel, where it can), and the tail then moves down in
// steps, each read before its place is written. When a read finds no more,
// the file is cut after the last byte moved; a byte appended in that
// instant alone could be lost, and the instant is chosen where appends
// pause. False with errno set on failure.
bool copyKeepingTail(int source, int target, off_t tailFrom) {
  constexpr size_t kStepBytes = 256 * 1024;
  std::string saved;        // tail bytes read and not yet written back
  off_t readAt = tailFrom;  // the next tail byte to save
  off_t writeAt = 0;        // where the next byte of the result goes
  // Saves the tail's bytes up to `end` (or the file's end).
  auto saveUpTo = [&](off_t end) {
    while (readAt < end) {
      const size_t had = saved.size();
      saved.resize(had + kStepBytes);
      const ssize_t got = readSomeAt(target, saved.data() + had, kStepBytes, readAt);
      saved.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0) return false;
      if (got == 0) break;
      readAt += got;
    }
    return true;
  };
  auto put = [&](const char* bytes, size_t count) {
    if (!saveUpTo(writeAt + static_cast<off_t>(count))) return false;
    if (!writeAllAt(target, bytes, count, writeAt)) return false;
    writeAt += static_cast<off_t>(count);
    // Bytes written past the file's end are the result's own.
    readAt = std::max(readAt, writeAt);
    return true;
  };
  // The source, into the room before the tail in the kernel, then by reads.
  bool kernelCopies = true;
  std::unique_ptr<char[]> block;
  for (;;) {
    if (kernelCopies && writeAt < readAt) {
      off_t at = writeAt;
      const size_t room = std::min(static_cast<size_t>(readAt - writeAt), kKernelCopyBytes);
      const ssize_t moved = copySomeInKernel(source, target, &at, room);
      if (moved > 0) {
        writeAt = at;
        continue;
      }
      if (moved == 0) break;
      if (!kernelCannotCopy(errno)) return false;
      kernelCopies = false;  // the source's offset has not moved
    }
    if (!block) block = std::make_unique_for_overwrite<char[]>(kStepBytes);
    const ssize_t got = readSome(source, block.get(), kStepBytes);
    if (got < 0) return false;
    if (got == 0) break;
    if (!put(block.get(), static_cast<size_t>(got))) return false;
  }
  // The tail, down behind it, until a look finds no more.
  auto moveTail = [&] {
    for (;;) {
      if (saved.empty() && !saveUpTo(readAt + static_cast<off_t>(kStepBytes))) return false;
      if (saved.empty()) return true;
      const std::string moving = std::move(saved);
      saved.clear();
      if (!put(moving.data(), moving.size())) return false;
    }
  };
  if (!moveTail()) return false;
  if (readAt == writeAt) return true;  // nothing to cut
  // The cut is made at the moment a recorder is least likely to write: once
  // it has been quiet for a while, or, when it writes steadily, right after
  // one of its writes. The last look and the cut then follow each other at
  // the start of a fresh time slice.
  awaitLullInAppends(target, readAt);
  sched_yield();
  if (!moveTail()) return false;
  return cutFileAt(target, writeAt);
}

void reportNotCopied(ConsoleState& console, std::string_view reason) {
  printRow(console, reason);
  printRow(console, kNotCopied);
}

bool copyFile(ConsoleState& console, std::string_view sourceName, std::string_view targetName,
              std::optional<KeptTail> keep, std::string_view typedName) {
  std::string sourcePath = resolveName(sourceName, typedName);
  std::string targetPath = resolveName(targetName, typedName);
  // Not blocking on the open: a FIFO is refused below, not waited for.
  FdCloser source{openFile(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (source.fd < 0) {
    reportNotCopied(console, errno == ENOENT || errno == ENOTDIR ? std::string("File not found - ").append(sourceName)
                                                                 : reasonFor(errno));
    return false;
  }
  struct stat sourceInfo;
  if (fstat(source.fd, &sourceInfo) != 0) {
    reportNotCopied(console, reasonFor(errno));
    return false;
  }
  if (S_ISDIR(sourceInfo.st_mode)) {
    reportNotCopied(console, reasonFor(EISDIR));
    return false;
  }
  if (!S_ISREG(sourceInfo.st_mode)) {
    reportNotCopied(console, "Not a regular file");
    return false;
  }
  (void)fcntl(source.fd, F_SETFL, fcntl(source.fd, F_GETFL) & ~O_NONBLOCK);
  struct stat targetInfo;
  if (stat(targetPath.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
      targetInfo.st_ino == sourceInfo.st_ino) {
    reportNotCopied(console, "File cannot be copied onto itself");
    return false;
  }
  // Rewritten, not replaced: the target keeps its inode and permissions, and
  // a program appending to it goes on appending to it. A new target takes
  // the source's permission bits, less the umask (applied by the open).
  const int access = keep ? O_RDWR : O_WRONLY;
  FdCloser target{openFile(targetPath.c_str(), access | O_CREAT | O_CLOEXEC | O_NOCTTY,
                           sourceInfo.st_mode & 0777)};
  bool copied = false;
  int error = errno;
  if (target.fd >= 0 && keep) {
    // Once begun, the rewrite runs to its end: a signal that ended the
    // program half way would leave the capture neither old nor new. It is
    // acted on after the command.
    ScopedAttendHook undisturbed(nullptr);
    copied = copyKeepingTail(source.fd, target.fd, static_cast<off_t>(keep->from));
    error = errno;
  } else if (target.fd >= 0) {
    const off_t reservedTo = reserveForCopy(target.fd, sourceInfo.st_size);
    copied = copyContent(source.fd, target.fd);
    error = errno;
    if (!cutToWritten(target.fd, reservedTo) && copied) {
      copied = false;
      error = errno;
    }
  }
  if (target.fd >= 0) {
    const int fd = target.fd;
    target.fd = -1;
    if (!closeFile(fd) && copied) {
      copied = false;
      error = errno;
    }
  }
  if (!copied) {
    reportNotCopied(console, reasonFor(error));
    return false;
  }
  printRow(console, kCopied);
  return true;
}

bool deleteFile(ConsoleState& console, std::string_view name, std::string_view typedName) {
  std::string path = resolveName(name, typedName);
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR)
    printRow(console, "File not found");
  else
    printRow(console, reasonFor(errno));
  return false;
}

}  // namespace

bool interpretCommand(ConsoleState& console, std::string_view commandLine, std::optional<KeptTail> keep,
                      std::string_view typedName) {
  std::vector<std::string_view> words = splitWords(commandLine);
  if (words.size() == 3 && equalIgnoringCase(words[0], "copy")) return copyFile(console, words[1], words[2], keep, typedName);
  if (words.size() == 2 && equalIgnoringCase(words[0], "del")) return deleteFile(console, words[1], typedName);
  printRow(console, "Bad command or file name");
  return false;
}

}  // namespace services

#include "services/command_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/text_channel.h"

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
    if (fd >= 0) ::close(fd);
  }
};

int openRetrying(const std::string& path, int flags) {
  for (;;) {
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Writes all of [data, data+count); false with errno set on failure.
bool writeAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, data, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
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

// Copies the rest of `source` to `target` with plain reads and writes.
bool copyByBlocks(int source, int target) {
  auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
  for (;;) {
    ssize_t got = ::read(source, block.get(), kCopyBlockBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(target, block.get(), static_cast<size_t>(got))) return false;
  }
}

// Copies all of `source` to `target`, in the kernel where it can; false with
// errno set on failure.
bool copyContent(int source, int target) {
  bool started = false;
  for (;;) {
    ssize_t moved = ::copy_file_range(source, nullptr, target, nullptr, size_t{1} << 30, 0);
    if (moved > 0) {
      started = true;
      continue;
    }
    if (moved == 0) return true;
    if (errno == EINTR) continue;
    // Filesystems and kernels without it: the offsets have not moved yet.
    bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                       errno == EBADF;
    if (started || !unsupported) return false;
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
  while (::ftruncate(target, written) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void copyFile(ConsoleState& console, std::string_view sourceName, std::string_view targetName) {
  std::string sourcePath = resolveName(sourceName);
  std::string targetPath = resolveName(targetName);
  FdCloser source{openRetrying(sourcePath, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (source.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      printRow(console, std::string("File not found - ").append(sourceName));
    else
      printRow(console, reasonFor(errno));
    printRow(console, kNotCopied);
    return;
  }
  struct stat sourceInfo;
  int statError = fstat(source.fd, &sourceInfo) != 0 ? errno : S_ISDIR(sourceInfo.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    printRow(console, reasonFor(statError));
    printRow(console, kNotCopied);
    return;
  }
  struct stat targetInfo;
  if (stat(targetPath.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
      targetInfo.st_ino == sourceInfo.st_ino) {
    printRow(console, "File cannot be copied onto itself");
    printRow(console, kNotCopied);
    return;
  }
  // Rewritten, not replaced: the target keeps its inode and permissions, and
  // a program appending to it goes on appending to it.
  FdCloser target{openRetrying(targetPath, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY)};
  const off_t reservedTo = target.fd >= 0 ? reserveForCopy(target.fd, sourceInfo.st_size) : 0;
  bool copied = target.fd >= 0 && copyContent(source.fd, target.fd);
  int error = errno;
  if (target.fd >= 0 && !cutToWritten(target.fd, reservedTo) && copied) {
    copied = false;
    error = errno;
  }
  if (target.fd >= 0) {
    int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0 && errno != EINTR && copied) {
      copied = false;
      error = errno;
    }
  }
  if (!copied) {
    printRow(console, reasonFor(error));
    printRow(console, kNotCopied);
    return;
  }
  printRow(console, kCopied);
}

void deleteFile(ConsoleState& console, std::string_view name) {
  std::string path = resolveName(name);
  if (::unlink(path.c_str()) == 0) return;
  if (errno == ENOENT || errno == ENOTDIR)
    printRow(console, "File not found");
  else
    printRow(console, reasonFor(errno));
}

}  // namespace

void interpretCommand(ConsoleState& console, std::string_view commandLine) {
  std::vector<std::string_view> words = splitWords(commandLine);
  if (words.size() == 3 && equalIgnoringCase(words[0], "copy")) {
    copyFile(console, words[1], words[2]);
  } else if (words.size() == 2 && equalIgnoringCase(words[0], "del")) {
    deleteFile(console, words[1]);
  } else {
    printRow(console, "Bad command or file name");
  }
}

}  // namespace services

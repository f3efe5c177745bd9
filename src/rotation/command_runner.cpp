#include "rotation/command_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "host/failure.h"
#include "rotation/capture_lock.h"
#include "rotation/capture_mark.h"
#include "rotation/capture_rewrite.h"
#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"

namespace services {
namespace {

constexpr std::string_view kCopied = "        1 file(s) copied";
constexpr std::string_view kNotCopied = "        0 file(s) copied";
constexpr size_t kCopyBlockBytes = 1 << 20;
// The longest command line the interpreter takes.
constexpr size_t kLongestCommandLine = 124;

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
    case EDQUOT:
    case EFBIG: return "Insufficient disk space";
    case ENOENT:
    case ENOTDIR: return "Path not found";
    default: return std::strerror(error);
  }
}

// Bytes moved in one step: small enough that a signal is acted on promptly.
constexpr size_t kKernelCopyBytes = size_t{64} << 20;

constexpr std::string_view kReplaced = "The capture was moved or replaced while the run went on";

// Copies `source` from `from` on to `target` with plain reads and writes.
bool copyByBlocks(int source, int target, off_t& from, Attendant attendant) {
  auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
  for (;;) {
    // A signal taken while nothing waited acts before the write can wait.
    attendant.attendIfSignalled();
    const ssize_t got = readSomeAt(source, block.get(), kCopyBlockBytes, from);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(target, block.get(), static_cast<size_t>(got), attendant)) return false;
    from += got;
  }
}

// Copies `source` from `from` on, whatever its position, to `target` at
// its position, in the kernel where it can; false with errno set on failure.
// `from` ends at the source's offset the copy reached. `attendant` acts
// between the steps on a noted signal, and while the target takes nothing.
bool copyContent(int source, int target, off_t& from, Attendant attendant) {
  bool started = false;
  for (;;) {
    const ssize_t moved = copySomeInKernel(source, target, nullptr, kKernelCopyBytes, &from);
    if (moved > 0) {
      started = true;
      attendant.attendIfSignalled();
      continue;
    }
    if (moved == 0) return true;
    if (started || !kernelCannotCopy(errno)) return false;
    return copyByBlocks(source, target, from, attendant);
  }
}

// A copy to a device or a FIFO (not a file that a name can be given to)
// writes into it, however long it waits for the device or the FIFO's reader.
bool copyIntoDevice(int source, const std::string& targetPath, Attendant attendant) {
  OwnedFd target{openFile(targetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666, attendant)};
  off_t from = 0;
  return target.fd >= 0 && copyContent(source, target.fd, from, attendant);
}

// The copy to a new file: made unnamed in the target's directory (or under
// a part name where the file system cannot, or where the unnamed file
// cannot be given a name: linking it goes through /proc, which a chroot may
// lack), filled, made durable, and only then put in place of the target's
// name. A link of that name is replaced, never written through; a copy cut
// short leaves the old target as it was. It takes the source's permission
// bits, less the umask. A file already under the part name is not the
// copy's: the run's start removed any that a copy of this program left, so
// the copy fails (EEXIST) rather than remove it. With `read`, the source
// must still begin with what the pass read once it is copied (`changed`).
bool copyToNewFile(int source, const struct stat& sourceInfo, const std::string& targetPath, const ReadPart* read,
                   EarlyCopy* early, bool& changed, Attendant attendant) {
  const mode_t mode = sourceInfo.st_mode & 0777;
  const std::string part = partNameFor(targetPath);
  off_t from = 0;
  int fd = -1;
  if (early != nullptr && early->finish() && read != nullptr && early->source == identityOf(sourceInfo) &&
      early->mode == mode && early->directory == directoryOf(targetPath) && sourceInfo.st_size >= early->copied) {
    std::swap(fd, early->fd);
    from = early->copied;
  } else {
    fd = openFile(directoryOf(targetPath).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  }
  const bool goesOn = from > 0;
  bool named = false;
  if (fd >= 0) {
    if (!copyContent(source, fd, from, attendant) || !syncFile(fd)) {
      const int error = errno;
      closeFile(fd);
      errno = error;
      return false;
    }
    // Bytes copied before the pass read them must be the bytes it read.
    if (goesOn && sampleOfRead(fd, read->length) != read->sample) {
      closeFile(fd);
      changed = true;
      return false;
    }
    named = linkOpenFile(fd, part.c_str());
    if (!named) {
      const int error = errno;
      closeFile(fd);
      fd = -1;
      if (error == EEXIST) {
        errno = error;
        return false;
      }
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return false;
  }
  bool copied = true;
  if (fd < 0) {
    fd = openFile(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    named = true;
    from = 0;
    copied = copyContent(source, fd, from, attendant) && syncFile(fd);
  }
  if (copied && read != nullptr && sampleOfRead(source, read->length) != read->sample) {
    changed = true;
    copied = false;
  }
  copied = copied && renameFile(part.c_str(), targetPath.c_str()) && syncDirectoryOf(targetPath);
  int error = errno;
  if (!closeFile(fd) && copied) {
    copied = false;
    error = errno;
  }
  if (!copied && named) removeFile(part.c_str());
  errno = error;
  return copied;
}

void reportNotCopied(ConsoleState& console, std::string_view reason) {
  printRow(console, reason);
  printRow(console, kNotCopied);
}

// The copy onto the capture, which is rewritten in place and keeps its
// bytes from keep.from on (capture_rewrite.h).
bool copyOntoCapture(ConsoleState& console, int source, const std::string& targetPath, const KeptTail& keep) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | (keep.file ? 0 : O_CREAT);
  OwnedFd target{openFile(targetPath.c_str(), flags, 0666)};
  if (target.fd < 0) {
    reportNotCopied(console, keep.file && errno == ENOENT ? std::string(kReplaced) : reasonFor(errno));
    return false;
  }
  struct stat info;
  if (!fileStatus(target.fd, info)) {
    reportNotCopied(console, reasonFor(errno));
    return false;
  }
  if (keep.file && identityOf(info) != *keep.file) {
    reportNotCopied(console, kReplaced);
    return false;
  }
  // No run reads the capture while it is rewritten: those reading it now
  // finish first (a Ctrl+C while this waits breaks off the run, with
  // nothing changed), and those that come later wait for the rewrite.
  closeGateForRewrite(target.fd, attendantOf(console));
  // Once begun, the rewrite runs to its end: signals are held inside it.
  struct ConsoleHold {
    ConsoleState& console;
    ~ConsoleHold() { console.signalsHeld = false; }
  } held{console};
  console.signalsHeld = true;
  const RewriteOutcome outcome =
      rewriteCapture(source, target.fd, targetPath, keep.from, keep.written ? &*keep.written : nullptr, keep.history,
                     keep.sample, keep.lineEnd);
  if (!outcome.done) {
    std::string reason = outcome.changed ? std::string(kCaptureChanged) : reasonFor(outcome.error);
    // A file of the player's own under the name of the mark beside the
    // capture (capture_mark.h), which the rotation leaves alone.
    if (!outcome.changed && outcome.error == EEXIST)
      if (const std::string mark = markPathFor(targetPath); !mark.empty())
        reason = "The file " + mark + " is not quenfor's own; move it away to rotate the capture";
    reportNotCopied(console, reason);
    return false;
  }
  printRow(console, kCopied);
  return true;
}

bool copyFile(ConsoleState& console, std::string_view sourceName, std::string_view targetName,
              const CopyChecks& checks, std::string_view typedName) {
  std::string sourcePath = resolveName(sourceName, typedName);
  std::string targetPath = resolveName(targetName, typedName);
  // Not blocking on the open: a FIFO is refused below, not waited for.
  OwnedFd source{openFile(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (source.fd < 0) {
    reportNotCopied(console, errno == ENOENT || errno == ENOTDIR ? std::string("File not found - ").append(sourceName)
                                                                 : reasonFor(errno));
    return false;
  }
  struct stat sourceInfo;
  if (!fileStatus(source.fd, sourceInfo)) {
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
  if (checks.source && identityOf(sourceInfo) != *checks.source) {
    reportNotCopied(console, kReplaced);
    return false;
  }
  if (checks.sourceRead && sampleOfRead(source.fd, checks.sourceRead->length) != checks.sourceRead->sample) {
    reportNotCopied(console, kCaptureChanged);
    return false;
  }
  (void)clearNonBlocking(source.fd);
  struct stat targetInfo;
  const bool targetExists = nameStatus(targetPath.c_str(), targetInfo);
  if (targetExists && identityOf(targetInfo) == identityOf(sourceInfo)) {
    reportNotCopied(console, "File cannot be copied onto itself");
    return false;
  }
  if (checks.keep) return copyOntoCapture(console, source.fd, targetPath, *checks.keep);
  const bool device = targetExists && !S_ISREG(targetInfo.st_mode) && !S_ISDIR(targetInfo.st_mode);
  if (targetExists && S_ISDIR(targetInfo.st_mode)) errno = EISDIR;
  bool changed = false;
  // The copy waits on the host for long only into a device or a FIFO; a
  // signal also acts between its steps.
  const Attendant attendant = attendantOf(console);
  const bool copied = !(targetExists && S_ISDIR(targetInfo.st_mode)) &&
                      (device ? copyIntoDevice(source.fd, targetPath, attendant)
                              : copyToNewFile(source.fd, sourceInfo, targetPath,
                                              checks.sourceRead ? &*checks.sourceRead : nullptr, checks.early,
                                              changed, attendant));
  if (!copied) {
    reportNotCopied(console, changed ? std::string(kCaptureChanged) : reasonFor(errno));
    return false;
  }
  printRow(console, kCopied);
  return true;
}

bool deleteFile(ConsoleState& console, std::string_view name, std::string_view typedName) {
  std::string path = resolveName(name, typedName);
  // The name is gone on disk too, or the command failed: a removal that may
  // come back after a crash is no removal.
  if (removeFile(path.c_str())) {
    if (syncDirectoryOf(path)) return true;
    printRow(console, reasonFor(errno));
    return false;
  }
  if (errno == ENOENT || errno == ENOTDIR)
    printRow(console, "File not found");
  else
    printRow(console, reasonFor(errno));
  return false;
}

}  // namespace

bool interpretCommand(ConsoleState& console, std::string_view commandLine, const CopyChecks& checks,
                      std::string_view typedName) {
  std::vector<std::string_view> words = splitWords(commandLine);
  if (words.size() == 3 && equalIgnoringCase(words[0], "copy"))
    return copyFile(console, words[1], words[2], checks, typedName);
  if (words.size() == 2 && equalIgnoringCase(words[0], "del")) return deleteFile(console, words[1], typedName);
  printRow(console, "Bad command or file name");
  return false;
}

bool runCommand(ConsoleState& console, std::string_view commandLine, const CopyChecks& checks,
                std::string_view typedName) {
  if (commandLine.size() > kLongestCommandLine) throw Failure{kIllegalFunctionCall};
  presentConsole(console);
  showConsoleCursor(console, true);
  const bool succeeded = interpretCommand(console, commandLine, checks, typedName);
  presentConsole(console);
  if (console.row == console.rows) endLine(console);
  showConsoleCursor(console, false);
  return succeeded;
}

}  // namespace services

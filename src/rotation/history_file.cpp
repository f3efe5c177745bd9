/*
 * Adds a line to the history file so that a repeated call finds it and adds nothing. The token
 * that withRotationToken puts into a line sets apart rotations whose lines are otherwise equal.
 * appendHistoryOnce has lastLineOf find the end of the last whole line, cuts off what follows, and
 * writes there. Failures come back as false or nullopt with the reason in errno.
 */
#include "rotation/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "host/host_calls.h"

namespace services {

std::string withRotationToken(std::string_view line, const std::array<unsigned char, 16>& token) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : token) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  // The last brace is reopened for one more member: {"a": 1} becomes {"a": 1, "rotation": "..."},
  // while {} takes no comma.
  const size_t close = line.rfind('}');
  const std::string_view front = line.substr(0, close == std::string_view::npos ? line.size() : close);
  const bool empty = front.find_last_not_of(" {") == std::string_view::npos;
  return std::string(front) + (empty ? "" : ", ") + "\"rotation\": \"" + hex + "\"}";
}

namespace {

// Where the last whole line of the file of `size` bytes ends (after its
// line end), 0 for none, and whether that line is `line`. False with errno.
bool lastLineOf(int fd, int64_t size, std::string_view line, int64_t& wholeEnd, bool& isLine) {
  char block[4096];
  wholeEnd = 0;
  // The last line end, looked for from the end backwards.
  for (int64_t end = size; end > 0 && wholeEnd == 0;) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(sizeof block));
    const ssize_t got = readSomeAt(fd, block, static_cast<size_t>(end - from), from);
    if (got < 0) return false;
    // Fewer bytes than the size promised means the file shrank meanwhile, so no offset found in it
    // would hold.
    if (got != end - from) {
      errno = EIO;
      return false;
    }
    for (int64_t i = got - 1; i >= 0; --i)
      if (block[i] == '\n') {
        wholeEnd = from + i + 1;
        break;
      }
    end = from;
  }
  isLine = false;
  const int64_t length = static_cast<int64_t>(line.size()) + 1;
  if (wholeEnd < length) return true;
  std::string last(static_cast<size_t>(length), '\0');
  const ssize_t got = readSomeAt(fd, last.data(), last.size(), wholeEnd - length);
  if (got < 0) return false;
  // The match must start a line: with "ab" sought, a file of "xab" and a line end matches the
  // text, but the byte before it is x.
  const bool startsLine = wholeEnd == length || [&] {
    char before = 0;
    return readSomeAt(fd, &before, 1, wholeEnd - length - 1) == 1 && before == '\n';
  }();
  isLine = got == length && startsLine && std::string_view(last).substr(0, line.size()) == line;
  return true;
}

}  // namespace

bool appendHistoryOnce(std::string_view line) {
  struct stat before;
  const bool existed = nameStatus(kHistoryName.data(), before, false);
  OwnedFd file{openFile(kHistoryName.data(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)};
  struct stat info;
  if (file.fd < 0 || !fileStatus(file.fd, info)) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  int64_t wholeEnd = 0;
  bool there = false;
  if (!lastLineOf(file.fd, info.st_size, line, wholeEnd, there)) return false;
  if (there && wholeEnd == info.st_size) return true;
  // An unfinished last line is cut off, or the new line would be joined to it.
  if (wholeEnd != info.st_size && !cutFileAt(file.fd, wholeEnd)) return false;
  std::string bytes(line);
  bytes += '\n';
  // A newly made file also needs its directory entry on disk to outlast a crash.
  return writeAllAt(file.fd, bytes.data(), bytes.size(), wholeEnd) && syncFile(file.fd) &&
         (existed || syncDirectoryOf(std::string(kHistoryName)));
}

std::optional<std::string> readSmallFile(const char* name, size_t limit) {
  OwnedFd file{openFile(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat info;
  if (file.fd < 0 || !fileStatus(file.fd, info)) return std::nullopt;
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string bytes;
  for (;;) {
    char block[16 * 1024];
    const ssize_t got = readSomeAt(file.fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
    // Checked again while reading, since the file may have grown after its size was taken; exactly
    // `limit` bytes still pass.
    if (bytes.size() > limit) {
      errno = EFBIG;
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace services

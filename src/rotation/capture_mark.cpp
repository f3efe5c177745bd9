#include "rotation/capture_mark.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "files/own_file_names.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"

namespace services {
namespace {

constexpr std::string_view kMarkHeader = "quenfor rotation mark 1\n";
// The most of a file that is read to know it: a mark, a record's header.
constexpr size_t kMostRead = 256 * 1024;

bool sameDirectory(const std::string& a, const std::string& b) {
  struct stat first, second;
  return nameStatus(a.c_str(), first) && nameStatus(b.c_str(), second) && identityOf(first) == identityOf(second);
}

// The first kMostRead bytes of the regular file `path`, without following a
// link of that name; nullopt when there is none such or it cannot be read.
std::optional<std::string> readOwnFile(const std::string& path) {
  OwnedFd file{openFile(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat info;
  if (file.fd < 0 || !fileStatus(file.fd, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char block[16 * 1024];
  while (bytes.size() < kMostRead) {
    const ssize_t got = readSomeAt(file.fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

// Whether `bytes` are a mark, or one torn while it was made (a part of the
// header, none of it when the run ended at once after making the file).
bool isOwnMark(std::string_view bytes) { return bytes.starts_with(kMarkHeader) || kMarkHeader.starts_with(bytes); }

std::string hexOf(const std::array<unsigned char, 16>& token) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : token) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The mark of the rotation recorded in `record`, whose record is `recordPath`.
std::string markText(const std::string& recordPath, const RotationRecord& record) {
  return std::string(kMarkHeader) + recordPath + "\n" + hexOf(record.token) + "\n";
}

// The record at `recordPath` when it is a whole record of a rotation of the
// file `capture`, with the token `token` when one is given.
bool recordsRotationOf(const std::string& recordPath, const FileIdentity& capture, const std::string* token) {
  const std::optional<std::string> bytes = readOwnFile(recordPath);
  size_t headerLength = 0;
  const std::optional<RotationRecord> record = bytes ? decodeRecord(*bytes, headerLength) : std::nullopt;
  return record && record->capture == capture && (token == nullptr || hexOf(record->token) == *token);
}

}  // namespace

std::string markPathFor(const std::string& capturePath) {
  std::string file;
  if (!resolvedPathOf(capturePath.c_str(), file) || sameDirectory(directoryOf(file), ".")) return {};
  return file + std::string(kMarkSuffix);
}

bool putMark(const std::string& markPath, const RotationRecord& record) {
  struct stat found;
  if (nameStatus(markPath.c_str(), found, false)) {
    const std::optional<std::string> earlier = readOwnFile(markPath);
    if (!earlier || !isOwnMark(*earlier)) {
      errno = EEXIST;
      return false;
    }
    if (!removeFile(markPath.c_str()) && errno != ENOENT) return false;
  }
  const std::string text = markText(absolutePath(std::string(kRecordName)), record);
  const int fd = openFile(markPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool put = writeAllAt(fd, text.data(), text.size(), 0) && syncFile(fd);
  const int error = errno;
  if (!closeFile(fd) && put) return false;
  put = put && syncDirectoryOf(markPath);
  if (!put) errno = error;
  return put;
}

bool removeMark(const std::string& markPath, const RotationRecord& record) {
  const std::optional<std::string> found = readOwnFile(markPath);
  if (!found || *found != markText(absolutePath(std::string(kRecordName)), record)) return true;
  return removeFile(markPath.c_str()) && syncDirectoryOf(markPath);
}

std::optional<std::string> rotationUnfinishedElsewhere(const std::string& capturePath, bool tidy) {
  std::string file;
  if (!resolvedPathOf(capturePath.c_str(), file)) return std::nullopt;
  const std::string directory = directoryOf(file);
  OwnedFd capture{openFile(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat info;
  FileIdentity lasting;
  if (capture.fd < 0 || !fileStatus(capture.fd, info) || !S_ISREG(info.st_mode) ||
      !lastingIdentityOf(capture.fd, info, lasting))
    return std::nullopt;
  auto unfinished = [&](const std::string& begunIn) {
    return "The last rotation of " + capturePath + " is unfinished; it was begun in " + begunIn +
           ": run quenfor there to finish it";
  };
  // A run that works in the capture's own directory keeps its record there
  // (this directory's own record was dealt with before: finished, or the
  // run stopped).
  if (!sameDirectory(directory, ".") &&
      recordsRotationOf(directory + "/" + std::string(kRecordName), lasting, nullptr))
    return unfinished(directory);
  const std::string markPath = file + std::string(kMarkSuffix);
  const std::optional<std::string> mark = readOwnFile(markPath);
  if (!mark || !isOwnMark(*mark)) return std::nullopt;
  const std::string_view rest = std::string_view(*mark).substr(std::min(mark->size(), kMarkHeader.size()));
  const size_t pathEnd = rest.find('\n');
  const std::string recordPath(rest.substr(0, pathEnd));
  const std::string token(pathEnd == std::string_view::npos
                              ? std::string_view()
                              : rest.substr(pathEnd + 1, rest.find('\n', pathEnd + 1) - pathEnd - 1));
  if (pathEnd != std::string_view::npos && recordsRotationOf(recordPath, lasting, &token) &&
      !sameDirectory(directoryOf(recordPath), "."))
    return unfinished(directoryOf(recordPath));
  if (tidy && removeFile(markPath.c_str())) syncDirectoryOf(markPath);
  return std::nullopt;
}

}  // namespace services

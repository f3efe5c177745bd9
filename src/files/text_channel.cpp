#include "files/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "files/block_lines.h"
#include "host/failure.h"
#include "host/host_calls.h"
#include "host/failure_for_errno.h"
#include "files/line_rule.h"
#include "host/name_lookup.h"

namespace services {
namespace {

// How the gathering of a line ended.
enum class Gathered {
  Finished,   // by its line end, or by a Ctrl-Z after it
  AtFileEnd,  // the end of the file met inside the line: complete, not finished
  TooLong,    // more than kLongestLine bytes to keep
};

struct FileChannel {
  int16_t number = 0;
  ChannelMode mode = ChannelMode::Read;
  LineEnds ends = LineEnds::CrLf;  // Read: the byte that ends a line
  std::string path;  // absolute, lexically normal
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t filled = 0;   // Read: bytes of the buffer that hold data
  size_t next = 0;     // Read: the next byte to hand out
  size_t waiting = 0;  // Write: bytes waiting to go to the file
  bool atEnd = false;  // Read: the end of the data has been met
  int64_t taken = 0;   // Read: bytes the host has handed over so far
  // ReadFinished on a regular file: lines are given only once finished.
  bool finishedOnly = false;
  // Read: the file's data may still be to come (a FIFO, a device).
  bool slow = false;
  // Who acts while the channel's host calls wait, and at every block read.
  Attendant attendant;
  // ReadFinished: the next line, read ahead to learn whether it is finished.
  std::string held;
  bool holding = false;
  Gathered heldAs = Gathered::Finished;
  int64_t heldFrom = 0;  // the offset where it begins
  // Where the unread bytes begin once the end of the file met an
  // unfinished line, or just past the Ctrl-Z that ended the data (-1
  // before).
  int64_t unreadFrom = -1;
  // Write: the bytes written to the file so far, in order.
  Checksum written;
  // WriteOwn: the bytes sent to the file, and how many of them its
  // writeback has been begun for.
  int64_t sent = 0;
  int64_t sentBack = 0;
};

constexpr int kChannelCount = 256;
// The bytes of a file of the program's own whose writeback is begun at once.
constexpr int64_t kWritebackBytes = int64_t{8} << 20;
// Bytes after a block that a scan may load (and then ignore).
constexpr size_t kScanSlack = kBlockSlack;
std::array<std::unique_ptr<FileChannel>, kChannelCount> channelTable;

// The file open on the channel, as its open found it.
FileIdentity fileOf(const FileChannel& channel) {
  return {static_cast<uint64_t>(channel.device), static_cast<uint64_t>(channel.inode)};
}

// What is left of a write channel's block.
LineRoom roomOf(FileChannel& channel) {
  return {channel.buffer.get() + channel.waiting, channel.buffer.get() + kChannelBlockBytes};
}

bool isReading(ChannelMode mode) { return mode == ChannelMode::Read || mode == ChannelMode::ReadFinished; }
bool isWriting(ChannelMode mode) { return !isReading(mode); }

FileChannel& openChannelFor(int16_t number) {
  if (number < 1 || number >= kChannelCount || !channelTable[number]) throw Failure{kBadFileNameOrNumber};
  return *channelTable[number];
}

FileChannel& readChannel(int16_t number) {
  FileChannel& channel = openChannelFor(number);
  if (!isReading(channel.mode)) throw Failure{kBadFileNameOrNumber};
  return channel;
}

FileChannel& writeChannel(int16_t number) {
  FileChannel& channel = openChannelFor(number);
  if (!isWriting(channel.mode)) throw Failure{kBadFileNameOrNumber};
  return channel;
}

// A blank among them: the rotation's command lines split their words at blanks.
bool forbiddenInName(unsigned char c) {
  return c <= ' ' || std::strchr("*?\"+,:;<=>[]|", c) != nullptr;
}

void closeFd(int fd) {
  if (!closeFile(fd)) throw Failure{failureNumberForErrno(errno, FileUse::Writing)};
}

// Takes the next block from the host. False when it gives none; atEnd is then set.
bool refill(FileChannel& channel) {
  // A long stretch without a line (a run of NULs) still lets a signal act.
  channel.attendant.attendIfSignalled();
  const ssize_t got = readSome(channel.fd, channel.buffer.get(), kChannelBlockBytes, channel.slow, channel.attendant);
  if (got < 0) throw Failure{failureNumberForErrno(errno, FileUse::Reading)};
  channel.next = 0;
  channel.filled = static_cast<size_t>(got);
  channel.taken += got;
  if (got == 0) channel.atEnd = true;
  return got > 0;
}

int64_t offsetOfNext(const FileChannel& channel) {
  return channel.taken - static_cast<int64_t>(channel.filled - channel.next);
}

// The data ends at the Ctrl-Z at channel.next. The Ctrl-Z itself counts as
// read, so that the bytes behind it are the first unread ones: a rotation
// keeps them, without the Ctrl-Z, and the next run reads them as lines.
void stopAtCtrlZ(FileChannel& channel) {
  channel.atEnd = true;
  channel.unreadFrom = offsetOfNext(channel) + 1;
}

// Makes a byte available at channel.next, stopping at a Ctrl-Z. False at the
// end of the data.
bool byteAvailable(FileChannel& channel) {
  if (channel.atEnd) return false;
  if (channel.next == channel.filled && !refill(channel)) return false;
  if (static_cast<unsigned char>(channel.buffer[channel.next]) == kLineCtrlZ) {
    stopAtCtrlZ(channel);
    return false;
  }
  return true;
}

// The first offset from `at` on, up to `end`, that holds no NUL byte.
size_t endOfNulRun(const char* data, size_t at, size_t end) {
  for (; end - at >= 32; at += 32) {
    uint64_t words[4];
    std::memcpy(words, data + at, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
  }
  while (at < end && data[at] == 0) ++at;
  return at;
}

// How a gathering that met its line's end or the file's ended: TooLong for
// a line over kLongestLine bytes. Only by the LF form can the line hold one
// byte more by then: a CR kept at its turn (the CR of a CR LF is no part of
// the line, which may be as long as the longest without it).
Gathered gatheredAs(const std::string& line, Gathered gathered) {
  return line.size() > kLongestLine ? Gathered::TooLong : gathered;
}

// Gathers the line from channel.next into `line` by the channel's form of
// the reading rule (line_rule.h), reading blocks from the host as it goes; a
// byte must be available. Bytes that the rule treats alike (all but CR, LF,
// NUL and Ctrl-Z) are found as runs and taken by the step of their first
// byte.
Gathered gatherLine(FileChannel& channel, std::string& line) {
  line.clear();
  const char* data = channel.buffer.get();
  const LineEnds ends = channel.ends;
  LineState state = LineState::Start;
  for (;;) {
    if (channel.next == channel.filled && !refill(channel)) return gatheredAs(line, Gathered::AtFileEnd);
    const size_t at = findSpecial(data, channel.next, channel.filled);
    if (at > channel.next) {
      if (stepLine(ends, state, static_cast<unsigned char>(data[channel.next])).action == LineAction::EndBefore)
        return Gathered::Finished;
      if (line.size() + (at - channel.next) > kLongestLine) return Gathered::TooLong;
      line.append(data + channel.next, at - channel.next);
      state = LineState::InLine;
      channel.next = at;
      if (at == channel.filled) continue;
    }
    const LineStep step = stepLine(ends, state, static_cast<unsigned char>(data[at]));
    state = step.state;
    switch (step.action) {
      case LineAction::Store:
        // A CR kept by the LF form may still turn out to be its line's end.
        if (line.size() >= kLongestLine + (step.state == LineState::AfterCrKept)) return Gathered::TooLong;
        line.push_back(data[at]);
        channel.next = at + 1;
        break;
      case LineAction::Skip:
        // A NUL leaves the line begun, and so does every NUL after it: a
        // run of them, as a recorder that writes at its own position leaves
        // behind a gap, is passed over at once.
        channel.next = data[at] == static_cast<char>(kLineNul) ? endOfNulRun(data, at + 1, channel.filled) : at + 1;
        break;
      case LineAction::EndDropCr:
        line.pop_back();
        [[fallthrough]];
      case LineAction::EndWith:
        channel.next = at + 1;
        return gatheredAs(line, Gathered::Finished);
      case LineAction::EndBefore:
        return Gathered::Finished;
      case LineAction::EndOfData:
        stopAtCtrlZ(channel);
        return gatheredAs(line, Gathered::Finished);
    }
  }
}

// ReadFinished: reads the next line into channel.held unless one is held
// already. False when no finished line lies ahead: at the end of the data,
// or when the end of the file meets the line, which then stays unread (the
// channel is at its end, and unreadOffset is where the line begins). A line
// too long to be read counts as held: reading it fails.
bool holdNextLine(FileChannel& channel) {
  if (channel.holding) return true;
  if (!byteAvailable(channel)) return false;
  channel.heldFrom = offsetOfNext(channel);
  channel.heldAs = gatherLine(channel, channel.held);
  if (channel.heldAs == Gathered::AtFileEnd) {
    channel.atEnd = true;
    channel.unreadFrom = channel.heldFrom;
    return false;
  }
  channel.holding = true;
  return true;
}

// Sends the waiting bytes to the file. On failure the bytes are discarded;
// the caller decides what becomes of the channel.
void flushWaiting(FileChannel& channel) {
  const char* data = channel.buffer.get();
  size_t left = channel.waiting;
  channel.waiting = 0;
  if (channel.mode == ChannelMode::Discard) return;
  if (left > 0 && !writeAll(channel.fd, data, left, channel.attendant)) throw Failure{failureNumberForErrno(errno, fileUseOf(channel.mode))};
  channel.written.add(data, left);
  // The program's own files (the work file) go to disk as they are written,
  // so that the sync before the rotation finds them there.
  channel.sent += static_cast<int64_t>(left);
  if (channel.mode == ChannelMode::WriteOwn && channel.sent - channel.sentBack >= kWritebackBytes) {
    startWriteback(channel.fd, channel.sentBack, channel.sent - channel.sentBack);
    channel.sentBack = channel.sent;
  }
}

void freeChannel(int16_t number) {
  FileChannel& channel = *channelTable[number];
  int fd = channel.fd;
  channelTable[number].reset();
  if (fd >= 0) closeFd(fd);
}

// Writes the full buffer; a disk-full failure closes and frees the channel.
void flushFullBuffer(FileChannel& channel) {
  try {
    flushWaiting(channel);
  } catch (const Failure& failure) {
    if (failure.number == kDiskFull) {
      try {
        freeChannel(channel.number);
      } catch (const Failure&) {
      }
    }
    throw;
  }
}

}  // namespace

void openChannel(int16_t number, std::string_view name, ChannelMode mode, std::string_view typed, LineEnds ends,
                 Attendant attendant) {
  if (name.empty()) throw Failure{kBadFileNameOrNumber};
  for (char c : name)
    if (forbiddenInName(static_cast<unsigned char>(c))) throw Failure{kBadFileName};
  if (number < 1 || number >= kChannelCount) throw Failure{kBadFileNameOrNumber};
  if (channelTable[number]) throw Failure{kFileAlreadyOpen};

  if (mode == ChannelMode::Discard) {
    auto channel = std::make_unique<FileChannel>();
    channel->number = number;
    channel->mode = mode;
    channel->buffer = std::make_unique<char[]>(kChannelBlockBytes + kScanSlack);
    channelTable[number] = std::move(channel);
    return;
  }
  std::string resolved = resolveName(name, typed);
  std::string path = absolutePath(resolved);
  if (isWriting(mode)) {
    struct stat info;
    bool present = nameStatus(resolved.c_str(), info);
    for (const auto& other : channelTable) {
      if (!other) continue;
      bool same = present ? other->device == info.st_dev && other->inode == info.st_ino : other->path == path;
      if (same) throw Failure{kFileAlreadyOpen};
    }
  }

  int flags = O_CLOEXEC | O_NOCTTY;
  if (isReading(mode)) flags |= O_RDONLY;
  if (isWriting(mode)) flags |= O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == ChannelMode::WriteOwn) {
    // The program's own file is made anew: whatever stands under its name (a
    // symbolic or a hard link among them) is removed, never written through,
    // and a name that appears in its place meanwhile makes the open fail.
    struct stat found;
    if (nameStatus(resolved.c_str(), found, false)) {
      if (S_ISDIR(found.st_mode)) throw Failure{failureNumberForErrno(EISDIR, fileUseOf(mode))};
      if (!removeFile(resolved.c_str()) && errno != ENOENT) throw Failure{failureNumberForErrno(errno, fileUseOf(mode))};
    }
    flags = (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW;
  }
  int fd = openFile(resolved.c_str(), flags, 0666, attendant);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      if (!parentDirectoryExists(resolved)) throw Failure{kPathNotFound};
      throw Failure{isReading(mode) ? kFileNotFound : kPathFileAccessError};
    }
    throw Failure{failureNumberForErrno(error, fileUseOf(mode))};
  }
  // Linux lets a directory be opened for reading; the program never reads one.
  struct stat info;
  int statError = !fileStatus(fd, info) ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    ::close(fd);
    throw Failure{failureNumberForErrno(statError, fileUseOf(mode))};
  }

  auto channel = std::make_unique<FileChannel>();
  channel->number = number;
  channel->mode = mode;
  channel->ends = ends;
  channel->path = std::move(path);
  channel->device = info.st_dev;
  channel->inode = info.st_ino;
  channel->fd = fd;
  channel->finishedOnly = mode == ChannelMode::ReadFinished && S_ISREG(info.st_mode);
  channel->slow = dataMayBeToCome(info.st_mode);
  channel->attendant = attendant;
  channel->buffer = std::make_unique<char[]>(kChannelBlockBytes + kScanSlack);
  channelTable[number] = std::move(channel);
}

bool atEndOfFile(int16_t number) {
  FileChannel& channel = readChannel(number);
  return channel.finishedOnly ? !holdNextLine(channel) : !byteAvailable(channel);
}

std::string readLine(int16_t number) {
  std::string line;
  readLine(number, line);
  return line;
}

void readLine(int16_t number, std::string& line) {
  FileChannel& channel = readChannel(number);
  Gathered gathered;
  if (channel.finishedOnly) {
    if (!holdNextLine(channel)) throw Failure{kInputPastEndOfFile};
    channel.holding = false;
    line.swap(channel.held);
    gathered = channel.heldAs;
  } else {
    if (!byteAvailable(channel)) throw Failure{kInputPastEndOfFile};
    gathered = gatherLine(channel, line);
  }
  if (gathered == Gathered::TooLong) throw Failure{kIllegalFunctionCall};
}

size_t takeWholeLines(int16_t number, std::span<std::string_view> lines) {
  FileChannel& channel = readChannel(number);
  if (channel.atEnd || channel.holding) return 0;
  return scanWholeLines(channel.ends, channel.buffer.get(), channel.filled, channel.next, lines);
}

size_t takeWholeLinesMarked(int16_t number, std::span<std::string_view> lines, const MarkerProbe& marks,
                            uint32_t* places, uint32_t* placeLines, size_t& placeCount) {
  FileChannel& channel = readChannel(number);
  placeCount = 0;
  if (channel.atEnd || channel.holding) return 0;
  return scanWholeLinesMarked(channel.ends, channel.buffer.get(), channel.filled, channel.next, lines, marks, places,
                              placeLines, placeCount);
}

void writeText(int16_t number, std::string_view text) {
  FileChannel& channel = writeChannel(number);
  while (!text.empty()) {
    size_t room = kChannelBlockBytes - channel.waiting;
    size_t count = text.size() < room ? text.size() : room;
    std::memcpy(channel.buffer.get() + channel.waiting, text.data(), count);
    channel.waiting += count;
    text.remove_prefix(count);
    if (channel.waiting == kChannelBlockBytes) flushFullBuffer(channel);
  }
}

void writeLine(int16_t number, std::string_view text) {
  FileChannel& channel = writeChannel(number);
  LineRoom room = roomOf(channel);
  if (putLine(room, text)) {
    channel.waiting = static_cast<size_t>(room.at - channel.buffer.get());
    return;
  }
  writeText(number, text);
  writeText(number, "\r\n");
}

LineRoom lineRoom(int16_t number) { return roomOf(writeChannel(number)); }

void keepLineRoom(int16_t number, const LineRoom& room) {
  FileChannel& channel = writeChannel(number);
  channel.waiting = static_cast<size_t>(room.at - channel.buffer.get());
}

void closeChannel(int16_t number, WrittenContent* written) {
  if (number < 1 || number >= kChannelCount || !channelTable[number]) return;
  FileChannel& channel = *channelTable[number];
  try {
    if (isWriting(channel.mode)) {
      flushWaiting(channel);
      if (written != nullptr)
        *written = {fileOf(channel), static_cast<int64_t>(channel.written.length), channel.written.value()};
    }
  } catch (const Failure&) {
    try {
      freeChannel(number);
    } catch (const Failure&) {
    }
    throw;
  }
  freeChannel(number);
}

void closeAllChannels() {
  std::optional<Failure> first;
  for (int number = 1; number < kChannelCount; ++number) {
    try {
      closeChannel(static_cast<int16_t>(number));
    } catch (const Failure& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

int64_t unreadOffset(int16_t number) {
  const FileChannel& channel = readChannel(number);
  if (channel.holding) return channel.heldFrom;
  return channel.unreadFrom >= 0 ? channel.unreadFrom : offsetOfNext(channel);
}

FileIdentity channelFile(int16_t number) { return fileOf(openChannelFor(number)); }

int channelDescriptor(int16_t number) { return openChannelFor(number).fd; }

}  // namespace services

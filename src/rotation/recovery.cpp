#include "rotation/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_calls.h"
#include "rotation/capture_lock.h"
#include "rotation/capture_mark.h"
#include "rotation/capture_rewrite.h"
#include "rotation/rewrite_plan.h"
#include "rotation/rewrite_steps.h"
#include "rotation/rotation_record.h"

namespace services {
namespace {

// The end of every message about a rotation that is not finished: what the
// player has and what starts afresh.
std::string whatToDo(const std::string& capture) {
  return " (capture.old holds " + capture + " as it was; removing quenfor.rot and mudtemp starts afresh)";
}

std::string cannotFinish(const std::string& capture, const std::string& why) {
  return "The rotation of " + capture + " cannot be finished: " + why + whatToDo(capture);
}

// Whether every offset of the record lies within the files it names, as a
// rewrite of its form plans them.
bool offsetsFit(const RotationRecord& p) {
  const int64_t u = p.unreadFrom, w = p.workLength, b = p.blockSize, s = p.frontEnd, e = p.blockAt, g = p.inserted;
  if (b < 512 || b > (int64_t{1} << 26) || u < 0 || w < 0 || p.captureSize < u || p.oldSize < u ||
      p.oldSize > p.captureSize)
    return false;
  switch (p.mode) {
    case RewriteMode::Plain: return w <= u && u - w < 2 * b;
    case RewriteMode::Collapse: return w <= s && s < e && e <= u && s % b == 0 && e % b == 0;
    case RewriteMode::Insert:
      return w > u && u >= kTokenBytes && e % b == 0 && e <= u - kTokenBytes && g > 0 && g % b == 0 && g < w - u + b;
    case RewriteMode::Move: return true;
  }
  return false;
}

// The least size the capture can have in any state of the rewrite: the
// size the record gives it, less what the rewrite removes.
int64_t leastSize(const RotationRecord& p) {
  switch (p.mode) {
    case RewriteMode::Plain:
    case RewriteMode::Insert: return p.captureSize;
    case RewriteMode::Collapse: return p.captureSize - (p.blockAt - p.frontEnd);
    case RewriteMode::Move: break;
  }
  return p.captureSize - std::max<int64_t>(0, p.unreadFrom - p.workLength);
}

// Whether the capture, at a few blocks, still holds only what the rewrite
// found there (capture.old's bytes) or puts there (the work file, the
// padding, the moved tail): in every state of the rewrite, the part
// [0, P) that no metadata step moves holds one or the other byte by byte.
// A capture cut short and recorded into anew holds neither. In the plain
// form the unread bytes also still stand where capture.old has them.
bool holdsWhatWasRead(Rewrite& r, int old, int64_t sizeNow) {
  const RotationRecord& p = r.record;
  int64_t part = p.unreadFrom;
  if (p.mode == RewriteMode::Collapse) part = p.frontEnd;
  if (p.mode == RewriteMode::Insert) part = p.blockAt;
  if (p.mode == RewriteMode::Move) part = std::min(sizeNow, p.oldSize);
  std::string found(kSampleBytes, '\0'), was(kSampleBytes, '\0'), meant(kSampleBytes, '\0');
  for (const int64_t at : {int64_t{0}, roundDown(part / 2, kSampleBytes), std::max<int64_t>(0, part - kSampleBytes)}) {
    const int64_t count = std::min<int64_t>(kSampleBytes, part - at);
    if (count <= 0) continue;
    if (!readWhole(r.capture, found.data(), static_cast<size_t>(count), at) ||
        !readWhole(old, was.data(), static_cast<size_t>(count), at))
      return false;
    // What the rewrite puts there; `known` bytes of it from the start.
    int64_t known = 0;
    const int64_t work = std::clamp<int64_t>(p.workLength - at, 0, count);
    if (work > 0 && !readWhole(r.work, meant.data(), static_cast<size_t>(work), at)) return false;
    known = work;
    if (known < count && p.mode != RewriteMode::Move) {
      fillPadding(p, at + known - p.workLength, static_cast<size_t>(count - known), meant.data() + known);
      known = count;
    } else if (known < count) {
      const int64_t from = at + known - p.workLength + p.unreadFrom;  // the tail byte moved there
      const int64_t moved = std::min<int64_t>(count - known, p.oldSize - from);
      if (moved > 0 && !readWhole(old, meant.data() + known, static_cast<size_t>(moved), from)) return false;
      known += std::max<int64_t>(0, moved);
    }
    // Past `known`, the move has put there bytes recorded after capture.old
    // was made: neither is known, and the other bytes decide.
    for (int64_t i = 0; i < known; ++i)
      if (found[i] != was[i] && found[i] != meant[i]) return false;
  }
  if (p.mode == RewriteMode::Plain) {
    const int64_t count = std::min<int64_t>(kSampleBytes, p.oldSize - p.unreadFrom);
    if (count > 0 && (!readWhole(r.capture, found.data(), static_cast<size_t>(count), p.unreadFrom) ||
                      !readWhole(old, was.data(), static_cast<size_t>(count), p.unreadFrom) ||
                      found.compare(0, static_cast<size_t>(count), was, 0, static_cast<size_t>(count)) != 0))
      return false;
  }
  return true;
}

// A file under one of the program's own names that the program did not
// leave: named in the reason, left alone.
std::string notOurs(const std::string& name, const std::string& what) {
  return name + " is not " + what + ": move it away or remove it, then run again";
}

// A copy of the capture left half made under capture.old's part name by a
// run that ended while it copied: removed when it is one (it is as long as
// the capture at most and holds the capture's bytes at its first, middle and
// last block); anything else there is left alone.
std::optional<std::string> removeHalfCopy(const std::string& capturePath) {
  const std::string part = partNameFor(kOldName);
  struct stat found;
  if (!nameStatus(part.c_str(), found, false)) {
    if (errno == ENOENT) return std::nullopt;
    return part + " cannot be read: " + std::strerror(errno);
  }
  const std::string refused = notOurs(part, "a copy of " + capturePath + " that quenfor left");
  OwnedFd copy{openFile(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  OwnedFd capture{openFile(capturePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat copyInfo, captureInfo;
  if (!S_ISREG(found.st_mode) || found.st_nlink != 1 || copy.fd < 0 || capture.fd < 0 ||
      !fileStatus(copy.fd, copyInfo) || !fileStatus(capture.fd, captureInfo) || !S_ISREG(captureInfo.st_mode) ||
      identityOf(copyInfo) != identityOf(found) || identityOf(copyInfo) == identityOf(captureInfo) ||
      copyInfo.st_size > captureInfo.st_size)
    return refused;
  const std::optional<uint64_t> sample = sampleOfRead(copy.fd, copyInfo.st_size);
  if (!sample || sample != sampleOfRead(capture.fd, copyInfo.st_size)) return refused;
  if (!removeFile(part.c_str()) || !syncDirectoryOf(part)) return part + " cannot be removed: " + std::strerror(errno);
  return std::nullopt;
}

// What the capture shows of a rewrite whose work file is missing or
// changed, looked at in this order.
enum class LeftState {
  MoveBegun,      // the journal holds tail bytes or a cut: the move form is under way
  NoToken,        // the plain and the move form leave no token to tell their state by
  TokenStands,    // the token is where the one metadata step removes or moves it
  TokenGone,      // the token is gone: the step and the writes after it are done, or none began
  TokenUnreadable,  // the capture cannot be read where the token would stand
};

// What the recovery does with the rewrite.
enum class Recovery {
  Finish,       // the rewrite is finished from where it stands, once the capture is proven
  NothingToDo,  // the rewrite is whole or never began: only its record and files go
  Refuse,       // it needs the work file's bytes, which are gone: nothing changes
};

// The state of a rewrite without its work file. Reads the capture only at
// the token's places, and only as far as the state is not yet known.
LeftState leftWithoutWork(Rewrite& r) {
  const RotationRecord& p = r.record;
  if (!r.pieces.empty() || r.cutAt) return LeftState::MoveBegun;
  bool there = false;
  switch (p.mode) {
    case RewriteMode::Plain:
    case RewriteMode::Move: return LeftState::NoToken;
    case RewriteMode::Collapse:
      if (!tokenAt(r, p.frontEnd, there)) return LeftState::TokenUnreadable;
      return there ? LeftState::TokenStands : LeftState::TokenGone;
    case RewriteMode::Insert:
      // At its place until the step, at its moved place until written over last.
      if (!tokenAt(r, p.blockAt, there)) return LeftState::TokenUnreadable;
      if (there) return LeftState::TokenStands;
      if (!tokenAt(r, p.blockAt + p.inserted, there)) return LeftState::TokenUnreadable;
      return there ? LeftState::TokenStands : LeftState::TokenGone;
  }
  return LeftState::NoToken;
}

// Without its work file the rewrite can only be found done (or never
// begun), which needs no byte of it; every other state needs the work file.
Recovery recoveryWithoutWork(LeftState state) {
  switch (state) {
    case LeftState::TokenGone: return Recovery::NothingToDo;
    case LeftState::MoveBegun:          // the tail's move writes the work file's bytes
    case LeftState::NoToken:            // every state may still need the work file's bytes
    case LeftState::TokenStands:        // the front is still to be written
    case LeftState::TokenUnreadable: break;  // nothing tells that it is done
  }
  return Recovery::Refuse;
}

}  // namespace

std::optional<std::string> finishEarlierRotation(const std::string& capturePath) {
  if (std::optional<std::string> refused = removeHalfCopy(capturePath)) return refused;
  const std::string recordName(kRecordName);
  struct stat found;
  if (!nameStatus(recordName.c_str(), found, false)) {
    if (errno == ENOENT) return std::nullopt;
    return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
  }
  if (!S_ISREG(found.st_mode) || found.st_nlink != 1) return notOurs(recordName, "a record of a rotation");
  OwnedFd record{openFile(recordName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (record.fd < 0)
    return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
  std::string bytes;
  for (;;) {
    char block[16 * 1024];
    const ssize_t got = readSomeAt(record.fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got < 0)
      return "The record of the last rotation, quenfor.rot, cannot be read: " + std::string(std::strerror(errno));
    if (got == 0) break;
    bytes.append(block, static_cast<size_t>(got));
    if (bytes.size() > (size_t{1} << 30)) break;  // no record is that long: not one
  }
  size_t headerLength = 0;
  std::optional<RotationRecord> decoded = decodeRecord(bytes, headerLength);
  if (!decoded) {
    if (!recordIsTorn(bytes))
      return notOurs(recordName, "a record of a rotation that this quenfor wrote") +
             " (if a rotation was left unfinished, capture.old holds the capture as it was)";
    // Torn while it was written: nothing was acted on.
    if (!removeFile(recordName.c_str()) || !syncDirectoryOf(recordName))
      return "The record of the last rotation, quenfor.rot, cannot be removed: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  Rewrite r;
  r.record = *decoded;
  r.journal = record.fd;
  const std::string& named = r.record.capturePath;
  // Only the rotation of the capture this run reads, by the same name, to
  // the same file.
  OwnedFd capture{openFile(named.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat info;
  FileIdentity lasting;
  const bool sameFile = capture.fd >= 0 && fileStatus(capture.fd, info) && S_ISREG(info.st_mode) &&
                        lastingIdentityOf(capture.fd, info, lasting) && lasting == r.record.capture;
  if (!sameFile) return cannotFinish(named, named + " is gone or is another file now");
  if (named != capturePath)
    return "The rotation of " + named + " is unfinished: run quenfor " + named + " in this directory to finish it" +
           whatToDo(named);
  // The capture is this run's alone while it is finished: a run that holds
  // it for itself (one waiting at its key in another directory) keeps it,
  // and the runs reading it finish their reads first.
  if (holdForRecovery(capture.fd) == CaptureHold::State::Busy) return std::string(kAnotherRunOnCapture);
  closeGateForRewrite(capture.fd);
  r.capture = capture.fd;
  if (!offsetsFit(r.record)) return cannotFinish(named, "quenfor.rot gives offsets that do not fit its files");
  OwnedFd old{openFile(kOldName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat oldInfo;
  FileIdentity oldLasting;
  if (old.fd < 0 || !fileStatus(old.fd, oldInfo) || !lastingIdentityOf(old.fd, oldInfo, oldLasting) ||
      oldLasting != r.record.old || oldInfo.st_size != r.record.oldSize)
    return cannotFinish(named, "capture.old is not the copy that the rotation made");
  if (info.st_size < leastSize(r.record))
    return cannotFinish(named, named + " is shorter than the rotation left it (cut short or recorded anew)");
  if (!loadJournal(r, bytes, headerLength)) return cannotFinish(named, std::strerror(errno));
  // The journal's cut lies behind the work file; the plain form keeps no
  // journal.
  if ((r.cutAt && *r.cutAt < r.record.workLength) ||
      (r.record.mode == RewriteMode::Plain && (!r.pieces.empty() || r.cutAt)))
    return cannotFinish(named, "quenfor.rot gives offsets that do not fit its files");
  OwnedFd work{openFile(kWorkName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  r.work = work.fd;
  uint64_t sum = 0;
  struct stat workInfo;
  const bool workWhole = work.fd >= 0 && fileStatus(work.fd, workInfo) && workInfo.st_size == r.record.workLength &&
                         checksumWork(r, sum) && sum == r.record.workChecksum;
  {
    HeldSignals held;
    switch (workWhole ? Recovery::Finish : recoveryWithoutWork(leftWithoutWork(r))) {
      case Recovery::Finish:
        if (!holdsWhatWasRead(r, old.fd, info.st_size))
          return cannotFinish(named, named + " no longer holds what the rotation read (cut short or recorded anew)");
        if (!finishRewrite(r, false)) return cannotFinish(named, std::strerror(errno));
        break;
      case Recovery::NothingToDo: break;
      case Recovery::Refuse: return cannotFinish(named, "the work file mudtemp is missing or was changed");
    }
    // The rewrite is whole now, or it never began (its token was never
    // written): the capture begins with the work file's bytes only when it
    // was rewritten, and only then does the rotation have its history line.
    if (!r.record.historyLine.empty()) {
      uint64_t front = 0;
      if (!fileStatus(capture.fd, info)) return cannotFinish(named, std::strerror(errno));
      const bool rewritten = info.st_size >= r.record.workLength &&
                             checksumFile(r, capture.fd, front, r.record.workLength) && front == r.record.workChecksum;
      if (rewritten && !addHistory(r)) return cannotFinish(named, std::strerror(errno));
    }
    record.fd = -1;
    if (!removeRecord(r)) return cannotFinish(named, std::strerror(errno));
    const std::string mark = markPathFor(r.record.capturePath);
    if (!mark.empty()) removeMark(mark, r.record);
  }
  if ((!removeFile(kWorkName) && errno != ENOENT) || !syncDirectoryOf(kWorkName))
    return "The work file mudtemp cannot be removed: " + std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace services

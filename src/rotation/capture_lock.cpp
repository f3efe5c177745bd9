/*
 * Takes single-byte locks on a capture through an open descriptor; closing that descriptor lets go
 * whatever is still held. A run that may rotate tries kRunByte once, without waiting, and notes
 * the file's identity in two file-level variables, which holdForRecovery consults before it tries
 * the byte itself. Readers pass through kGateWay to a shared kGate, while a rewrite takes both
 * exclusively in the same order and keeps them.
 */
#include "rotation/capture_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace services {
namespace {

// The bytes, far beyond the end of any capture, and of each other.
constexpr off_t kRunByte = off_t{1} << 62;
constexpr off_t kGateWay = kRunByte + 2;  // the way: taken first
constexpr off_t kGate = kRunByte + 3;

// The capture this run holds (holdCaptureForRun), for its recovery.
FileIdentity heldCapture;
bool holdingCapture = false;

bool lockedByAnother(int error) { return error == EAGAIN || error == EACCES; }

// The regular file that `path` leads to, opened without waiting (never a
// FIFO's open), for reading and, with `forWriting`, writing; -1 when there
// is none such.
int openRegularFile(const std::string& path, bool forWriting, struct stat& info) {
  if (!nameStatus(path.c_str(), info) || !S_ISREG(info.st_mode)) return -1;
  const int fd = openFile(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The name may lead to another file by the time it is opened, so the type is checked again on
  // the descriptor; `info` then describes the file really opened, whose identity callers record.
  if (!fileStatus(fd, info) || !S_ISREG(info.st_mode)) {
    closeFile(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The source gives up both the descriptor and runsCapture, so its destructor neither closes the
// file nor clears holdingCapture.
CaptureHold::CaptureHold(CaptureHold&& other) noexcept
    : held(other.held), fd(std::exchange(other.fd, -1)), runsCapture(std::exchange(other.runsCapture, false)) {}

CaptureHold& CaptureHold::operator=(CaptureHold&& other) noexcept {
  if (this != &other) {
    release();
    held = other.held;
    fd = std::exchange(other.fd, -1);
    runsCapture = std::exchange(other.runsCapture, false);
  }
  return *this;
}

CaptureHold::~CaptureHold() { release(); }

void CaptureHold::release() {
  // A Busy hold has an open descriptor too, so it also ends as NotLocked.
  if (fd >= 0) held = State::NotLocked;
  if (runsCapture) holdingCapture = false;
  runsCapture = false;
  if (fd >= 0) closeFile(fd);
  fd = -1;
}

CaptureHold holdCaptureForRun(const std::string& path) {
  CaptureHold hold;
  struct stat info;
  hold.fd = openRegularFile(path, true, info);
  if (hold.fd < 0) return hold;
  if (lockByte(hold.fd, kRunByte, ByteLock::Exclusive, false)) {
    hold.held = CaptureHold::State::Held;
    hold.runsCapture = true;
    heldCapture = identityOf(info);
    holdingCapture = true;
  } else if (lockedByAnother(errno)) {
    hold.held = CaptureHold::State::Busy;
  }
  return hold;
}

CaptureHold::State holdForRecovery(int fd) {
  struct stat info;
  if (!fileStatus(fd, info)) return CaptureHold::State::NotLocked;
  // The lock belongs to another open file of the same capture, so trying the byte through `fd`
  // would report this run's own hold as Busy.
  if (holdingCapture && identityOf(info) == heldCapture) return CaptureHold::State::Held;
  if (lockByte(fd, kRunByte, ByteLock::Exclusive, false)) return CaptureHold::State::Held;
  return lockedByAnother(errno) ? CaptureHold::State::Busy : CaptureHold::State::NotLocked;
}

CaptureHold enterReadingGate(const std::string& path) {
  CaptureHold hold;
  struct stat info;
  hold.fd = openRegularFile(path, false, info);
  if (hold.fd < 0) return hold;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGateWaitMs);
  for (;;) {
    if (lockByte(hold.fd, kGateWay, ByteLock::Shared, false)) {
      // No rewrite holds the way, so none holds the gate: it is free.
      const bool entered = lockByte(hold.fd, kGate, ByteLock::Shared, false);
      // Letting the way go may change errno, which decides below between another try and giving
      // up.
      const int error = errno;
      lockByte(hold.fd, kGateWay, ByteLock::None, false);
      if (entered) {
        hold.held = CaptureHold::State::Held;
        return hold;
      }
      errno = error;
    }
    if (!lockedByAnother(errno)) return hold;
    if (std::chrono::steady_clock::now() >= deadline) {
      hold.held = CaptureHold::State::Busy;
      return hold;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void closeGateForRewrite(int fd, Attendant attendant) {
  // Holding the way turns new readers back, so the wait for the gate lasts only until those
  // already inside finish.
  if (lockByte(fd, kGateWay, ByteLock::Exclusive, true, attendant))
    lockByte(fd, kGate, ByteLock::Exclusive, true, attendant);
}

}  // namespace services

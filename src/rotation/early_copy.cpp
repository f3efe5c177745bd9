#include "rotation/early_copy.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <system_error>
#include <utility>

#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"

namespace services {
namespace {

// The step of the copy begun before the pass: its writeback begins as soon
// as it is copied, and a copy told to stop stops within one.
constexpr size_t kAheadStepBytes = size_t{16} << 20;

// Copies all of the source into the copy begun before the pass. It touches
// nothing but the two files and `copy` (read by others only after it ends),
// so that it can run on a thread of its own.
void copyAhead(EarlyCopy& copy) {
  off_t from = 0;
  for (;;) {
    if (copy.stopping.load(std::memory_order_relaxed)) return;
    const ssize_t moved = copySomeInKernel(copy.sourceFd, copy.fd, nullptr, kAheadStepBytes, &from);
    if (moved < 0) return;
    if (moved == 0) break;
    startWriteback(copy.fd, from - moved, moved);
  }
  copy.copied = from;
  copy.whole = true;
}

}  // namespace

bool EarlyCopy::finish() {
  if (worker.joinable()) worker.join();
  if (sourceFd >= 0) closeFile(sourceFd);
  sourceFd = -1;
  if (!whole && fd >= 0) {
    closeFile(fd);
    fd = -1;
  }
  return fd >= 0;
}

EarlyCopy::~EarlyCopy() {
  stopping = true;
  finish();
  if (fd >= 0) closeFile(fd);
}

void beginCopy(std::string_view sourceName, std::string_view targetName, std::string_view typedName,
               EarlyCopy& into) {
  const std::string sourcePath = resolveName(sourceName, typedName);
  const std::string targetPath = resolveName(targetName, typedName);
  OwnedFd source{openFile(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat info;
  if (source.fd < 0 || !fileStatus(source.fd, info) || !S_ISREG(info.st_mode) || !clearNonBlocking(source.fd)) return;
  into.source = identityOf(info);
  into.mode = info.st_mode & 0777;
  into.directory = directoryOf(targetPath);
  into.fd = openFile(into.directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, into.mode);
  if (into.fd < 0) return;
  // Only where the disk has room for the copy beside the largest work file
  // the pass can write (each line a byte longer: twice the capture), so that
  // the copy never takes the room the pass needs: a disk too full for both
  // fails at the copy, as it does without this.
  struct statvfs room;
  if (!fileSystemRoom(into.fd, room) ||
      static_cast<double>(room.f_bavail) * static_cast<double>(room.f_frsize) < 3.0 * static_cast<double>(info.st_size)) {
    closeFile(into.fd);
    into.fd = -1;
    return;
  }
  std::swap(into.sourceFd, source.fd);
  if (hostCallPlan.active) {
    copyAhead(into);
    return;
  }
  // The thread takes no signal: they all go to the program's own thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    into.worker = std::thread([&into] { copyAhead(into); });
  } catch (const std::system_error&) {
    // No thread to be had: the copy is made whole at the rotation.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace services

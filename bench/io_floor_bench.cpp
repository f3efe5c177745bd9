// io_floor_bench: the host work of one quenfor run on a capture with none
// of the program's own work per line, to show how much of a run's time the
// file system takes by itself.
//
// Usage: io_floor_bench CAPTURE [KEPT_PERCENT] [--no-sync]   (default 27)
//
// --no-sync leaves every fsync out: the same host work without its
// durability, so that beside the durable run it shows what the fsyncs cost.
//
// In the directory of CAPTURE, and in the order of a run, it does what a run
// asks of the host: the capture read in 64 KiB blocks; a work file of
// KEPT_PERCENT of the capture's size written in 64 KiB blocks, and as many
// progress bytes as 70% of the capture (a progress line per capture line)
// written to /dev/null (the tally counts the kept lines as they are written,
// so the work file is not read back); then the durable rotation, by the
// calls the program's rotation makes: the capture copied to a new file that
// is synced and put in place as capture.old, the directory synced; the work
// file synced, the capture's room taken, a small record of the rewrite
// written and synced with its directory; the capture synced, the work file
// copied over its start, synced, the rest of the capture removed (a
// collapse of whole blocks where the file system can, else a cut) and
// synced; the record and the work file deleted, the directory synced after
// each. It prints the time of each step. CAPTURE is changed as a run
// changes it, so use a copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 64 * 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void writeAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t put = ::write(fd, data, count);
    if (put <= 0) fail("write");
    data += put;
    count -= static_cast<size_t>(put);
  }
}

int openOrFail(const std::string& path, int flags, mode_t mode = 0666) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) fail(path);
  return fd;
}

bool syncing = true;  // false with --no-sync

void syncOrFail(int fd, const char* what) {
  if (syncing && ::fsync(fd) != 0) fail(what);
}

void syncDirectory(const std::string& dir) {
  const int fd = openOrFail(dir, O_RDONLY | O_DIRECTORY);
  syncOrFail(fd, "fsync of the directory");
  ::close(fd);
}

// Copies all of `from` to `to` in the kernel, from `to`'s offset `at`.
void copyInKernel(int from, int to, off_t at) {
  off_t readAt = 0;
  while (true) {
    const ssize_t moved = ::copy_file_range(from, &readAt, to, &at, size_t{1} << 30, 0);
    if (moved < 0) fail("copy_file_range");
    if (moved == 0) break;
  }
}

// capture.old made anew: the capture copied to a new file, synced, put in
// place by name, the directory synced.
void saveOld(const std::string& capture, const std::string& dir) {
  const std::string part = dir + "/capture.old.part";
  const int from = openOrFail(capture, O_RDONLY);
  const int to = openOrFail(part, O_WRONLY | O_CREAT | O_TRUNC);
  copyInKernel(from, to, 0);
  syncOrFail(to, "fsync of capture.old");
  ::close(to);
  ::close(from);
  if (::rename(part.c_str(), (dir + "/capture.old").c_str()) != 0) fail("rename");
  syncDirectory(dir);
}

// The capture rewritten in place from the work file, as a record of the
// rewrite says it will be, every step synced before the next.
void rewriteCapture(const std::string& capture, const std::string& work, const std::string& dir,
                    uint64_t captureBytes, uint64_t workBytes) {
  const int from = openOrFail(work, O_RDONLY);
  const int to = openOrFail(capture, O_RDWR);
  syncOrFail(from, "fsync of the work file");
  if (::fallocate(to, 0, 0, static_cast<off_t>(captureBytes)) != 0) fail("fallocate");
  const std::string recordPath = dir + "/quenfor.rot";
  const int record = openOrFail(recordPath, O_RDWR | O_CREAT | O_EXCL, 0600);
  writeAll(record, std::string(200, 'r').data(), 200);
  syncOrFail(record, "fsync of the record");
  ::close(record);
  syncDirectory(dir);
  if (::fdatasync(to) != 0) fail("fdatasync");
  copyInKernel(from, to, 0);
  if (::fdatasync(to) != 0) fail("fdatasync");
  // The rest goes in whole blocks where the file system can collapse them
  // (the few bytes before the first whole block stay as NULs), else by a cut.
  struct stat info;
  if (fstat(to, &info) != 0) fail("fstat");
  const auto block = static_cast<uint64_t>(info.st_blksize);
  const uint64_t keep = (workBytes + block - 1) / block * block;
  const uint64_t remove = keep < captureBytes ? (captureBytes - keep) / block * block : 0;
  if (remove == 0 ||
      ::fallocate(to, FALLOC_FL_COLLAPSE_RANGE, static_cast<off_t>(keep), static_cast<off_t>(remove)) != 0) {
    if (::ftruncate(to, static_cast<off_t>(workBytes)) != 0) fail("ftruncate");
  }
  syncOrFail(to, "fsync of the capture");
  ::close(to);
  ::close(from);
  if (::unlink(recordPath.c_str()) != 0) fail("unlink of the record");
  syncDirectory(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: io_floor_bench CAPTURE [KEPT_PERCENT] [--no-sync]\n");
    return 2;
  }
  const std::filesystem::path capture = std::filesystem::absolute(argv[1]);
  const int keptPercent = argc > 2 ? std::atoi(argv[2]) : 27;
  syncing = !(argc > 3 && std::string(argv[3]) == "--no-sync");
  const std::string dir = capture.parent_path().string();
  const std::string work = dir + "/mudtemp", old = dir + "/capture.old";
  struct stat info;
  if (::stat(capture.c_str(), &info) != 0) fail(capture.string());
  const auto captureBytes = static_cast<uint64_t>(info.st_size);
  const uint64_t workBytes = captureBytes * static_cast<uint64_t>(keptPercent) / 100;
  const uint64_t progressBytes = captureBytes * 70 / 100;

  std::vector<char> block(kBlock, 'x');
  const auto start = std::chrono::steady_clock::now();

  // The filtering pass: the capture in, the work file and the progress out,
  // each in its share of every block.
  int in = ::open(capture.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0 || nothing < 0) fail("open");
  uint64_t taken = 0, written = 0, shown = 0;
  while (true) {
    ssize_t got = ::read(in, block.data(), kBlock);
    if (got < 0) fail("read");
    if (got == 0) break;
    taken += static_cast<uint64_t>(got);
    for (; written + kBlock <= workBytes * taken / captureBytes; written += kBlock) writeAll(out, block.data(), kBlock);
    for (; shown + kBlock <= progressBytes * taken / captureBytes; shown += kBlock) writeAll(nothing, block.data(), kBlock);
  }
  writeAll(out, block.data(), static_cast<size_t>(workBytes - written));
  ::close(in);
  ::close(out);
  ::close(nothing);
  const double filtered = secondsSince(start);


  saveOld(capture.string(), dir);
  const double saved = secondsSince(start);
  rewriteCapture(capture.string(), work, dir, captureBytes, workBytes);
  const double replaced = secondsSince(start);
  if (::unlink(work.c_str()) != 0) fail("unlink of the work file");
  syncDirectory(dir);
  const double total = secondsSince(start);

  std::printf("io_floor_bench: %.1f MB capture, %.1f MB work file\n", static_cast<double>(captureBytes) / 1e6,
              static_cast<double>(workBytes) / 1e6);
  std::printf("  filtering pass (read, work file, progress)  %.3f s\n", filtered);
  std::printf("  capture to capture.old, synced              %.3f s\n", saved - filtered);
  std::printf("  work file over the capture, synced          %.3f s\n", replaced - saved);
  std::printf("  delete the work file, synced                %.3f s\n", total - replaced);
  std::printf("  in all                                      %.3f s\n", total);
  return 0;
}

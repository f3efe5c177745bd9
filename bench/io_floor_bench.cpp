// io_floor_bench: the host work of one quenfor run on a capture with none
// of the program's own work per line, to show how much of a run's time the
// file system takes by itself.
//
// Usage: io_floor_bench CAPTURE [KEPT_PERCENT]   (default 27)
//
// In the directory of CAPTURE, and in the order of a run, it does what a run
// asks of the host: the capture read in 64 KiB blocks; a work file of
// KEPT_PERCENT of the capture's size written in 64 KiB blocks, and as many
// progress bytes as 70% of the capture (a progress line per capture line)
// written to /dev/null; the work file read back; then the rotation, by the
// same calls the program's copy makes: the capture copied to capture.old,
// the work file copied over the capture (truncated and rewritten in place),
// and the work file deleted. It prints the time of each step. CAPTURE is
// changed as a run changes it, so use a copy.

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

// source to target as the program's copy does it: the space past a shorter
// target's end reserved, copy_file_range in large requests over the
// target's old content, then the target cut to the length copied.
void copyFile(const std::string& source, const std::string& target) {
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) fail(source);
  int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (to < 0) fail(target);
  struct stat fromInfo, toInfo;
  if (fstat(from, &fromInfo) != 0 || fstat(to, &toInfo) != 0) fail("fstat");
  if (toInfo.st_size < fromInfo.st_size)
    (void)::fallocate(to, FALLOC_FL_KEEP_SIZE, toInfo.st_size, fromInfo.st_size - toInfo.st_size);
  off_t copied = 0;
  while (true) {
    ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (moved < 0) fail("copy_file_range");
    if (moved == 0) break;
    copied += moved;
  }
  if (::ftruncate(to, copied) != 0) fail("ftruncate");
  ::close(to);
  ::close(from);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: io_floor_bench CAPTURE [KEPT_PERCENT]\n");
    return 2;
  }
  const std::filesystem::path capture = std::filesystem::absolute(argv[1]);
  const int keptPercent = argc > 2 ? std::atoi(argv[2]) : 27;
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

  // The tally pass: the work file read back.
  in = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(work);
  while (::read(in, block.data(), kBlock) > 0) {
  }
  ::close(in);
  const double tallied = secondsSince(start);

  copyFile(capture.string(), old);
  const double saved = secondsSince(start);
  copyFile(work, capture.string());
  const double replaced = secondsSince(start);
  ::unlink(work.c_str());
  const double total = secondsSince(start);

  std::printf("io_floor_bench: %.1f MB capture, %.1f MB work file\n", static_cast<double>(captureBytes) / 1e6,
              static_cast<double>(workBytes) / 1e6);
  std::printf("  filtering pass (read, work file, progress)  %.3f s\n", filtered);
  std::printf("  tally pass (work file read back)            %.3f s\n", tallied - filtered);
  std::printf("  copy capture to capture.old                 %.3f s\n", saved - tallied);
  std::printf("  copy work file over the capture             %.3f s\n", replaced - saved);
  std::printf("  delete the work file                        %.3f s\n", total - replaced);
  std::printf("  in all                                      %.3f s\n", total);
  return 0;
}

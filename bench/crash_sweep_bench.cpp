// crash_sweep_bench: a whole run on a large capture killed (SIGKILL) at
// host call N, for every N of the rotation and every STRIDE-th call before
// it, each time followed by one ordinary run of the real program; then it
// checks that every combat line of the capture and every line a recorder
// wrote stands in the capture exactly once, whole and in order, that the
// figures are those of a clean run over the same lines, and that nothing of
// the rotation is left over.
//
//   crash_sweep_bench BINARY [--mb N] [--recorder none|lines|chunks]
//                     [--stride K] [--dir DIR] [--loss none|unsynced|newest]
//
// With --loss each kill is a crash of the machine (host/host_call_plan.h):
// what no sync made durable is lost, all of it or all but each file's
// newest change; without a recorder, whose own unsynced lines a crash loses
// too.
//
// BINARY is a built quenfor; the killed run goes in-process in a forked
// child, with the host-call plan of host/host_call_plan.h. The recorder
// appends between host calls (not before reads): a line before each, or a
// 4093-byte chunk before every fourth. Prints the calls swept, the time, and
// every case that broke the rule; the exit status is 1 when one did.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "capture_padding.h"
#include "e2e/in_process_run.h"
#include "host/host_call_plan.h"

namespace {

using services::HostCall;
using services::hostCallPlan;

const std::string kConfig =
    "Character name:\r\nKestrel\r\n\r\nHit marker:\r\nYou hit\r\n\r\nCritical hit marker:\r\n"
    "You CRITICALLY hit\r\n\r\nMiss marker:\r\nYou miss\r\n\r\nSwings per round:\r\n3\r\n";

struct Shared {
  int64_t calls = 0;
  int64_t recordedBytes = 0;
  int64_t rotationFrom = 0;  // the first call of the copy to capture.old
};
Shared* shared = nullptr;
enum class Recording { None, Lines, Chunks } recording = Recording::None;
int recorderFd = -1;
std::string stream;

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void beforeCall(int64_t number, HostCall call) {
  static int64_t steps = 0;
  if (call == HostCall::CopyRange && shared->rotationFrom == 0 && std::filesystem::exists("quenfor.dat"))
    shared->rotationFrom = number;
  if (recording == Recording::None || recorderFd < 0 || call == HostCall::Read || call == HostCall::ReadAt) return;
  if (shared->recordedBytes > (recording == Recording::Lines ? 2000 * 45 : 200 * 4093)) return;
  size_t count = recording == Recording::Chunks ? (++steps % 4 == 0 ? 4093 : 0)
                                                : stream.find("\r\n", static_cast<size_t>(shared->recordedBytes)) + 2 -
                                                      static_cast<size_t>(shared->recordedBytes);
  if (count == 0 || static_cast<size_t>(shared->recordedBytes) + count > stream.size()) return;
  if (::write(recorderFd, stream.data() + shared->recordedBytes, count) == static_cast<ssize_t>(count))
    shared->recordedBytes += static_cast<int64_t>(count);
}

int runBinary(const std::string& binary, const std::string& dir, const char* option) {
  const std::string line = "cd '" + dir + "' && echo k | '" + binary + "' " + option + " >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

services::Loss loss = services::Loss::None;

// One run in-process in a child in `dir`, killed before host call `stopAt`
// (0: never), with the recorder between calls.
int runInChild(const std::string& dir, int64_t stopAt) {
  services::HostCallPlan plan;
  plan.stopAt = stopAt;
  plan.loss = stopAt == 0 ? services::Loss::None : loss;
  plan.beforeCall = beforeCall;
  return runProgramInChild(
      dir, plan,
      [] { recorderFd = recording == Recording::None ? -1 : open("telix.cap", O_WRONLY | O_APPEND | O_CLOEXEC); },
      &shared->calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_sweep_bench BINARY [--mb N] [--recorder none|lines|chunks] [--stride K] [--dir DIR]"
                         " [--loss none|unsynced|newest]\n");
    return 2;
  }
  const std::string binary = std::filesystem::absolute(argv[1]).string();
  size_t megabytes = 10;
  int64_t stride = 50;
  std::string dir = "/tmp/quenfor-crash-sweep";
  std::string recorderName = "none";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--mb") megabytes = std::stoul(value);
    else if (option == "--stride") stride = std::stol(value);
    else if (option == "--dir") dir = value;
    else if (option == "--recorder") recorderName = value;
    else if (option == "--loss")
      loss = value == "unsynced" ? services::Loss::Unsynced : value == "newest" ? services::Loss::AllButNewest : services::Loss::None;
  }
  if (loss != services::Loss::None && recorderName != "none") {
    std::fprintf(stderr, "a crash loses a recorder's own unsynced lines: --loss needs --recorder none\n");
    return 2;
  }
  recording = recorderName == "lines" ? Recording::Lines : recorderName == "chunks" ? Recording::Chunks : Recording::None;
  shared = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (int number = 0; stream.size() < (4u << 20); ++number) {
    char line[64];
    std::snprintf(line, sizeof line, "You hit the goblin #%06d for 7 damage!\r\n", number);
    stream += line;
  }
  std::string capture;
  for (int i = 0; capture.size() < megabytes * 1000 * 1000; ++i) {
    capture += "The Great Hall stretches before you, its banners torn " + std::to_string(i) + ".\r\n";
    capture += "<312hp 140m> You hit the goblin for " + std::to_string(i % 40) + " damage!\r\n";
    capture += "Gandor tells you, 'Meet me at the gate.'\r\nYou miss the goblin.\r\n";
    if (i % 7 == 0) capture += "You CRITICALLY hit the goblin for 30 damage!\r\n";
  }
  const std::string work = dir + "/work", clean = dir + "/clean";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(clean);
  writeFile(work + "/quenfor.cfg", kConfig);
  writeFile(clean + "/quenfor.cfg", kConfig);
  writeFile(work + "/telix.cap", capture);
  *shared = Shared{};
  if (runInChild(work, 0) != 0) {
    std::fprintf(stderr, "the counting run failed\n");
    return 2;
  }
  const int64_t calls = shared->calls, rotationFrom = shared->rotationFrom;
  std::map<int64_t, std::string> reports;
  int cases = 0, broken = 0;
  const auto start = std::chrono::steady_clock::now();
  // Until a run ends before its call n: the waits for a lull in the
  // recorder's appends make more calls or fewer from run to run.
  for (int64_t n = 1, reached = 1; reached; n += n < rotationFrom ? stride : 1) {
    writeFile(work + "/telix.cap", capture);
    std::filesystem::remove(work + "/capture.old");
    *shared = Shared{};
    reached = runInChild(work, n) == 128 + SIGKILL || shared->calls >= n;
    const int status = runBinary(binary, work, "");
    const std::string recorded = stream.substr(0, static_cast<size_t>(shared->recordedBytes));
    std::string& report = reports[shared->recordedBytes];
    if (report.empty()) {
      writeFile(clean + "/telix.cap", capture + recorded);
      runBinary(binary, clean, "-n");
      report = readFile(clean + "/quenfor.dat");
    }
    std::vector<std::string> faults;
    if (status != 0) faults.push_back("status " + std::to_string(status));
    if (captureWithoutPadding(readFile(work + "/telix.cap")) != rotatedOf(capture + recorded)) faults.push_back("capture");
    if (readFile(work + "/quenfor.dat") != report) faults.push_back("figures");
    for (const char* left : {"/mudtemp", "/quenfor.rot", "/capture.old.part"})
      if (std::filesystem::exists(work + left)) faults.push_back(std::string(left + 1) + " left");
    ++cases;
    if (!faults.empty()) {
      ++broken;
      std::printf("  kill at call %ld:", static_cast<long>(n));
      for (const std::string& fault : faults) std::printf(" %s", fault.c_str());
      std::printf("\n");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("capture %zu MB, recorder %s: %ld calls a run (rotation from call %ld); %d kills swept in %.1f s, %d broke the rule\n",
              megabytes, recorderName.c_str(), static_cast<long>(calls), static_cast<long>(rotationFrom), cases, seconds,
              broken);
  std::filesystem::remove_all(dir);
  return broken == 0 ? 0 : 1;
}

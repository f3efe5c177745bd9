// rotation_soak_bench: whole runs of the real program while a recorder
// appends to its capture, counting afterwards that every line the recorder
// wrote is in the final capture exactly once, whole and in order.
//
//   rotation_soak_bench BINARY [--mb N] [--runs R] [--chunk BYTES]
//                       [--interval-us U] [--dir DIR]
//
// BINARY is a built quenfor. The capture starts at N MB (default 10) of
// room text, chat and combat; the recorder appends numbered combat lines
// with O_APPEND every U microseconds (default 1000; 0 as fast as it can),
// one write per line, or with --chunk in writes of BYTES bytes that cut
// lines in pieces. R runs (default 10) follow one another, the recorder
// going on before, between and after them. With U 0 the lines lost, if
// any, measure the instant of the final cut: lost lines times the time
// between two writes is how long it stayed open.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string binary;
  size_t megabytes = 10;
  int runs = 10;
  size_t chunkBytes = 0;
  long intervalMicros = 1000;
  std::string dir;
};

std::string lineText(long number) {
  char text[64];
  std::snprintf(text, sizeof text, "You hit the goblin #%010ld for 7 damage!", number);
  return text;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One run of the program in `dir` with the key on a pipe; its exit status.
int runOnce(const Options& options) {
  int keys[2];
  if (pipe(keys) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(keys[0], 0);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    close(keys[0]);
    close(keys[1]);
    if (chdir(options.dir.c_str()) != 0) _exit(126);
    execl(options.binary.c_str(), options.binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  (void)!write(keys[1], "k", 1);
  close(keys[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--mb") options.megabytes = std::stoul(value());
    else if (arg == "--runs") options.runs = std::stoi(value());
    else if (arg == "--chunk") options.chunkBytes = std::stoul(value());
    else if (arg == "--interval-us") options.intervalMicros = std::stol(value());
    else if (arg == "--dir") options.dir = value();
    else if (options.binary.empty()) options.binary = arg;
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (options.binary.empty()) {
    std::fprintf(stderr, "usage: rotation_soak_bench BINARY [--mb N] [--runs R] [--chunk BYTES] [--interval-us U]\n");
    return 2;
  }
  options.binary = std::filesystem::absolute(options.binary).string();
  if (options.dir.empty()) {
    char pattern[] = "/tmp/quenfor-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    options.dir = pattern;
  }
  const std::string capturePath = options.dir + "/telix.cap";
  writeFile(options.dir + "/quenfor.cfg",
            "Character name:\r\nKestrel\r\n\r\nHit marker:\r\nYou hit\r\n\r\nCritical hit marker:\r\n"
            "You CRITICALLY hit\r\n\r\nMiss marker:\r\nYou miss\r\n\r\nSwings per round:\r\n3\r\n");
  {
    const std::string block =
        "The Great Hall stretches before you, its banners torn.\r\n"
        "<312hp 140m> You hit the goblin for 10 damage!\r\n"
        "Gandor tells you, 'Meet me at the gate.'\r\n"
        "You miss the goblin.\r\n"
        "You CRITICALLY hit the goblin for 30 damage!\r\n";
    std::string capture;
    capture.reserve(options.megabytes * 1000 * 1000 + block.size());
    while (capture.size() < options.megabytes * 1000 * 1000) capture += block;
    writeFile(capturePath, capture);
  }

  std::atomic<bool> stopping{false};
  long written = 0;
  const auto started = std::chrono::steady_clock::now();
  std::thread recorder([&] {
    const int fd = open(capturePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::string pending;
    auto next = std::chrono::steady_clock::now();
    while (!stopping) {
      const std::string line = lineText(written++) + "\r\n";
      if (options.chunkBytes == 0) {
        (void)!write(fd, line.data(), line.size());
      } else {
        pending += line;
        while (pending.size() >= options.chunkBytes) {
          (void)!write(fd, pending.data(), options.chunkBytes);
          pending.erase(0, options.chunkBytes);
        }
      }
      if (options.intervalMicros > 0) {
        next += std::chrono::microseconds(options.intervalMicros);
        std::this_thread::sleep_until(next);
      }
    }
    (void)!write(fd, pending.data(), pending.size());
    close(fd);
  });

  int failedRuns = 0;
  for (int run = 0; run < options.runs; ++run) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (runOnce(options) != 0) ++failedRuns;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stopping = true;
  recorder.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Every recorded line, whole, once, in order.
  const std::string capture = readFile(capturePath);
  long expected = 0, lost = 0, cut = 0;
  size_t at = 0;
  while ((at = capture.find("You hit the goblin #", at)) != std::string::npos) {
    const std::string found = capture.substr(at, lineText(0).size() + 2);
    const long number = std::strtol(found.c_str() + std::strlen("You hit the goblin #"), nullptr, 10);
    if (found != lineText(number) + "\r\n") ++cut;
    if (number > expected) lost += number - expected;
    if (number < expected) ++cut;  // a line again, or out of order
    expected = number + 1;
    at += found.size();
  }
  lost += written - expected;
  const double betweenWrites = seconds / static_cast<double>(written) * 1e6;
  std::printf("runs %d (failed %d)  capture %zu MB  chunk %zu  interval %ld us\n", options.runs, failedRuns,
              options.megabytes, options.chunkBytes, options.intervalMicros);
  std::printf("lines written %ld  lost %ld  cut, repeated or out of order %ld\n", written, lost, cut);
  if (options.intervalMicros == 0)
    std::printf("one write every %.2f us: the final cut stayed open about %.2f us per run\n", betweenWrites,
                lost * betweenWrites / options.runs);
  std::filesystem::remove_all(options.dir);
  return failedRuns == 0 && lost == 0 && cut == 0 ? 0 : 1;
}

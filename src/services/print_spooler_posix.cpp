#include "services/print_spooler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "services/deadline.h"

extern char** environ;

namespace services {
namespace {

struct PrintSpooler {
  pid_t pid = -1;
  int input = -1;
  bool failed = false;
  std::string waiting;
};
PrintSpooler spooler;

constexpr size_t kMostPrinterBytesWaiting = 1 << 20;
// The longest the end waits for the spooler to take its last text and end.
constexpr int kPrinterClosingMs = 250;

bool startSpooler() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so Ctrl+C and Ctrl+Z on the terminal reach only
  // this program; default signal actions, SIGPIPE included.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&defaults, number);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char program[] = "lp";
  char silent[] = "-s";
  char* arguments[] = {program, silent, nullptr};
  int error = posix_spawnp(&spooler.pid, "lp", &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (error != 0) {
    spooler.pid = -1;
    ::close(ends[1]);
    return false;
  }
  spooler.input = ends[1];
  fcntl(spooler.input, F_SETFL, fcntl(spooler.input, F_GETFL) | O_NONBLOCK);
  return true;
}

// Writes what the spooler takes now; false when it refuses for good.
bool feedSpooler() {
  while (!spooler.waiting.empty()) {
    ssize_t written = ::write(spooler.input, spooler.waiting.data(), spooler.waiting.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (written <= 0) return false;
    spooler.waiting.erase(0, static_cast<size_t>(written));
  }
  return spooler.waiting.size() <= kMostPrinterBytesWaiting;
}

void reapSpooler(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (spooler.pid > 0) {
    pid_t done = waitpid(spooler.pid, nullptr, WNOHANG);
    if (done == spooler.pid || (done < 0 && errno != EINTR)) spooler.pid = -1;
    if (spooler.pid < 0 || std::chrono::steady_clock::now() >= deadline) return;
    usleep(10000);
  }
}

void dropSpooler() {
  if (spooler.input >= 0) ::close(spooler.input);
  spooler.input = -1;
  spooler.waiting.clear();
  spooler.failed = true;
  reapSpooler(std::chrono::milliseconds(0));
}

}  // namespace

bool sendToPrinter(std::string_view bytes) {
  if (spooler.failed) return false;
  if (spooler.pid < 0 && !startSpooler()) {
    spooler.failed = true;
    return false;
  }
  spooler.waiting.append(bytes);
  if (feedSpooler()) return true;
  dropSpooler();
  return false;
}

void closePrinter() {
  if (spooler.input < 0) return;
  // A spooler that stops reading must not hold the end back: what it has not
  // taken by the deadline is dropped, and one that has not ended by then is
  // left to end on its own (its input is closed; init reaps it).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrinterClosingMs);
  while (!spooler.waiting.empty() && feedSpooler() && !spooler.waiting.empty()) {
    int left = millisecondsUntil(deadline);
    pollfd poller{spooler.input, POLLOUT, 0};
    if (left <= 0 || (poll(&poller, 1, left) < 0 && errno != EINTR)) break;
  }
  ::close(spooler.input);
  spooler.input = -1;
  spooler.waiting.clear();
  reapSpooler(std::chrono::milliseconds(millisecondsUntil(deadline)));
}

}  // namespace services

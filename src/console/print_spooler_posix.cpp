#include "console/print_spooler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/deadline.h"
#include "console/signals.h"

extern char** environ;

namespace services {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the end waits for the spooler to end once its input is closed.
constexpr int kPrinterEndingMs = 250;
// How long a hurried end waits for the spooler to take its last text.
constexpr int kHurriedPrinterMs = 20;

bool startSpooler(PrintSpooler& spooler) {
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
  for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&defaults, number);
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
  spooler.lastTaken = Clock::now();
  return true;
}

// Writes what the spooler takes now; false when it refuses for good (it has
// exited: EPIPE) or has taken nothing for its patienceMs.
bool feedSpooler(PrintSpooler& spooler) {
  size_t taken = 0;
  while (taken < spooler.waiting.size()) {
    ssize_t written = ::write(spooler.input, spooler.waiting.data() + taken, spooler.waiting.size() - taken);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (written <= 0) return false;
    taken += static_cast<size_t>(written);
  }
  spooler.waiting.erase(0, taken);
  if (taken > 0 || spooler.waiting.empty()) spooler.lastTaken = Clock::now();
  return Clock::now() - spooler.lastTaken < std::chrono::milliseconds(spooler.patienceMs);
}

// Waits until the spooler can take more, a signal is noted or `deadline`
// passes.
void waitForSpooler(const PrintSpooler& spooler, Clock::time_point deadline) {
  pollfd pollers[2] = {{spooler.input, POLLOUT, 0}, {signalWakeFd(), POLLIN, 0}};
  if (poll(pollers, 2, millisecondsUntil(deadline)) > 0 && (pollers[1].revents & POLLIN) != 0) drainSignalWake();
}

Clock::time_point patienceEnd(const PrintSpooler& spooler) {
  return spooler.lastTaken + std::chrono::milliseconds(spooler.patienceMs);
}

void reapSpooler(PrintSpooler& spooler, Clock::time_point deadline) {
  while (spooler.pid > 0) {
    pid_t done = waitpid(spooler.pid, nullptr, WNOHANG);
    if (done == spooler.pid || (done < 0 && errno != EINTR)) spooler.pid = -1;
    if (spooler.pid < 0 || Clock::now() >= deadline) return;
    usleep(10000);
  }
}

void dropSpooler(PrintSpooler& spooler) {
  if (spooler.input >= 0) ::close(spooler.input);
  spooler.input = -1;
  spooler.waiting.clear();
  spooler.failed = true;
  reapSpooler(spooler, Clock::now());
}

}  // namespace

bool sendToPrinter(PrintSpooler& spooler, std::string_view bytes, bool mayWait) {
  if (spooler.failed) return false;
  if (spooler.pid < 0 && !startSpooler(spooler)) {
    spooler.failed = true;
    return false;
  }
  spooler.waiting.append(bytes);
  while (true) {
    if (!feedSpooler(spooler)) break;
    // A signal to act on goes first; the bytes wait for the next send.
    if (!mayWait || spooler.waiting.size() <= kMostPrinterBytesWaiting || anySignalNoted()) return true;
    waitForSpooler(spooler, patienceEnd(spooler));
  }
  dropSpooler(spooler);
  return false;
}

void closePrinter(PrintSpooler& spooler, bool hurried) {
  if (spooler.input < 0) return;
  // A spooler that stops reading holds the end back only as long as it would
  // hold the run; a break or an end signal ends the wait at once.
  Clock::time_point hurry = Clock::time_point::max();
  while (!spooler.failed && !spooler.waiting.empty()) {
    if ((hurried || endingNoted()) && hurry == Clock::time_point::max())
      hurry = Clock::now() + std::chrono::milliseconds(kHurriedPrinterMs);
    if (!feedSpooler(spooler) || spooler.waiting.empty() || Clock::now() >= hurry) break;
    waitForSpooler(spooler, std::min(patienceEnd(spooler), hurry));
  }
  ::close(spooler.input);
  spooler.input = -1;
  spooler.waiting.clear();
  // One that has not ended by then is left to end on its own (its input is
  // closed; init reaps it); a prompt end does not wait for it at all.
  const bool prompt = hurried || endingNoted();
  reapSpooler(spooler, Clock::now() + std::chrono::milliseconds(prompt ? 0 : kPrinterEndingMs));
}

}  // namespace services

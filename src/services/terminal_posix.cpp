#include "services/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "services/deadline.h"

namespace services {

std::atomic<bool> signalNoted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

namespace {

// What a signal or the safety net writes to hand the screen back: scroll
// region reset (cursor kept), autowrap on, colours reset, cursor shown.
constexpr char kHandBackBytes[] = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[?7h\x1b[0m\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

int selfPipe[2] = {-1, -1};
volatile sig_atomic_t breakNoted = 0;
volatile sig_atomic_t redrawNoted = 0;
volatile sig_atomic_t endSignalNoted = 0;

termios savedSettings{};
termios rawSettings{};
volatile sig_atomic_t rawWanted = 0;    // raw mode is ours until restoreTerminal
volatile sig_atomic_t screenOwned = 0;  // the cursor is hidden and the screen ours
std::terminate_handler previousTerminate = nullptr;

// Full write for signal handlers and the safety net: no allocation.
void writeRaw(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

void wakeWaiters() {
  if (selfPipe[1] >= 0) {
    char byte = 1;
    (void)!::write(selfPipe[1], &byte, 1);
  }
}

void drainSelfPipe() {
  if (selfPipe[0] < 0) return;
  char buffer[64];
  while (::read(selfPipe[0], buffer, sizeof buffer) > 0) {
  }
}

// Puts the terminal as it was found, without forgetting that it is ours.
void releaseForSignal() {
  if (rawWanted) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  if (screenOwned) writeRaw(STDOUT_FILENO, kHandBackBytes, sizeof kHandBackBytes - 1);
}

void retakeForSignal() {
  if (rawWanted) tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings);
  if (screenOwned) writeRaw(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
  redrawNoted = 1;
}

void onNotedSignal(int number) {
  int savedErrno = errno;
  if (number == SIGINT) {
    breakNoted = 1;
  } else if (number == SIGCONT) {
    retakeForSignal();
  } else if (endSignalNoted == 0) {
    endSignalNoted = number;
  }
  signalNoted.store(true, std::memory_order_relaxed);
  wakeWaiters();
  errno = savedErrno;
}

// Without SA_RESTART: a host call that a signal cuts short returns EINTR,
// so that the program acts on the signal whatever it was waiting on (the
// open of a FIFO that nobody writes, a read, a copy). Every loop here that
// waits makes its call again after EINTR.
void installHandler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(number, &action, nullptr);
}

bool ignoredAtStart(int number) {
  struct sigaction found {};
  return sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// The signals whose default action ends the program, besides those it acts
// on (SIGINT, SIGTERM, SIGHUP) and SIGPIPE and SIGXFSZ, which it ignores.
constexpr int kEndingSignals[] = {
    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS, SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
};

// A crash by stack overflow has no stack left for its handler.
alignas(16) char handlerStack[64 * 1024];

// Any other ending signal, a crash included: hand the terminal back, then end
// by the same signal with its default action, so that the parent sees it as
// the cause. Only async-signal-safe calls.
void onEndingSignal(int number) {
  releaseForSignal();
  installHandler(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);  // pending while the handler runs
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the process ends here
}

// Ctrl+Z: hand the terminal back, stop as the default action would, and take
// it again when the shell resumes the program.
void onSuspend(int) {
  int savedErrno = errno;
  releaseForSignal();
  installHandler(SIGTSTP, SIG_DFL);
  sigset_t suspendOnly;
  sigemptyset(&suspendOnly);
  sigaddset(&suspendOnly, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspendOnly, nullptr);  // the process stops here
  installHandler(SIGTSTP, onSuspend);
  retakeForSignal();
  signalNoted.store(true, std::memory_order_relaxed);
  wakeWaiters();
  errno = savedErrno;
}

void restoreAtExit() { releaseForSignal(); }

[[noreturn]] void restoreAtTerminate() {
  releaseForSignal();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

// True when a read of `fd` would not wait: bytes, the end of input or an
// error. A signal cuts the wait short (false).
bool hasReadyInput(int fd, int milliseconds) {
  pollfd poller{fd, POLLIN, 0};
  int ready = poll(&poller, 1, milliseconds);
  return ready > 0 && (poller.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Finds "ESC [ row ; column R" in `bytes`; removes it and gives the position.
std::optional<CursorPosition> takeCursorAnswer(std::string& bytes) {
  for (size_t start = bytes.find('\x1b'); start != std::string::npos; start = bytes.find('\x1b', start + 1)) {
    size_t at = start + 1;
    if (at >= bytes.size() || bytes[at] != '[') continue;
    int numbers[2] = {0, 0};
    bool valid = true;
    for (int part = 0; part < 2 && valid; ++part) {
      size_t digitsFrom = ++at;
      while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - digitsFrom < 5) {
        numbers[part] = numbers[part] * 10 + (bytes[at] - '0');
        ++at;
      }
      char expected = part == 0 ? ';' : 'R';
      valid = at > digitsFrom && at < bytes.size() && bytes[at] == expected;
    }
    if (!valid) continue;
    bytes.erase(start, at + 1 - start);
    return CursorPosition{numbers[0], numbers[1]};
  }
  return std::nullopt;
}

std::optional<CursorPosition> readCursorAnswer(int fd, std::string& bytes, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (std::optional<CursorPosition> answer = takeCursorAnswer(bytes)) return answer;
    int left = millisecondsUntil(deadline);
    if (left <= 0) return std::nullopt;
    if (!hasReadyInput(fd, left)) continue;  // a signal, or the time is up
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

bool outputIsTerminal() {
  static const bool answer = isatty(STDOUT_FILENO) == 1;
  return answer;
}

bool inputIsTerminal() {
  static const bool answer = isatty(STDIN_FILENO) == 1;
  return answer;
}

TerminalSize terminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 1 || size.ws_row < 2) return {};
  return {size.ws_col, size.ws_row};
}

bool localeIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

void installSignalHandling() {
  static bool armed = false;
  static bool haveStack = false;
  if (!armed) {
    armed = true;
    if (pipe2(selfPipe, O_CLOEXEC | O_NONBLOCK) != 0) selfPipe[0] = selfPipe[1] = -1;
    stack_t alternate{};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    haveStack = sigaltstack(&alternate, nullptr) == 0;
    std::atexit(restoreAtExit);
    previousTerminate = std::set_terminate(restoreAtTerminate);
  }
  // A signal ignored at start stays ignored (SIGHUP under nohup, SIGINT for
  // a job started in the background by a shell without job control).
  for (int number : {SIGINT, SIGTERM, SIGHUP})
    if (!ignoredAtStart(number)) installHandler(number, onNotedSignal);
  installHandler(SIGCONT, onNotedSignal);
  if (!ignoredAtStart(SIGTSTP)) installHandler(SIGTSTP, onSuspend);
  // A failed write is reported by its return value: EPIPE, and EFBIG beyond
  // a file-size limit, which the channels take as a full disk.
  installHandler(SIGPIPE, SIG_IGN);
  installHandler(SIGXFSZ, SIG_IGN);
  for (int number : kEndingSignals) {
    if (ignoredAtStart(number)) continue;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigfillset(&action.sa_mask);  // one hand-back, not interrupted by another signal
    action.sa_flags = haveStack ? SA_ONSTACK : 0;
    sigaction(number, &action, nullptr);
  }
}

void enterRawMode() {
  if (!inputIsTerminal() || tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  rawSettings = savedSettings;
  rawSettings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
  rawSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  rawSettings.c_cc[VMIN] = 0;
  rawSettings.c_cc[VTIME] = 0;
  // Ctrl+\ is an ordinary key (28), not a quit.
  rawSettings.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &rawSettings) == 0) rawWanted = 1;
}

std::optional<CursorPosition> askCursorPosition(std::string& typeAhead, int timeoutMs) {
  if (!outputIsTerminal()) return std::nullopt;
  if (rawWanted) {
    if (!writeToTerminal("\x1b[6n")) return std::nullopt;
    std::string bytes;
    std::optional<CursorPosition> answer = readCursorAnswer(STDIN_FILENO, bytes, timeoutMs);
    typeAhead += bytes;
    return answer;
  }
  // Keys come from elsewhere: ask through the controlling terminal, in raw
  // mode only for the question, and let nothing of the answer reach the shell.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  std::optional<CursorPosition> answer;
  termios found{};
  if (tcgetattr(tty, &found) == 0) {
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(tty, TCSANOW, &quiet) == 0) {
      std::string bytes;
      if (writeToTerminal("\x1b[6n")) answer = readCursorAnswer(tty, bytes, timeoutMs);
      tcsetattr(tty, TCSANOW, &found);
    }
  }
  ::close(tty);
  return answer;
}

void takeScreen() {
  if (!outputIsTerminal()) return;
  screenOwned = 1;
  writeToTerminal(kHideCursor);
}

void restoreTerminal(std::string_view finalBytes) {
  if (screenOwned) {
    screenOwned = 0;
    writeToTerminal(finalBytes, kHandBackPatienceMs);
  }
  if (rawWanted) {
    rawWanted = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  }
}

void showCursor(bool visible) {
  if (screenOwned) writeToTerminal(visible ? kShowCursor : kHideCursor);
}

bool writeToTerminal(std::string_view bytes, int patienceMs) {
  // Only output left non-blocking by whoever started the program can refuse
  // bytes for a while; the wait for it is bounded for the whole call.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = millisecondsUntil(deadline);
      pollfd poller{STDOUT_FILENO, POLLOUT, 0};
      if (left > 0 && (poll(&poller, 1, left) > 0 || errno == EINTR)) continue;
      return false;
    }
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool readAvailableInput(std::string& into) {
  char buffer[4096];
  while (true) {
    pollfd poller{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&poller, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0;
    if ((poller.revents & POLLNVAL) != 0) return false;
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // In raw mode a read that finds nothing gives 0 as well: only with a
    // hangup or an error seen by poll is it the terminal gone. A failed read
    // (EIO once the terminal has hung up) is the end too.
    if (got < 0) return false;
    if (got == 0) return (poller.revents & (POLLHUP | POLLERR)) == 0;
    into.append(buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buffer) return true;
  }
}

InputRead readInputWaiting(std::string& into) {
  while (true) {
    pollfd pollers[2] = {{STDIN_FILENO, POLLIN, 0}, {selfPipe[0], POLLIN, 0}};
    int ready = poll(pollers, 2, -1);
    if (ready < 0 && errno != EINTR) return InputRead::End;
    bool signalled = ready < 0 || (pollers[1].revents & POLLIN) != 0;
    if (signalled) drainSelfPipe();
    if (ready > 0 && pollers[0].revents != 0) {
      char buffer[4096];
      ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
        return InputRead::Bytes;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return InputRead::End;
    }
    if (signalled) return InputRead::Interrupted;
  }
}

void waitForInputOrSignal(bool watchInput, int milliseconds) {
  pollfd pollers[2] = {{selfPipe[0], POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
  if (poll(pollers, 2, milliseconds < 0 ? -1 : milliseconds) > 0 && (pollers[0].revents & POLLIN) != 0)
    drainSelfPipe();
}

NotedSignals takeSignals() {
  signalNoted.store(false, std::memory_order_relaxed);
  NotedSignals noted;
  noted.breakRequest = breakNoted != 0;
  breakNoted = 0;
  noted.endSignal = endSignalNoted;
  if (noted.endSignal != 0) signalNoted.store(true, std::memory_order_relaxed);
  return noted;
}

bool takeRedrawRequest() {
  if (redrawNoted == 0) return false;
  redrawNoted = 0;
  return true;
}

int pendingEndSignal() { return endSignalNoted; }

}  // namespace services

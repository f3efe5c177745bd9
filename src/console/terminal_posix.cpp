#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <string>

#include "console/deadline.h"
#include "host/host_calls.h"
#include "host/letter_case.h"

namespace services {
namespace {

using Clock = std::chrono::steady_clock;

// What a signal or the exit net writes to hand the screen back: scroll
// region reset (cursor kept), autowrap on, colours reset, cursor shown.
constexpr char kHandBackBytes[] = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[?7h\x1b[0m\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// How long a hurried end waits for a cursor answer still owed.
constexpr int kHurriedAnswerMs = 20;

// The hand-back net: all that a signal handler needs to give the terminal
// back, and nothing else.
struct HandBackNet {
  termios found{};  // standard input's settings at start
  termios raw{};
  volatile sig_atomic_t rawTaken = 0;     // raw mode is ours until restoreTerminal
  volatile sig_atomic_t screenOwned = 0;  // the cursor is hidden and the screen ours
  volatile sig_atomic_t outputFd = STDOUT_FILENO;
  volatile sig_atomic_t outputIsSocket = 0;  // written with send(MSG_DONTWAIT)
  // The controlling terminal, kept without echo while a cursor answer asked
  // through it is owed, and its settings as found.
  volatile sig_atomic_t answerTty = -1;
  termios answerTtyFound{};
};
HandBackNet net;

// Writes what the output (or `fd`) takes of `bytes`; a socket on standard
// output, whose description cannot be made non-blocking for the program
// alone, is sent to without waiting.
ssize_t putSome(int fd, const char* bytes, size_t size) {
  if (net.outputIsSocket && fd == net.outputFd) return ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(fd, bytes, size);
}

// One attempt to write everything, for signal handlers and the exit net: no
// allocation, and no wait for a terminal that takes nothing.
void writeRaw(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t written = putSome(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

termios quietSettings(const termios& found) {
  termios quiet = found;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  return quiet;
}

// Output descriptor `fd` through a description of its own, non-blocking,
// when it is a pipe or a terminal; a regular file keeps `fd` (its offset is
// shared with whoever opened it), and so does a socket (`isSocket` set).
int openOwnDescription(int fd, bool* isSocket) {
  struct stat found {};
  if (fstat(fd, &found) != 0) return fd;
  if (S_ISSOCK(found.st_mode) && isSocket != nullptr) *isSocket = true;
  if (!(S_ISFIFO(found.st_mode) || S_ISCHR(found.st_mode))) return fd;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return fd;
  struct stat same {};
  if (fstat(own, &same) != 0 || same.st_dev != found.st_dev || same.st_ino != found.st_ino ||
      same.st_rdev != found.st_rdev) {
    ::close(own);
    return fd;
  }
  return own;
}

int openOwnOutput() {
  bool socket = false;
  const int fd = openOwnDescription(STDOUT_FILENO, &socket);
  if (socket) net.outputIsSocket = 1;
  return fd;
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

// Reads `fd` until the cursor answer is among `bytes` or `deadline` has
// passed; what is already queued is read even once it has passed, so an
// answer that came while the program was busy is always found. `most`
// bytes a read: 1 where what follows the answer is the shell's (keys typed
// ahead on a terminal the program does not read its keys from), so that
// nothing after the answer is taken from it.
std::optional<CursorPosition> readCursorAnswer(int fd, std::string& bytes, Clock::time_point deadline,
                                               size_t most = 256) {
  while (true) {
    if (std::optional<CursorPosition> answer = takeCursorAnswer(bytes)) return answer;
    int left = std::max(millisecondsUntil(deadline), 0);
    if (!hasReadyInput(fd, left)) {
      if (left <= 0) return std::nullopt;
      continue;  // a signal, or the time is up
    }
    char buffer[256];
    ssize_t got = ::read(fd, buffer, std::min(most, sizeof buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// Waits for the owed cursor answer until its time is up (sooner when
// hurried) and reads it away with whatever came before it.
void readAwayLateAnswer(Terminal& terminal, bool hurried) {
  if (!terminal.cursorAnswerOwed) return;
  terminal.cursorAnswerOwed = false;
  Clock::time_point deadline = terminal.cursorAskedAt + std::chrono::milliseconds(kLateAnswerMs);
  if (hurried) deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kHurriedAnswerMs));
  int fd = net.answerTty >= 0 ? static_cast<int>(net.answerTty) : STDIN_FILENO;
  std::string bytes;
  readCursorAnswer(fd, bytes, deadline, 1);
}

void releaseAnswerTty() {
  int tty = net.answerTty;
  if (tty < 0) return;
  net.answerTty = -1;
  tcsetattr(tty, TCSANOW, &net.answerTtyFound);
  ::close(tty);
}

}  // namespace

Terminal openTerminal() {
  Terminal terminal;
  terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
  terminal.inputIsTerminal = isatty(STDIN_FILENO) == 1;
  if (net.outputFd == STDOUT_FILENO) net.outputFd = openOwnOutput();
  return terminal;
}

TerminalSize terminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 1 || size.ws_row < 2) return {};
  return {size.ws_col, size.ws_row};
}

namespace {

// "UTF-8" in any of the spellings a locale's codeset has ("UTF8", "utf-8"):
// letters and digits compared without case, the rest left out.
bool isUtf8Codeset(std::string_view codeset) {
  std::string folded;
  for (char c : codeset) {
    c = lowerAscii(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) folded += c;
  }
  return folded == "utf8";
}

// The locale the environment names for the character type, as the C
// library chooses it: LC_ALL, else LC_CTYPE, else LANG.
std::string_view environmentLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

bool localeIsUtf8() {
  // Asked of the C library, which knows the aliases (C.utf8, en_US.UTF8)
  // and the locales whose name says nothing of their codeset; the
  // program's own locale is put back, so nothing else reads characters
  // differently.
  const char* found = setlocale(LC_CTYPE, nullptr);
  const std::string before = found != nullptr ? found : "C";
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = isUtf8Codeset(nl_langinfo(CODESET));
  } else {
    // A locale that is not installed: its name's codeset (after the dot,
    // before any @modifier), which the terminal was set up for all the same.
    std::string_view name = environmentLocale();
    const size_t dot = name.find('.');
    utf8 = dot != std::string_view::npos && isUtf8Codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
  }
  setlocale(LC_CTYPE, before.c_str());
  return utf8;
}

bool colourWanted() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour == nullptr || *noColour == '\0';
}

bool terminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

void enterRawMode(Terminal& terminal) {
  if (!terminal.inputIsTerminal || tcgetattr(STDIN_FILENO, &net.found) != 0) return;
  net.raw = net.found;
  net.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
  net.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  net.raw.c_cc[VMIN] = 0;
  net.raw.c_cc[VTIME] = 0;
  // Ctrl+\ is an ordinary key (28), not a quit.
  net.raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  // Ctrl+C leaves the output that the terminal has not shown yet in place:
  // without this the line discipline discards it, after the signal, so that
  // even what the program draws in answer to the break could be lost.
  net.raw.c_lflag |= NOFLSH;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &net.raw) == 0) net.rawTaken = 1;
}

std::optional<CursorPosition> askCursorPosition(Terminal& terminal, std::string& typeAhead, int timeoutMs) {
  if (!terminal.outputIsTerminal) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (net.rawTaken) {
    if (!writeOutput(terminal, "\x1b[6n", OutputWait::Hurried)) return std::nullopt;
    terminal.cursorAskedAt = Clock::now();
    std::string bytes;
    std::optional<CursorPosition> answer = readCursorAnswer(STDIN_FILENO, bytes, deadline);
    typeAhead += bytes;
    terminal.cursorAnswerOwed = !answer;
    return answer;
  }
  // Keys come from elsewhere: ask through the controlling terminal, without
  // echo, and let nothing of the answer reach the shell.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  if (tcgetattr(tty, &net.answerTtyFound) != 0) {
    ::close(tty);
    return std::nullopt;
  }
  termios quiet = quietSettings(net.answerTtyFound);
  if (tcsetattr(tty, TCSANOW, &quiet) != 0) {
    ::close(tty);
    return std::nullopt;
  }
  net.answerTty = tty;
  std::optional<CursorPosition> answer;
  if (writeOutput(terminal, "\x1b[6n", OutputWait::Hurried)) {
    terminal.cursorAskedAt = Clock::now();
    std::string bytes;
    answer = readCursorAnswer(tty, bytes, deadline, 1);
    // Late: the terminal stays quiet until the answer is read away.
    terminal.cursorAnswerOwed = !answer;
  }
  if (!terminal.cursorAnswerOwed) releaseAnswerTty();
  return answer;
}

void takeScreen(Terminal& terminal) {
  if (!terminal.outputIsTerminal) return;
  net.screenOwned = 1;
  writeOutput(terminal, kHideCursor, OutputWait::UntilSignal);
}

void restoreTerminal(Terminal& terminal, std::string_view finalBytes, bool hurried) {
  if (net.screenOwned) {
    net.screenOwned = 0;
    if (!writeOutput(terminal, finalBytes, hurried ? OutputWait::Hurried : OutputWait::Ending) &&
        terminal.outputIsTerminal) {
      // A terminal that takes nothing: what it has not taken is dropped, so
      // that at least the hand-back reaches it.
      tcflush(net.outputFd, TCOFLUSH);
      terminal.unsent.clear();
      writeRaw(net.outputFd, kHandBackBytes, sizeof kHandBackBytes - 1);
    }
  } else {
    writeOutput(terminal, {}, hurried ? OutputWait::Hurried : OutputWait::Ending);
  }
  terminal.unsent.clear();
  readAwayLateAnswer(terminal, hurried);
  releaseAnswerTty();
  if (net.rawTaken) {
    net.rawTaken = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &net.found);
  }
}

void showCursor(Terminal& terminal, bool visible) {
  if (net.screenOwned) writeOutput(terminal, visible ? kShowCursor : kHideCursor, OutputWait::UntilSignal);
}

bool writeOutput(Terminal& terminal, std::string_view bytes, OutputWait wait) {
  if (!terminal.unsent.empty()) {
    terminal.unsent.append(bytes);
    bytes = terminal.unsent;
  }
  const int fd = net.outputFd;
  Clock::time_point deadline = Clock::time_point::max();
  if (wait == OutputWait::Hurried) deadline = Clock::now() + std::chrono::milliseconds(kHurriedMs);
  size_t done = 0;
  bool whole = true;
  while (done < bytes.size()) {
    ssize_t written = putSome(fd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      // Only a write that blocks (standard output that could not be had
      // without blocking) is cut short so: the signal's time has come.
      if ((wait == OutputWait::UntilSignal && anySignalNoted()) || (wait != OutputWait::UntilSignal && endingNoted())) {
        whole = false;
        break;
      }
      continue;
    }
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      done = bytes.size();  // refused for good: the bytes are dropped
      break;
    }
    // The reader takes nothing now: wait for it, and for the signals.
    if (wait == OutputWait::UntilSignal && anySignalNoted()) {
      whole = false;
      break;
    }
    if (wait == OutputWait::Ending && endingNoted() && deadline == Clock::time_point::max())
      deadline = Clock::now() + std::chrono::milliseconds(kHurriedMs);
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      timeout = millisecondsUntil(deadline);
      if (timeout <= 0) {
        whole = false;
        break;
      }
    }
    // During the run a key wakes the wait too: the console reads it (a key
    // wait ends, a Ctrl+S pauses) and comes back for the rest.
    const bool watchKeys = wait == OutputWait::UntilSignal && terminal.inputIsTerminal;
    pollfd pollers[3] = {{fd, POLLOUT, 0}, {signalWakeFd(), POLLIN, 0}, {watchKeys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(pollers, 3, timeout) > 0) {
      if ((pollers[1].revents & POLLIN) != 0) drainSignalWake();
      if (pollers[2].revents != 0) {
        whole = false;
        break;
      }
    }
  }
  if (bytes.data() == terminal.unsent.data()) {
    terminal.unsent.erase(0, done);
  } else if (done < bytes.size()) {
    terminal.unsent.assign(bytes.substr(done));
  }
  return whole && terminal.unsent.empty();
}

bool writePlainOutput(std::string_view text, Attendant attendant) {
  while (!text.empty()) {
    const ssize_t written = putSome(STDOUT_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
      // A signal may have cut the write short.
      if (!text.empty()) attendant.attendIfSignalled();
      continue;
    }
    // A signal that asks the program to end acts while it waits here (a
    // reader that takes nothing never holds the end back).
    if (written < 0 && errno == EINTR) {
      attendant.attendIfSignalled();
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A description made non-blocking by another (or a socket, sent to
      // without waiting): wait until the output takes more.
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&output, 1, 100);
      attendant.attendIfSignalled();
      continue;
    }
    if (written == 0) errno = EIO;
    return false;
  }
  return true;
}

bool errorOutputIsOwnFile() {
  struct stat error {}, output {};
  if (fstat(STDERR_FILENO, &error) != 0) return false;
  if (fstat(STDOUT_FILENO, &output) != 0) return true;
  return output.st_dev != error.st_dev || output.st_ino != error.st_ino;
}

void writeErrorOutput(std::string_view text) {
  if (!errorOutputIsOwnFile()) return;
  // A reader of standard error that takes nothing (a stopped terminal, a
  // pipe nobody reads) holds the program only kErrorCopyMs.
  bool socket = false;
  const int fd = openOwnDescription(STDERR_FILENO, &socket);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kErrorCopyMs);
  while (!text.empty()) {
    ssize_t written = socket ? ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    const int left = millisecondsUntil(deadline);
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) break;
    pollfd poller{fd, POLLOUT, 0};
    poll(&poller, 1, left);
  }
  if (fd != STDERR_FILENO) ::close(fd);
}

bool readAvailableInput(Terminal& terminal, std::string& into) {
  const size_t from = into.size();
  char buffer[4096];
  bool open = true;
  while (true) {
    pollfd poller{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&poller, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      open = ready == 0;
      break;
    }
    if ((poller.revents & POLLNVAL) != 0) {
      open = false;
      break;
    }
    ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // In raw mode a read that finds nothing gives 0 as well: only with a
    // hangup or an error seen by poll is it the terminal gone. A failed read
    // (EIO once the terminal has hung up) is the end too.
    if (got < 0) {
      open = false;
      break;
    }
    if (got == 0) {
      open = (poller.revents & (POLLHUP | POLLERR)) == 0;
      break;
    }
    into.append(buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buffer) break;
  }
  if (terminal.cursorAnswerOwed && net.answerTty < 0 && into.size() > from) {
    std::string read = into.substr(from);
    if (takeCursorAnswer(read)) {
      terminal.cursorAnswerOwed = false;
      into.replace(from, std::string::npos, read);
    }
  }
  return open;
}

InputRead readInputWaiting(std::string& into) {
  while (true) {
    pollfd pollers[2] = {{STDIN_FILENO, POLLIN, 0}, {signalWakeFd(), POLLIN, 0}};
    int ready = poll(pollers, 2, -1);
    if (ready < 0 && errno != EINTR) return InputRead::End;
    bool signalled = ready < 0 || (pollers[1].revents & POLLIN) != 0;
    if (signalled) drainSignalWake();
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
  pollfd pollers[2] = {{signalWakeFd(), POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
  if (poll(pollers, 2, milliseconds < 0 ? -1 : milliseconds) > 0 && (pollers[0].revents & POLLIN) != 0)
    drainSignalWake();
}

void handBackForSignal() {
  if (net.rawTaken) tcsetattr(STDIN_FILENO, TCSANOW, &net.found);
  if (net.answerTty >= 0) tcsetattr(net.answerTty, TCSANOW, &net.answerTtyFound);
  if (net.screenOwned) writeRaw(net.outputFd, kHandBackBytes, sizeof kHandBackBytes - 1);
}

void takeBackAfterSignal() {
  if (net.rawTaken) tcsetattr(STDIN_FILENO, TCSANOW, &net.raw);
  if (net.answerTty >= 0) {
    termios quiet = quietSettings(net.answerTtyFound);
    tcsetattr(net.answerTty, TCSANOW, &quiet);
  }
  if (net.screenOwned) writeRaw(net.outputFd, kHideCursor, sizeof kHideCursor - 1);
}

}  // namespace services

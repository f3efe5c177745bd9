#pragma once
// Runs the built program as a child on a pseudo-terminal of its own (80 x 25),
// or with its output on a pipe (or a socket), so that a test can send it signals, close its
// terminal under it, and see how it ended: the raw wait status (an exit or a
// death by a signal), the bytes it wrote and, on a pseudo-terminal, the
// terminal's settings after the end. The child starts with every signal at
// its default action and none blocked, whatever the test runner set, and
// dumps no core. Every wait is bounded; the child is killed and reaped when
// the object goes.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ChildSetup {
  bool onTerminal = true;        // else: standard input /dev/null, output a pipe
  bool inputFromNull = false;    // on a terminal: standard input /dev/null all the same
  bool hangupIgnored = false;    // SIGHUP set to SIG_IGN, as by nohup or a shell
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::string pathFirst;         // a directory put first on PATH
  // On a terminal: its output buffer is filled before the program starts, so
  // that, with the test not reading, the terminal takes no more bytes.
  bool terminalFull = false;
  // On a terminal: this many NUL bytes (which a terminal shows as nothing)
  // are written to it before the program starts, so that, with the test not
  // reading, what the program writes waits behind them in the terminal's
  // buffers (a terminal that has stopped taking bytes) without blocking it.
  size_t nulFiller = 0;
  bool outputOnSocket = false;   // not on a terminal: output a socket, not a pipe
  // On a terminal: standard output a pipe all the same (`quenfor | grep`),
  // standard input and error the terminal.
  bool outputOnPipe = false;
  // Set in the child's environment: "NAME=VALUE" (an empty value is set
  // empty), or "NAME" alone to remove it. TERM is xterm unless set here.
  std::vector<std::string> environment;
  // On a terminal: the cursor question (ESC [ 6 n) is answered as a terminal
  // answers it, with the last row, as soon as the test reads it; else the
  // test answers (or not) itself.
  bool answersCursor = true;
};

class PtyChild {
 public:
  using Clock = std::chrono::steady_clock;

  PtyChild(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
           ChildSetup setup = {}) {
    int pipeEnds[2] = {-1, -1};
    if (setup.onTerminal && setup.outputOnPipe && pipe(pipeEnds) != 0) return;
    int terminal = -1;
    if (setup.onTerminal) {
      winsize size{};
      size.ws_col = 80;
      size.ws_row = 25;
      // The settings as they are before the child starts: taken before the
      // fork, since the child may change them at once.
      if (openpty(&output, &terminal, nullptr, nullptr, &size) != 0) return;
      tcgetattr(output, &settingsAtStart);
      pid = fork();
      if (pid == 0) {
        close(output);
        if (login_tty(terminal) != 0) _exit(125);
      } else {
        close(terminal);
      }
    } else {
      if ((setup.outputOnSocket ? socketpair(AF_UNIX, SOCK_STREAM, 0, pipeEnds) : pipe(pipeEnds)) != 0) return;
      pid = fork();
    }
    if (pid == 0) runChild(arguments, directory, setup, pipeEnds[1]);
    if (!setup.onTerminal) {
      close(pipeEnds[1]);
      output = pipeEnds[0];
    } else if (setup.outputOnPipe) {
      close(pipeEnds[1]);
      pipedOutput = pipeEnds[0];
    }
    if (pid < 0) return;
    fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
    answersCursor = setup.onTerminal && setup.answersCursor;
  }

  ~PtyChild() {
    if (pid > 0 && !status) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    closeOutput();
    if (pipedOutput >= 0) close(pipedOutput);
  }

  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid > 0 && output >= 0; }
  pid_t processId() const { return pid; }

  // Keys typed on the terminal.
  void type(std::string_view bytes) {
    if (output >= 0) (void)!write(output, bytes.data(), bytes.size());
  }

  void signal(int number) { kill(pid, number); }

  // The terminal goes away: its master side is closed.
  void closeOutput() {
    if (output >= 0) close(output);
    output = -1;
  }

  // Reads output until `text` has appeared; false when it has not within `limit`.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (bytes.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      if (!readFor(std::chrono::milliseconds(20))) usleep(5000);
    }
    return true;
  }

  // The raw wait status once the child has ended, reading its output
  // meanwhile (unless `readOutput` is false: a reader that takes nothing);
  // nullopt when it has not ended within `limit`.
  std::optional<int> waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(10), bool readOutput = true) {
    auto deadline = Clock::now() + limit;
    while (!status) {
      int raw = 0;
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        status = raw;
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      if (!readOutput || !readFor(std::chrono::milliseconds(5))) usleep(2000);
    }
    while (readFor(std::chrono::milliseconds(0))) {
    }
    return status;
  }

  // True while the child runs.
  bool running() {
    if (status) return false;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return true;
    status = raw;
    return false;
  }

  // The terminal's settings now (the child's side of the pseudo-terminal),
  // and as they were before the child started.
  std::optional<termios> settingsNow() const {
    termios now{};
    if (output < 0 || tcgetattr(output, &now) != 0) return std::nullopt;
    return now;
  }
  termios settingsAtStart{};

  // The bytes waiting to be read on the terminal's side (what the shell after
  // the program would read as typed input); on a terminal only.
  std::string inputLeftOnTerminal() const {
    std::string left;
    if (output < 0) return left;
    int terminal = open(ptsname(output), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0) return left;
    termios settings{};
    tcgetattr(terminal, &settings);
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // whole lines or not, every byte is readable
    tcsetattr(terminal, TCSANOW, &raw);
    char buffer[256];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) left.append(buffer, static_cast<size_t>(got));
    tcsetattr(terminal, TCSANOW, &settings);
    close(terminal);
    return left;
  }

  std::string bytes;  // everything the child wrote (on the terminal, with outputOnPipe)

  // With outputOnPipe: what is in the pipe of standard output now.
  std::string pipedBytes() {
    std::string got;
    if (pipedOutput < 0) return got;
    fcntl(pipedOutput, F_SETFL, fcntl(pipedOutput, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (ssize_t n; (n = read(pipedOutput, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  }

 private:
  [[noreturn]] static void runChild(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                                    const ChildSetup& setup, int pipeOut) {
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    if (setup.hangupIgnored) ::signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      rlimit size{setup.fileSizeLimit, setup.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    setenv("TERM", "xterm", 1);
    for (const std::string& entry : setup.environment) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos) {
        unsetenv(entry.c_str());
      } else {
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
    }
    if (!setup.pathFirst.empty()) {
      const char* path = getenv("PATH");
      setenv("PATH", (setup.pathFirst + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    if (!setup.onTerminal || setup.inputFromNull) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      close(devnull);
    }
    if (setup.onTerminal && setup.outputOnPipe) dup2(pipeOut, 1);
    if (!setup.onTerminal) {
      dup2(pipeOut, 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(devnull);
    }
    if (pipeOut >= 0) close(pipeOut);
    if (setup.onTerminal && setup.nulFiller > 0) {
      const std::string filler(setup.nulFiller, '\0');
      (void)!write(1, filler.data(), filler.size());
    }
    if (setup.onTerminal && setup.terminalFull) {
      int flags = fcntl(1, F_GETFL);
      fcntl(1, F_SETFL, flags | O_NONBLOCK);
      const std::string filler(4096, 'x');
      while (write(1, filler.data(), filler.size()) > 0) {
      }
      fcntl(1, F_SETFL, flags);
    }
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<std::string> words = arguments;
    std::string program = QUENFOR_BINARY;
    std::vector<char*> argv = {program.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  // One read of what the child wrote, waiting up to `wait`; false when
  // nothing came.
  bool readFor(std::chrono::milliseconds wait) {
    if (output < 0) return false;
    pollfd poller{output, POLLIN, 0};
    if (poll(&poller, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[65536];
    ssize_t got = read(output, buffer, sizeof buffer);
    if (got <= 0) return false;
    bytes.append(buffer, static_cast<size_t>(got));
    if (answersCursor) {
      for (size_t at = bytes.find("\x1b[6n", questionsSeenUpTo); at != std::string::npos;
           at = bytes.find("\x1b[6n", at + 1)) {
        type("\x1b[25;1R");
        questionsSeenUpTo = at + 1;
      }
      if (bytes.size() > 3) questionsSeenUpTo = std::max(questionsSeenUpTo, bytes.size() - 3);
    }
    return true;
  }

  bool answersCursor = false;
  size_t questionsSeenUpTo = 0;
  pid_t pid = -1;
  int output = -1;
  int pipedOutput = -1;
  std::optional<int> status;
};

#pragma once
// Runs a program on a real terminal for the end-to-end screen tests: a
// private tmux server (its own socket in a scratch directory, no
// configuration file) with one pane of the given size, started from wherever
// the tests run (no terminal or standard input is needed). The test sends
// keys, reads the pane's rows back and waits, always with a bound, for a text,
// a stop or the program's end. The pane's shell (sh with job control) records
// the terminal's settings (stty -a) before the program starts, while it is
// stopped and after it ends, and its exit status; it then prints "PROMPT$ "
// where a shell's prompt would go and keeps the pane open for capturing. The
// server is killed and its directory removed when the session object goes.
// To start with the cursor elsewhere, run the program behind a shell command:
// {"sh", "-c", "seq 40; exec \"$0\"", QUENFOR_BINARY}.
//
//   TmuxSession session({QUENFOR_BINARY, "combat.log"}, dir);
//   ASSERT_TRUE(session.started());
//   ASSERT_TRUE(session.waitForText("Hit any key to continue.."));
//   session.sendText("k");
//   EXPECT_EQ(0, session.waitForExit());
//   EXPECT_TRUE(session.terminalWasRestored());

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TmuxSession {
 public:
  // Starts the server and runs `command` (program and arguments, no shell
  // quoting needed) in `directory` on a width x rows pane, with LANG=C.UTF-8.
  TmuxSession(const std::vector<std::string>& command, const std::filesystem::path& directory, int width = 80,
              int rows = 25)
      : rows(rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenfor-tmux-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    work = pattern;
    socket = (work / "tmux.socket").string();
    std::ofstream script(work / "run.sh");
    // Job control, as in an interactive shell: the program runs in its own
    // process group, so Ctrl+C reaches it alone and Ctrl+Z stops it; a
    // stopped program waits for resumeProgram(), which brings it back as
    // `fg` does.
    script << "set -m\ntrap : INT TSTP QUIT\nunset LC_ALL LC_CTYPE\nexport LANG=C.UTF-8\n"
           << "stty -a > " << quoted(file("stty.before")) << " 2>&1\n"
           << "cd " << quoted(directory.string()) << " || exit 126\n";
    for (const std::string& word : command) script << quoted(word) << ' ';
    script << "\nstatus=$?\n"
           << "while [ \"$status\" -gt 128 ] && jobs > " << quoted(file("jobs")) << " && [ -s " << quoted(file("jobs"))
           << " ]; do\n"
           << "  stty -a > " << quoted(file("stty.stopped")) << " 2>&1\n"
           << "  : > " << quoted(file("stopped")) << "\n"
           << "  while [ ! -e " << quoted(file("resume")) << " ]; do sleep 0.05; done\n"
           << "  rm -f " << quoted(file("resume")) << " " << quoted(file("stopped")) << "\n"
           << "  fg > /dev/null\n  status=$?\ndone\n"
           << "echo $status > " << quoted(file("status.tmp")) << "\n"
           << "stty -a > " << quoted(file("stty")) << " 2>&1\n"
           << "mv " << quoted(file("status.tmp")) << " " << quoted(file("status")) << "\n"
           << "printf 'PROMPT$ '\nexec sleep 100000\n";
    script.close();
    std::string shell = "sh " + quoted(file("run.sh"));
    serverStarted =
        tmux({"new-session", "-d", "-s", "main", "-x", std::to_string(width), "-y", std::to_string(rows), shell})
            .has_value();
    if (serverStarted) startWatchdog();
  }

  ~TmuxSession() {
    if (watchdog > 0) {
      kill(watchdog, SIGKILL);
      waitpid(watchdog, nullptr, 0);
    }
    if (serverStarted) tmux({"kill-server"});
    std::error_code ignored;
    if (!work.empty()) std::filesystem::remove_all(work, ignored);
  }

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return serverStarted; }

  // Sends tmux key names ("Enter", "C-c", "C-s", "F1", "Escape", "Up").
  void sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"send-keys", "-t", "main"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
  }

  // Types `text` literally.
  void sendText(std::string_view text) { tmux({"send-keys", "-t", "main", "-l", std::string(text)}); }

  // The pane's rows as the terminal shows them, trailing blanks removed; always
  // `rows` strings (empty ones when the pane cannot be read).
  std::vector<std::string> capturePane() {
    std::vector<std::string> lines;
    if (std::optional<std::string> text = tmux({"capture-pane", "-p", "-t", "main"})) {
      std::istringstream in(*text);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    lines.resize(static_cast<size_t>(rows));
    return lines;
  }

  // Resizes the pane's window, as a player dragging the terminal's edge does
  // (the program gets SIGWINCH); capturePane keeps reading `rows` rows.
  bool resize(int width, int height) {
    return tmux({"resize-window", "-t", "main", "-x", std::to_string(width), "-y", std::to_string(height)})
        .has_value();
  }

  // The rows joined with "\n", for messages and searches.
  std::string screenText() {
    std::string text;
    for (const std::string& line : capturePane()) text += line + "\n";
    return text;
  }

  // Polls the pane every 50 ms until `text` shows on it; false after `limit`.
  bool waitForText(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (screenText().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The program's exit status once it has ended (as the shell reports it:
  // 128 + signal for a signal); -1 when it has not ended within `limit`.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::ifstream in(work / "status");
      int status = -1;
      if (in >> status) return status;
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Waits until the program has been stopped (Ctrl+Z) and the shell has
  // taken the terminal back; false after `limit`.
  bool waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(work / "stopped")) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Resumes a stopped program in the foreground, as the shell's `fg`.
  void resumeProgram() { std::ofstream(work / "resume").put('\n'); }

  // The terminal's `stty -a` while the program was stopped.
  std::string terminalSettingsWhileStopped() { return fileText(work / "stty.stopped"); }

  // The pane terminal's `stty -a`, taken right after the program ended;
  // empty before.
  std::string terminalSettings() { return fileText(work / "stty"); }

  // The same, taken right before the program started.
  std::string terminalSettingsBefore() { return fileText(work / "stty.before"); }

  // True when `flag` ("echo", "-echo", "icanon", "ixon") is one of the words
  // of terminalSettings().
  bool terminalHas(std::string_view flag) {
    std::istringstream in(terminalSettings());
    for (std::string word; in >> word;) {
      if (!word.empty() && word.back() == ';') word.pop_back();
      if (word == flag) return true;
    }
    return false;
  }

  // The program ended and left the terminal's settings exactly as it found
  // them (echo, line editing, flow control, special characters).
  bool terminalWasRestored() {
    std::string before = terminalSettingsBefore();
    return !before.empty() && before == terminalSettings();
  }

  // The terminal's cursor, 1-based (row, column).
  std::pair<int, int> cursor() {
    std::pair<int, int> at{0, 0};
    if (std::optional<std::string> text = tmux({"display-message", "-p", "-t", "main", "#{cursor_y} #{cursor_x}"})) {
      std::istringstream in(*text);
      in >> at.first >> at.second;
      ++at.first;
      ++at.second;
    }
    return at;
  }

  // Whether the terminal's cursor is shown (a program hides it with ESC[?25l).
  bool cursorShown() {
    std::optional<std::string> text = tmux({"display-message", "-p", "-t", "main", "#{cursor_flag}"});
    return text && text->rfind("1", 0) == 0;
  }

  // Sends a signal to the program running in the pane (the shell's child).
  bool signalProgram(int number) {
    std::optional<std::string> text = tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"});
    if (!text) return false;
    std::string children = "/proc/" + std::to_string(std::stoi(*text)) + "/task/" + std::to_string(std::stoi(*text)) +
                           "/children";
    std::ifstream in(children);
    pid_t child = 0;
    if (!(in >> child) || child <= 0) return false;
    return kill(child, number) == 0;
  }

 private:
  // A test killed by a timeout never runs its destructor: a small process
  // then kills the server and removes the directory once the test is gone.
  void startWatchdog() {
    std::string cleanup = "tmux -S " + quoted(socket) + " kill-server; rm -rf " + quoted(work.string());
    pid_t test = getpid();
    int limit = static_cast<int>(sysconf(_SC_OPEN_MAX));
    watchdog = fork();
    if (watchdog != 0) return;
    for (int fd = 3; fd < limit && fd < 65536; ++fd) close(fd);  // hold no other test's pipe open
    while (getppid() == test) sleep(1);
    execl("/bin/sh", "sh", "-c", cleanup.c_str(), static_cast<char*>(nullptr));
    _exit(0);
  }

  std::string file(std::string_view name) const { return (work / name).string(); }

  static std::string fileText(const std::filesystem::path& name) {
    std::ifstream in(name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // Runs one tmux command on the private server, without a shell; its output,
  // or nullopt when it failed or took longer than five seconds.
  std::optional<std::string> tmux(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(out[1], 1);
      dup2(devnull, 2);
      close(out[0]);
      close(out[1]);
      unsetenv("TMUX");
      std::vector<std::string> words = {"tmux", "-S", socket, "-f", "/dev/null"};
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp("tmux", argv.data());
      _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      return std::nullopt;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd poller{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
  }

  int rows;
  bool serverStarted = false;
  pid_t watchdog = -1;
  std::string socket;
  std::filesystem::path work;
};

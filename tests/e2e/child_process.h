#pragma once
// Runs the built program as a child process with pipes for its standard
// input and output, in a given directory, so the end-to-end tests see its
// exact bytes and exit status. Every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class ChildProcess {
 public:
  // Standard error goes to `errorPath` (created anew), or with
  // kErrorToOutput into the pipe of standard output (2>&1).
  static constexpr const char* kErrorToOutput = "";
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
               const char* errorPath = "/dev/null") {
    // Everything the child needs is made before the fork: a test that
    // starts runs from several threads at once forks while another thread
    // may hold the allocator's lock, so between fork and exec the child
    // makes only async-signal-safe calls (an allocation there hung it for
    // good under the sanitizers). The pipes are close-on-exec, so that a
    // run started at the same moment from another thread does not keep
    // this one's ends open.
    std::string program = QUENFOR_BINARY;
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (*errorPath == '\0') {
        dup2(out[1], 2);
      } else {
        int error = open(errorPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(error, 2);
        close(error);
      }
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      if (chdir(directory.c_str()) != 0) _exit(126);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    fcntl(output, F_SETFL, O_NONBLOCK);
  }
  ~ChildProcess() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    closeInput();
    if (output >= 0) close(output);
  }

  // A program that ends without reading its input (--help, a failure)
  // makes the write fail with EPIPE; the SIGPIPE that comes with it is held
  // for the write and taken back, so that it never ends the test.
  void writeInput(std::string_view bytes) {
    if (input < 0) return;
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    (void)!write(input, bytes.data(), bytes.size());
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  void closeInput() {
    if (input >= 0) close(input);
    input = -1;
  }

  // Reads output until `text` has appeared (or the output ends, or the time
  // runs out); true when it appeared.
  bool readUntil(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (stdoutBytes.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  void signal(int number) { kill(pid, number); }

  // Reads the rest of the output and waits for the end; the exit status, or
  // 128 + the signal that ended it, or -1 when it did not end in time.
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    closeInput();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      if (!readSome(static_cast<int>(left.count()))) break;
    }
    int status = 0;
    while (true) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      usleep(10000);
    }
    reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stdoutBytes;

 private:
  // One read of available output; false at its end or when the wait expired.
  bool readSome(int milliseconds) {
    pollfd fd{output, POLLIN, 0};
    if (poll(&fd, 1, milliseconds) <= 0) return false;
    char buffer[65536];
    ssize_t got = read(output, buffer, sizeof buffer);
    if (got <= 0) return false;
    stdoutBytes.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid = -1;
  int input = -1;
  int output = -1;
  bool reaped = false;
};

// Runs the program to its end with `keys` as its whole standard input.
struct RunResult {
  int status;
  std::string output;
};
inline RunResult runQuenfor(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                            std::string_view keys = "k") {
  ChildProcess child(arguments, directory);
  child.writeInput(keys);
  int status = child.finish();
  return {status, child.stdoutBytes};
}

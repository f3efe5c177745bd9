#pragma once
// A whole run of the program in-process, in a forked child, under a host-call
// plan (host/host_call_plan.h), and the capture that a rotation of it
// leaves: for the tests and the benchmark that kill or fail a run at every
// host call in turn.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/driver.h"
#include "host/host_call_plan.h"

// A T made anew in memory that a forked child shares with the test (what
// the child noted, what a hook in it must know), or nullptr; and its end.
template <typename T>
T* shareWithChild() {
  void* memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) T;
}
template <typename T>
void stopSharing(T*& shared) {
  if (shared != nullptr) munmap(shared, sizeof(T));
  shared = nullptr;
}

// Runs the program in `dir` in a forked child, the key "k" waiting on its
// standard input and its output going to `output` (a file made anew),
// under `plan` (made active). In the child `beforeRun` runs first (to open what the plan's
// hooks use); after the run, the calls it made go into *calls and the
// fallocate modes that worked into *allocateModes (when given), places in
// memory shared with the child. A plan with a loss crashes the machine at
// its stop, or else just after the run: what was not synced is lost then.
// Returns its status (128 + the signal when a signal ended it), -1 when the
// child could not be started or waited for. `arguments` are the program's,
// after its name.
template <typename BeforeRun>
int runProgramInChild(const std::string& dir, services::HostCallPlan plan, BeforeRun&& beforeRun, int64_t* calls,
                      int* allocateModes = nullptr, const std::string& output = "/dev/null",
                      const std::vector<std::string>& arguments = {}) {
  int keys[2];
  if (pipe(keys) != 0) return -1;
  (void)!write(keys[1], "k", 1);
  close(keys[1]);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(keys[0], 0);
    const int null = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 1);
    dup2(null, 2);
    beforeRun();
    services::hostCallPlan = plan;
    services::hostCallPlan.active = true;
    const int status = analyzer::runProgram(arguments);
    *calls = services::hostCallPlan.calls;
    if (allocateModes != nullptr) *allocateModes = services::hostCallPlan.allocateModes;
    if (plan.loss != services::Loss::None) services::loseUnsyncedChanges();
    _exit(status);
  }
  close(keys[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The capture as a rotation leaves it (its NULs aside), for the markers
// "You hit", "You CRITICALLY hit" and "You miss": each finished combat line
// cut to begin at its marker, then the unfinished rest raw. A line is
// finished by a CR that is not the last byte.
inline std::string rotatedOf(const std::string& capture) {
  std::string work;
  size_t at = 0;
  for (;;) {
    const size_t end = capture.find('\r', at);
    if (end == std::string::npos || end + 1 == capture.size()) break;
    const std::string_view line(capture.data() + at, end - at);
    for (const char* marker : {"You hit", "You CRITICALLY hit", "You miss"}) {
      const size_t found = line.find(marker);
      if (found != std::string::npos) {
        work.append(line.substr(found)).append("\r\n");
        break;
      }
    }
    at = end + (capture[end + 1] == '\n' ? 2 : 1);
  }
  return work + capture.substr(at);
}

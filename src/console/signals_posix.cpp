#include "console/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "console/terminal.h"

namespace services {

namespace {

int selfPipe[2] = {-1, -1};
std::terminate_handler previousTerminate = nullptr;

void wakeWaiters() {
  if (selfPipe[1] >= 0) {
    char byte = 1;
    (void)!::write(selfPipe[1], &byte, 1);
  }
}

void onNotedSignal(int number) {
  int savedErrno = errno;
  if (number == SIGCONT) takeBackAfterSignal();
  noteSignal(signalFlags, number);
  wakeWaiters();
  errno = savedErrno;
}

// Without SA_RESTART: a host call that a signal cuts short returns EINTR,
// so that the program acts on the signal whatever it was waiting on (the
// open of a FIFO that nobody writes, a read, a copy). Every loop that waits
// makes its call again after EINTR.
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

// Raises `number` with its default action and lets it act: the process ends
// or stops here. Only async-signal-safe calls.
void actByDefault(int number) {
  installHandler(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  raise(number);  // pending while the handler runs
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Any other ending signal, a crash included: hand the terminal back, then end
// by the same signal, so that the parent sees it as the cause.
void onEndingSignal(int number) {
  handBackForSignal();
  actByDefault(number);
}

// Ctrl+Z: hand the terminal back, stop as the default action would, and take
// it again, with this handler put back for the next Ctrl+Z, when the shell
// resumes the program.
void onSuspend(int) {
  int savedErrno = errno;
  handBackForSignal();
  actByDefault(SIGTSTP);  // the process stops here
  installHandler(SIGTSTP, onSuspend);
  takeBackAfterSignal();
  noteSignal(signalFlags, SIGCONT);
  wakeWaiters();
  errno = savedErrno;
}

void restoreAtExit() { handBackForSignal(); }

[[noreturn]] void restoreAtTerminate() {
  handBackForSignal();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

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
  installHandler(SIGWINCH, onNotedSignal);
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

int signalWakeFd() { return selfPipe[0]; }

void drainSignalWake() {
  if (selfPipe[0] < 0) return;
  char buffer[64];
  while (::read(selfPipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace services

// The real program against the host's events: the signals that end it, a
// terminal that goes away, a capture FIFO that blocks, a file-size limit and
// a print spooler that stops reading. Each run is a child on a
// pseudo-terminal or a pipe, and the test sees how it ended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_files.h"
#include "e2e/pty_child.h"
#include "e2e/tmux_harness.h"
#include "temp_dir.h"

namespace {

using std::chrono::milliseconds;

const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "You hit the goblin for 10 damage!\r\n"
    "You miss the goblin.\r\n";

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

class SignalRunTest : public TempDirTest {};

// Output on a pipe, input /dev/null: no console, so a break ends at once.
ChildSetup onPipe() {
  ChildSetup setup;
  setup.onTerminal = false;
  return setup;
}

// The terminal's settings as the child found them.
void expectSettingsAsAtStart(const PtyChild& child) {
  std::optional<termios> now = child.settingsNow();
  ASSERT_TRUE(now.has_value());
  const termios& start = child.settingsAtStart;
  EXPECT_NE(0u, now->c_lflag & ICANON);
  EXPECT_NE(0u, now->c_lflag & ECHO);
  EXPECT_EQ(start.c_lflag, now->c_lflag);
  EXPECT_EQ(start.c_iflag, now->c_iflag);
  EXPECT_EQ(start.c_oflag, now->c_oflag);
  EXPECT_EQ(start.c_cc[VQUIT], now->c_cc[VQUIT]);
  EXPECT_EQ(start.c_cc[VMIN], now->c_cc[VMIN]);
}

TEST_F(SignalRunTest, EndingSignalAtTheKeyWaitHandsBackAndEndsByIt) {
  for (int number : {SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGSEGV}) {
    SCOPED_TRACE(strsignal(number));
    writeFile("quenfor.cfg", kConfig);
    writeFile("telix.cap", kCapture);
    PtyChild child({}, dir);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
    child.signal(number);
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(2));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(number, WTERMSIG(*status));
    expectSettingsAsAtStart(child);
    size_t hidden = child.bytes.rfind(kHideCursor);
    ASSERT_NE(std::string::npos, hidden);
    size_t shown = child.bytes.rfind(kShowCursor);
    EXPECT_TRUE(shown != std::string::npos && shown > hidden) << "the cursor stays hidden";
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
  }
}

TEST_F(SignalRunTest, TerminalGoneIsTheEndOfInput) {
  struct Case {
    const char* what;
    bool captureIsFifo;  // else the run waits for its key
  };
  constexpr Case kCases[] = {{"at the key wait", false}, {"paused while the capture FIFO waits", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    writeFile("quenfor.cfg", kConfig);
    std::filesystem::remove("telix.cap");
    int writer = -1;
    if (c.captureIsFifo) {
      ASSERT_EQ(0, mkfifo("telix.cap", 0600));
      writer = open("telix.cap", O_RDWR | O_NONBLOCK);  // holds it open, writes nothing
      ASSERT_GE(writer, 0);
    } else {
      writeFile("telix.cap", kCapture);
    }
    ChildSetup setup;
    setup.hangupIgnored = true;
    PtyChild child({}, dir, setup);
    ASSERT_TRUE(child.started());
    if (c.captureIsFifo) {
      ASSERT_TRUE(child.waitForOutput("Quenfor v1.02")) << child.bytes;
      child.type("\x13");  // Ctrl+S: the pause waits for a key that cannot come
      std::this_thread::sleep_for(milliseconds(300));
    } else {
      ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
    }
    ASSERT_TRUE(child.running());
    child.closeOutput();
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(2));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(0, WEXITSTATUS(*status));
    if (writer >= 0) close(writer);
  }
}

// SIGTERM, SIGHUP and Ctrl+C end the run at once whatever it waits on: the
// open of a FIFO nobody writes, its read while a writer holds it, a run of
// NUL bytes 2 GiB long (no line end anywhere), and /dev/zero.
TEST_F(SignalRunTest, SignalEndsARunBlockedOnTheCaptureFifo) {
  enum class Capture { FifoOpen, FifoRead, NulRun, Zeros };
  struct Case {
    int signal;
    Capture capture;
    int status;
  };
  constexpr Case kCases[] = {
      {SIGTERM, Capture::FifoOpen, 128 + SIGTERM}, {SIGHUP, Capture::FifoOpen, 128 + SIGHUP},
      {SIGINT, Capture::FifoOpen, 130},            {SIGTERM, Capture::FifoRead, 128 + SIGTERM},
      {SIGHUP, Capture::FifoRead, 128 + SIGHUP},   {SIGINT, Capture::FifoRead, 130},
      {SIGTERM, Capture::NulRun, 128 + SIGTERM},   {SIGINT, Capture::NulRun, 130},
      {SIGTERM, Capture::Zeros, 128 + SIGTERM},    {SIGHUP, Capture::Zeros, 128 + SIGHUP},
  };
  const char* const kNames[] = {"blocked open of a FIFO", "blocked read of a FIFO", "1 TiB of NULs", "/dev/zero"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + kNames[static_cast<int>(c.capture)]);
    writeFile("quenfor.cfg", kConfig);
    std::filesystem::remove("telix.cap");
    int writer = -1;
    switch (c.capture) {
      case Capture::FifoOpen:
      case Capture::FifoRead:
        ASSERT_EQ(0, mkfifo("telix.cap", 0600));
        if (c.capture == Capture::FifoRead) writer = open("telix.cap", O_RDWR | O_NONBLOCK);
        break;
      case Capture::NulRun:
        writeFile("telix.cap", "");
        // Sparse: reads as NULs, more than any host reads before the signal
        // (2 GiB took 0.14 s on a tmpfs, less than the wait below).
        ASSERT_EQ(0, truncate("telix.cap", off_t{1} << 40));
        break;
      case Capture::Zeros:
        std::filesystem::create_symlink("/dev/zero", "telix.cap");
        break;
    }
    PtyChild child({}, dir, onPipe());
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(milliseconds(300));  // time to reach the capture and wait on it
    ASSERT_TRUE(child.running());
    auto sent = PtyChild::Clock::now();
    child.signal(c.signal);
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(2));
    auto took = std::chrono::duration_cast<milliseconds>(PtyChild::Clock::now() - sent);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(c.status, WEXITSTATUS(*status));
    EXPECT_LE(took.count(), 1000);
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
    if (writer >= 0) close(writer);
  }
}

TEST_F(SignalRunTest, FileSizeLimitIsAFullDiskNotACrash) {
  writeFile("quenfor.cfg", kConfig);
  std::string capture;
  while (capture.size() < 128 * 1024) capture += "You hit the goblin for 10 damage!\r\n";
  writeFile("telix.cap", capture);
  ChildSetup setup = onPipe();
  setup.fileSizeLimit = 16 * 1024;
  PtyChild child({}, dir, setup);
  ASSERT_TRUE(child.started());
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(1, WEXITSTATUS(*status));
  EXPECT_NE(std::string::npos, child.bytes.find("Unrecoverable error # 61")) << child.bytes;
  EXPECT_EQ(capture, readFile("telix.cap"));
}

// An `lp` that never reads its input and does not end: the echo's text waits
// in its pipe. It notes its process so the test can end it.
void writeStuckSpooler(const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  std::ofstream script(bin / "lp");
  script << "#!/bin/sh\necho $$ > " << (bin / "lp.pid").string() << "\nexec sleep 30\n";
  script.close();
  std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
}

TEST_F(SignalRunTest, StuckSpoolerAndLinesTypedAheadDoNotHoldTheEndBack) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  const std::filesystem::path bin = dir / "bin";
  writeStuckSpooler(bin);
  ChildSetup setup;
  setup.pathFirst = bin.string();
  PtyChild child({}, dir, setup);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
  // Ctrl+P turns the echo on after the key; the rotation's messages go to lp.
  child.type("\x10k");
  auto typed = PtyChild::Clock::now();
  child.type("ls -l\rcd /tmp\recho typed ahead\r");
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(10));
  auto took = std::chrono::duration_cast<milliseconds>(PtyChild::Clock::now() - typed);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(0, WEXITSTATUS(*status));
  EXPECT_EQ(kCapture, readFile("capture.old"));
  std::ifstream pidFile(bin / "lp.pid");
  pid_t spooler = 0;
  EXPECT_TRUE(pidFile >> spooler) << "lp was not started";
  if (spooler > 0) kill(spooler, SIGKILL);
  EXPECT_LE(took.count(), 1000);
}

// The count that the progress row shows, or 0 before it shows one.
int progressCount(const std::string& row) {
  const std::string label = "Processing Line #";
  if (row.rfind(label, 0) != 0) return 0;
  return std::atoi(row.c_str() + label.size());
}

TEST_F(SignalRunTest, CaptureFifoFedSlowlyIsDrawnLineByLine) {
  if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  writeFile("quenfor.cfg", kConfig);
  ASSERT_EQ(0, mkfifo("telix.cap", 0600));
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.started());
  constexpr int kLines = 30;  // 20 a second for 1.5 s
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> written(kLines + 1);
  std::thread feeder([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) {
      fd = open("telix.cap", O_WRONLY | O_NONBLOCK);  // ENXIO until the program opens it
      if (fd < 0) std::this_thread::sleep_for(milliseconds(5));
    }
    if (fd < 0) return;
    const std::string line = "You hit the goblin for 10 damage!\r\n";
    for (int i = 1; i <= kLines; ++i) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      written[i] = Clock::now();
      std::this_thread::sleep_for(milliseconds(50));
    }
    close(fd);
  });
  std::vector<Clock::time_point> shown(kLines + 1);
  int seen = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (seen < kLines && Clock::now() < deadline) {
    const int count = std::min(progressCount(session.capturePane()[2]), kLines);
    const auto now = Clock::now();
    for (; seen < count; ++seen) shown[seen + 1] = now;
    std::this_thread::sleep_for(milliseconds(10));
  }
  feeder.join();
  ASSERT_EQ(kLines, seen) << session.screenText();
  for (int i = 1; i <= kLines; ++i) {
    ASSERT_NE(Clock::time_point{}, written[i]) << "line " << i << " was not written";
    const auto late = std::chrono::duration_cast<milliseconds>(shown[i] - written[i]).count();
    EXPECT_LE(late, 300) << "line " << i << " was drawn late";
  }
  EXPECT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
}

}  // namespace

namespace {

// 200,000 hit lines: far more progress rows than a pipe or a terminal holds.
void writeLargeCapture(const std::filesystem::path& name) {
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "You hit the goblin for 10 damage!\r\n";
  std::ofstream out(name, std::ios::binary);
  for (int i = 0; i < 200; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// A reader that takes nothing: a pipe or socket nobody reads, or a terminal
// whose output is full and that the test does not read. SIGTERM, SIGHUP and
// Ctrl+C still end the run at once, and on the terminal its settings come
// back and the cursor is shown again.
TEST_F(SignalRunTest, BlockedOutputDoesNotHoldTheEndBack) {
  struct Case {
    bool onTerminal;
    int signal;
    int status;
    bool onSocket = false;  // not on a terminal: a socket nobody reads
  };
  constexpr Case kCases[] = {
      {false, SIGTERM, 128 + SIGTERM}, {false, SIGHUP, 128 + SIGHUP}, {false, SIGINT, 130},
      {true, SIGTERM, 128 + SIGTERM},  {true, SIGHUP, 128 + SIGHUP},  {true, SIGINT, 130},
      {false, SIGTERM, 128 + SIGTERM, true},
  };
  writeFile("quenfor.cfg", kConfig);
  writeLargeCapture("telix.cap");
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.onTerminal ? ", terminal taking no bytes"
                                                     : c.onSocket ? ", socket nobody reads"
                                                                  : ", pipe nobody reads"));
    std::filesystem::remove("mudtemp");
    ChildSetup setup = c.onTerminal ? ChildSetup{} : onPipe();
    setup.terminalFull = c.onTerminal;
    setup.outputOnSocket = c.onSocket;
    PtyChild child({}, dir, setup);
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(milliseconds(300));  // the output is full and the program waits on it
    ASSERT_TRUE(child.running());
    auto sent = PtyChild::Clock::now();
    child.signal(c.signal);
    std::optional<int> status;
    if (c.onTerminal && c.signal == SIGINT) {
      // On the console the break ending waits for its key (keys typed during
      // its short delay are discarded): keys still come through.
      std::this_thread::sleep_for(milliseconds(300));
      ASSERT_TRUE(child.running());
      for (int key = 0; key < 20 && !status; ++key) {
        child.type("k");
        sent = PtyChild::Clock::now();
        status = child.waitForEnd(milliseconds(100), /*readOutput=*/false);
      }
    } else {
      status = child.waitForEnd(std::chrono::seconds(2), /*readOutput=*/false);
    }
    auto took = std::chrono::duration_cast<milliseconds>(PtyChild::Clock::now() - sent);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(c.status, WEXITSTATUS(*status));
    // Nobody ever reads the output, so an end at all shows that the blocked
    // write did not hold it back; the bound leaves room for a busy machine
    // (how prompt the end is, is measured outside the tests).
    EXPECT_LE(took.count(), 1000);
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
    if (c.onTerminal) {
      expectSettingsAsAtStart(child);
      size_t shown = child.bytes.rfind(kShowCursor);
      ASSERT_NE(std::string::npos, shown) << "the cursor stays hidden";
      size_t hidden = child.bytes.rfind(kHideCursor);
      EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor stays hidden";
    }
  }
}

}  // namespace

namespace {

// The terminal answers the cursor question late (a slow ssh link), after
// the program gave up waiting for it: the capture is a FIFO, which the run
// opens only once it has given up, and the answer comes while the run waits
// on it; the `-n` run is then over at once. The answer is read away before
// the terminal is handed back, so nothing of it is left for the shell, and
// it is never echoed.
TEST_F(SignalRunTest, LateCursorAnswerNeverReachesTheShell) {
  struct Case {
    const char* what;
    bool inputFromNull;  // asked through the controlling terminal instead
  };
  constexpr Case kCases[] = {{"keys on the terminal", false}, {"keys from /dev/null", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    writeFile("quenfor.cfg", kConfig);
    std::filesystem::remove("telix.cap");
    ASSERT_EQ(0, mkfifo("telix.cap", 0600));
    ChildSetup setup;
    setup.inputFromNull = c.inputFromNull;
    setup.answersCursor = false;  // the test answers, late
    PtyChild child({"-n"}, dir, setup);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitForOutput("\x1b[6n"));
    // The FIFO opens for writing once the run waits to read it.
    int writer = -1;
    for (const auto deadline = PtyChild::Clock::now() + std::chrono::seconds(10);
         writer < 0 && PtyChild::Clock::now() < deadline; std::this_thread::sleep_for(milliseconds(2)))
      writer = open("telix.cap", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << "the run never opened its capture";
    child.type("\x1b[25;1R");
    ASSERT_EQ(static_cast<ssize_t>(kCapture.size()), write(writer, kCapture.data(), kCapture.size()));
    close(writer);
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(0, WEXITSTATUS(*status));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ("", child.inputLeftOnTerminal());
    EXPECT_EQ(std::string::npos, child.bytes.find("25;1R")) << "the answer was echoed";
    expectSettingsAsAtStart(child);
  }
}

// A stand-in `lp` that keeps what it takes in bin/printed and marks its end
// in bin/printed.done: slowly (16 KiB, then a pause) or at once.
void writeSpooler(const std::filesystem::path& bin, bool slow) {
  std::filesystem::create_directories(bin);
  std::filesystem::remove(bin / "printed.done");
  const std::string printed = (bin / "printed").string();
  std::ofstream script(bin / "lp");
  script << "#!/bin/sh\n: > '" << printed << "'\n";
  if (slow) {
    script << "while :; do\n"
           << "  before=$(wc -c < '" << printed << "')\n"
           << "  head -c 16384 >> '" << printed << "'\n"
           << "  [ \"$(wc -c < '" << printed << "')\" = \"$before\" ] && break\n"
           << "  sleep 0.01\n"
           << "done\n";
  } else {
    script << "cat >> '" << printed << "'\n";
  }
  script << ": > '" << printed << ".done'\n";
  script.close();
  std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
}

// A `-n` run of `capture` with echo on from the start (Ctrl+P typed before
// the run reads its capture); what `lp` took.
std::string echoedRun(const std::filesystem::path& dir, bool slowSpooler) {
  const std::filesystem::path bin = dir / "bin";
  writeSpooler(bin, slowSpooler);
  ChildSetup setup;
  setup.pathFirst = bin.string();
  PtyChild child({"-n"}, dir, setup);
  EXPECT_TRUE(child.started());
  child.type("\x10");
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(30));
  EXPECT_TRUE(status.has_value()) << "still running";
  if (!status) return {};
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(0, WEXITSTATUS(*status));
  const auto deadline = PtyChild::Clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(bin / "printed.done") && PtyChild::Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(bin / "printed.done")) << "lp did not get to the end of its input";
  std::ifstream in(bin / "printed", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Echo to an `lp` that takes text more slowly than a run of 60,000 lines
// makes it: it gets every byte that an `lp` taking everything at once gets,
// every progress row in order and the report after them.
TEST_F(SignalRunTest, SlowSpoolerGetsEveryByte) {
  writeFile("quenfor.cfg", kConfig);
  constexpr int kLines = 60000;
  std::string capture;
  for (int i = 0; i < kLines; ++i) capture += i % 3 == 0 ? "You miss the goblin.\r\n" : "You hit the goblin for 10 damage!\r\n";
  writeFile("telix.cap", capture);
  const std::string printed = echoedRun(dir, /*slowSpooler=*/true);
  EXPECT_EQ(0u, printed.find("Quenfor v1.02")) << printed.substr(0, 200);
  const std::string label = "Processing Line # ";
  size_t at = 0;
  int expected = 1;
  for (size_t found; (found = printed.find(label, at)) != std::string::npos; at = found + label.size()) {
    const int count = std::atoi(printed.c_str() + found + label.size());
    if (count != expected) {
      ADD_FAILURE() << "row " << expected << " is missing; then comes " << count;
      break;
    }
    ++expected;
  }
  EXPECT_EQ(kLines + 1, expected);
  const std::string report = printed.substr(at);
  EXPECT_NE(std::string::npos, report.find("Kestrel's stats:")) << report;
  EXPECT_NE(std::string::npos, report.find("Damage/Round = 20.00")) << report;
  const std::string atOnce = echoedRun(dir, /*slowSpooler=*/false);
  EXPECT_EQ(atOnce.size(), printed.size());
  EXPECT_TRUE(atOnce == printed) << "the slow spooler got other bytes";
}

}  // namespace

// The real program on a pseudo-terminal that stops taking bytes or answers
// late: a Ctrl+C while the terminal holds output it has not shown, a print
// spooler that takes nothing during the break ending's key wait, and a
// cursor answer that comes after the run's figures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_files.h"
#include "e2e/pty_child.h"
#include "e2e/tmux_harness.h"
#include "temp_dir.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "You hit the goblin for 10 damage!\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n"
    "You miss the goblin.\r\n";

class TerminalStallTest : public TempDirTest {
 protected:
  // What a terminal of 80 x 25 shows after it is sent `bytes` (tmux shows
  // them; the cursor question is left out, as tmux would answer it).
  std::vector<std::string> shownAfter(std::string bytes, std::string_view last) {
    for (size_t at = bytes.find("\x1b[6n"); at != std::string::npos; at = bytes.find("\x1b[6n", at)) bytes.erase(at, 4);
    std::erase(bytes, '\0');
    const std::filesystem::path replay = dir / "replay.bytes";
    writeFile(replay, bytes);
    TmuxSession session({"sh", "-c", "cat \"$0\"; exec sleep 100000", replay.string()}, dir);
    EXPECT_TRUE(session.waitForText(last)) << session.screenText();
    return session.capturePane();
  }
};

// Whether the program sleeps in the wait of a key prompt: a poll of two
// descriptors, the keyboard and the signals' wake (every other wait of the
// program polls one descriptor, or three while a write waits for the
// terminal). Read from /proc/PID/syscall: the call's number, then its
// arguments, of which a poll's second is the count of descriptors.
bool waitsForKey(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, descriptors, count;
  if (!(in >> number >> descriptors >> count)) return false;
  return number != "running" && count == "0x2";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The run reaches "Hit any key to continue.." while the terminal shows none
// of it (the test reads nothing), and Ctrl+C is typed there: a terminal
// discards the output it has not shown when its interrupt key is typed,
// unless told not to. Once it reads again it must show the model, the
// prompt included, exactly as a terminal that kept up does; and so after
// the key that lets the break act.
TEST_F(TerminalStallTest, CtrlCAtAStalledTerminalLeavesTheModelShown) {
  writeFile("quenfor.cfg", kConfig);
  std::vector<std::string> wantAtPrompt, wantAtEnd;
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "stalled terminal" : "terminal that keeps up");
    std::filesystem::remove("quenfor.dat");
    writeFile("telix.cap", kCapture);
    ChildSetup setup;
    // A full line-discipline buffer (4096 bytes) ahead of the program's
    // output: what it writes then waits in the terminal's buffers, which a
    // Ctrl+C empties unless the terminal is told not to.
    if (stalled) setup.nulFiller = 4096;
    PtyChild child({}, dir, setup);
    ASSERT_TRUE(child.started());
    if (!stalled) {
      ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
    }
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists("quenfor.dat") && waitsForKey(child.processId()); }))
        << child.bytes;
    child.type("\x03");
    // The break is noted and acts after the key: the program waits again.
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(waitUntil([&] { return waitsForKey(child.processId()); }));
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(waitUntil([&] { return waitsForKey(child.processId()); }));
    // Reads all there is: the prompt (however late a loaded machine lets it
    // come), then on until 300 ms pass without a byte.
    EXPECT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
    for (size_t before = 0; before != child.bytes.size();) {
      before = child.bytes.size();
      child.waitForOutput("never shown", milliseconds(300));
    }
    const std::vector<std::string> atPrompt = shownAfter(child.bytes, "Hit any key to continue..");
    EXPECT_EQ(std::string::npos, child.bytes.find("*Break*"));
    child.type("k");
    ASSERT_TRUE(child.waitForOutput("Hit any key to return to system")) << child.bytes;
    const std::vector<std::string> atEnd = shownAfter(child.bytes, "Hit any key to return to system");
    if (stalled) {
      EXPECT_EQ(wantAtPrompt, atPrompt);
      EXPECT_EQ(wantAtEnd, atEnd);
    } else {
      wantAtPrompt = atPrompt;
      wantAtEnd = atEnd;
      EXPECT_EQ("Quenfor v1.02 - combat figures from your MUD capture", atPrompt[0]);
      EXPECT_NE(atPrompt.end(), std::find(atPrompt.begin(), atPrompt.end(), "Hit any key to continue.."));
    }
    // Keys typed in the break ending's short delay are discarded: type until
    // one is taken.
    std::optional<int> status;
    for (int tries = 0; tries < 200 && !status; ++tries) {
      child.type("k");
      status = child.waitForEnd(milliseconds(100));
    }
    ASSERT_TRUE(status.has_value()) << child.bytes;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << *status;
    EXPECT_EQ(kCapture, readFile("telix.cap"));
  }
}

// Echo is on and `lp` takes nothing (a stand-in that never reads): after
// Ctrl+C, the break ending's "Hit any key to return to system" is ended by
// a key at once, not held for the spooler's five seconds of patience.
TEST_F(TerminalStallTest, StalledSpoolerDoesNotHoldTheBreakEndingsKey) {
  writeFile("quenfor.cfg", kConfig);
  std::string capture;
  for (int line = 0; line < 20000; ++line) capture += "You hit the goblin for 10 damage!\r\n";
  writeFile("telix.cap", capture);
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "lp");
    script << "#!/bin/sh\necho $$ > " << (bin / "lp.pid").string() << "\nexec sleep 60\n";
  }
  std::filesystem::permissions(bin / "lp", std::filesystem::perms::owner_all);
  ChildSetup setup;
  setup.pathFirst = bin.string();
  PtyChild child({}, dir, setup);
  ASSERT_TRUE(child.started());
  child.type("\x10");  // Ctrl+P: echo on from the start
  // The spooler started and echo still on: the run waits for lp to take
  // the echoed lines (it takes nothing) when the break comes.
  ASSERT_TRUE(child.waitForOutput("Quenfor v1.02")) << child.bytes;
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(bin / "lp.pid"); })) << "lp was not started";
  child.type("\x03");
  ASSERT_TRUE(child.waitForOutput("Hit any key to return to system")) << child.bytes;
  const auto shown = Clock::now();
  std::optional<int> status;
  for (int tries = 0; tries < 200 && !status; ++tries) {
    child.type("k");
    status = child.waitForEnd(milliseconds(50));
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - shown);
  std::ifstream pidFile(bin / "lp.pid");
  pid_t spooler = 0;
  if (pidFile >> spooler && spooler > 0) kill(spooler, SIGKILL);
  ASSERT_TRUE(status.has_value()) << child.bytes;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << *status;
  // The break ending's own delay is a quarter of a second; the spooler's
  // patience, which must not hold it, five seconds.
  EXPECT_LT(took.count(), 2500);
}

// The cursor question answered later than the run takes (a slow link): a
// -n run ends only once the answer has come and been read away, so that it
// never reaches the shell as typed input; a terminal that never answers
// holds the end only until the question's time is up.
TEST_F(TerminalStallTest, LateCursorAnswerIsReadAwayAtTheEnd) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  ChildSetup setup;
  setup.answersCursor = false;
  // The answer must come while the run still waits for it (up to 2 s after
  // the question): where the figures came more than 1.2 s after the
  // question (a loaded host), there is no sure moment for it, and that part
  // skips, saying so, once the rest has run.
  bool tooLateToAnswer = false;
  {
    PtyChild child({"-n"}, dir, setup);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitForOutput("\x1b[6n")) << child.bytes;
    const auto asked = Clock::now();
    ASSERT_TRUE(child.waitForOutput("Damage/Round")) << child.bytes;
    tooLateToAnswer = Clock::now() - asked > milliseconds(1200);
    if (!tooLateToAnswer) {
      // After the figures and after the half second that was waited
      // before; the program waits on for it.
      std::this_thread::sleep_until(asked + milliseconds(600));
      EXPECT_TRUE(child.running());
      child.type("\x1b[25;1R");
      const auto answered = Clock::now();
      std::optional<int> status = child.waitForEnd(std::chrono::seconds(10));
      const auto ended = std::chrono::duration_cast<milliseconds>(Clock::now() - answered);
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
      EXPECT_LT(ended.count(), 1000) << "the end was held after the answer came";
      std::this_thread::sleep_for(milliseconds(50));
      EXPECT_EQ("", child.inputLeftOnTerminal());
      EXPECT_EQ(std::string::npos, child.bytes.find("25;1R")) << "the answer was echoed";
    } else {
      ASSERT_TRUE(child.waitForEnd(std::chrono::seconds(20)).has_value());
    }
  }
  {
    PtyChild child({"-n"}, dir, setup);
    ASSERT_TRUE(child.started());
    const auto started = Clock::now();
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(20));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_LT(took.count(), 10000);
  }
  if (tooLateToAnswer)
    GTEST_SKIP() << "the figures came more than 1.2 s after the cursor question (a loaded host): a late answer "
                    "could not be given while the run still waited for it";
}

// Keys typed on the terminal right behind the cursor answer, while the
// program reads its keys from elsewhere (standard input /dev/null), are the
// shell's: the answer is read away up to its last byte and not one byte
// further, so they are left for the shell.
TEST_F(TerminalStallTest, KeysTypedBehindTheCursorAnswerAreLeftForTheShell) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  ChildSetup setup;
  setup.answersCursor = false;
  setup.inputFromNull = true;
  PtyChild child({"-n"}, dir, setup);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForOutput("\x1b[6n")) << child.bytes;
  child.type("\x1b[25;1Rls\n");
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ("ls\n", child.inputLeftOnTerminal());
  EXPECT_EQ(std::string::npos, child.bytes.find("25;1R")) << "the answer was echoed";
}

}  // namespace

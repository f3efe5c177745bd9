// The real program on a real terminal (a private tmux pane): what the screen
// shows, the keys, the signals, and the terminal handed back at every end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/tmux_harness.h"
#include "e2e/e2e_files.h"
#include "temp_dir.h"

namespace {

const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "You hit the goblin for 10 damage!\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n"
    "You miss the goblin.\r\n";

bool haveTmux() { return std::system("tmux -V > /dev/null 2>&1") == 0; }

class TerminalRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

// The terminal after an end: settings as found, cursor shown, and the
// shell's prompt on the row below the program's last output.
void expectHandedBack(TmuxSession& session) {
  EXPECT_TRUE(session.terminalWasRestored()) << session.terminalSettingsBefore() << "\n---\n"
                                             << session.terminalSettings();
  EXPECT_TRUE(session.waitForText("PROMPT$"));
  EXPECT_TRUE(session.cursorShown());
}

const std::string kBanner = "Quenfor v1.02 - combat figures from your MUD capture";

// The screen of a run on kCapture at its key prompt.
const std::vector<std::string> kScreenAtThePrompt = {
    kBanner,
    "",
    "Processing Line #  4",
    "Kestrel's stats:",
    "",
    "    Accuracy = 66.67 %",
    "    Crit Pct = %100.00 %",
    "Damage/Swing = 13.33",
    "  Damage/Hit = 20.00",
    "Damage/Round = 40.00",
    "",
    "Hit any key to continue..",
};

// Polls the pane until it shows `want`; the pane as last seen.
std::vector<std::string> paneOnceItShows(TmuxSession& session, const std::vector<std::string>& want) {
  std::vector<std::string> rows = session.capturePane();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rows != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = session.capturePane();
  }
  return rows;
}

TEST_F(TerminalRunTest, WholeRunDrawsTheScreenAndHandsTheTerminalBack) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  std::vector<std::string> rows = session.capturePane();
  EXPECT_EQ(kBanner, rows[0]);
  EXPECT_EQ("", rows[1]);
  EXPECT_EQ("Processing Line #  4", rows[2]);
  EXPECT_FALSE(session.cursorShown());
  session.sendText("x");
  EXPECT_EQ(0, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
  EXPECT_EQ(kCapture, readFile("capture.old"));
  std::vector<std::string> want = kScreenAtThePrompt;
  want.insert(want.end(), {"", "        1 file(s) copied", "        1 file(s) copied", "PROMPT$"});
  rows = session.capturePane();
  rows.resize(want.size());
  EXPECT_EQ(want, rows) << session.screenText();
}

TEST_F(TerminalRunTest, BreakInTheErrorHandlerEndsWithTheBreakEnding) {
  TmuxSession session({QUENFOR_BINARY}, dir);  // no configuration file
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  session.sendKeys({"C-c"});
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  std::vector<std::string> rows = session.capturePane();
  EXPECT_EQ("Couldn't find configuration file: quenfor.cfg", rows[0]);
  // The hint with the copy command (one row or two, as long as the path of
  // the sample is), an empty row, the prompt.
  const size_t prompt = std::find(rows.begin(), rows.end(), "Hit any key to continue..") - rows.begin();
  ASSERT_LT(prompt + 2, rows.size()) << session.screenText();
  EXPECT_EQ(0u, rows[1].find("Copy the sample configuration here")) << rows[1];
  EXPECT_EQ("", rows[prompt - 1]);
  EXPECT_EQ("*Break*", rows[prompt + 1]);
  EXPECT_EQ("Hit any key to return to system", rows[prompt + 2]);
  EXPECT_EQ(-1, session.waitForExit(std::chrono::milliseconds(400)));  // still waits for its key
  session.sendText("k");
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
  EXPECT_EQ("PROMPT$", session.capturePane()[prompt + 3]);
}

TEST_F(TerminalRunTest, PauseTakesTheNextKeyAndEscIsAKey) {
  TmuxSession session({QUENFOR_BINARY}, dir);  // no configuration file
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  session.sendKeys({"C-s"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  session.sendText("a");  // ends the pause, and is consumed by it
  EXPECT_EQ(-1, session.waitForExit(std::chrono::milliseconds(400)));
  session.sendKeys({"Escape"});
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
}

TEST_F(TerminalRunTest, TerminationDuringTheKeyWaitHandsBack) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  ASSERT_TRUE(session.signalProgram(SIGTERM));
  EXPECT_EQ(128 + SIGTERM, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

TEST_F(TerminalRunTest, SuspendHandsBackAndResumeRedraws) {
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", kCapture);
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  const std::vector<std::string> before = session.capturePane();
  // The second Ctrl+Z hands back as the first did: the handler is put back
  // after every resume.
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    session.sendKeys({"C-z"});
    ASSERT_TRUE(session.waitForStop()) << session.screenText();
    EXPECT_EQ(session.terminalSettingsBefore(), session.terminalSettingsWhileStopped());
    EXPECT_TRUE(session.cursorShown());
    // The shell's own line (later stops are reported to fg's output, which
    // the pane's shell sends to /dev/null).
    if (cycle == 1) {
      ASSERT_TRUE(session.waitForText("Stopped")) << session.screenText();
    }
    session.resumeProgram();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session.cursorShown() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(session.cursorShown()) << "the program did not take the terminal back";
    EXPECT_EQ(before, paneOnceItShows(session, before));
  }
  session.sendText("k");
  EXPECT_EQ(0, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
  EXPECT_EQ(kCapture, readFile("capture.old"));
}

}  // namespace

namespace {

// A capture long enough that the filtering pass is still running when the
// test's keys arrive: 30 million short lines.
void writeLongCapture(const std::filesystem::path& name) {
  std::string block;
  for (int i = 0; i < 100000; ++i) block += "x\r\n";
  std::ofstream out(name, std::ios::binary);
  for (int i = 0; i < 300; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

TEST_F(TerminalRunTest, PauseAndBreakDuringTheFilteringPassLeaveTheCaptureUnrotated) {
  writeFile("quenfor.cfg", kConfig);
  writeLongCapture("telix.cap");
  const auto captureSize = std::filesystem::file_size("telix.cap");
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("Processing Line #")) << session.screenText();
  session.sendKeys({"C-s"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string paused = session.capturePane()[2];
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(paused, session.capturePane()[2]) << "the counter moved during the pause";
  EXPECT_EQ(-1, session.waitForExit(std::chrono::milliseconds(10)));

  session.sendKeys({"C-c"});
  ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
  std::vector<std::string> rows = session.capturePane();
  // The progress line ended, so "*Break*" stands at the start of row 4.
  EXPECT_EQ(paused, rows[2]) << session.screenText();
  EXPECT_EQ("*Break*", rows[3]);
  EXPECT_EQ("Hit any key to return to system", rows[4]);
  // Keys typed during the short delay before the wait are discarded.
  EXPECT_EQ(-1, session.waitForExit(std::chrono::milliseconds(400)));
  session.sendText("k");
  EXPECT_EQ(130, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
  EXPECT_EQ(captureSize, std::filesystem::file_size("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
  EXPECT_TRUE(std::filesystem::exists("mudtemp"));
}

// The words under the number wrap between words, never inside one, and the
// empty row and the prompt follow them as before.
TEST_F(TerminalRunTest, ErrorWordsWrapBetweenWords) {
  writeFile("quenfor.cfg", kConfig.substr(0, kConfig.size() - 3));  // 13 lines
  writeFile("telix.cap", kCapture);
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  // The configuration fails before the screen is cleared: the handler
  // prints from the first row, where the cursor stood.
  const std::vector<std::string> rows = session.capturePane();
  ASSERT_EQ("Unrecoverable error # 62", rows[0]) << session.screenText();
  std::string words;
  size_t row = 1;
  for (; row < rows.size() && !rows[row].empty(); ++row) {
    EXPECT_LE(rows[row].size(), 80u);
    // A row that is not the last ends where a word ended: the next row
    // begins a word of its own.
    if (!words.empty()) words += ' ';
    words += rows[row];
  }
  EXPECT_GT(row, 2u) << "the words fit one row: nothing wrapped";
  EXPECT_EQ("Input past end of file: quenfor.cfg has fewer than 14 lines, or its lines end in LF alone: convert it "
            "with sed -i 's/\\r*$/\\r/' quenfor.cfg, or start again from the sample that quenfor --help names",
            words);
  ASSERT_LT(row + 1, rows.size());
  EXPECT_EQ("Hit any key to continue..", rows[row + 1]);
  session.sendText("k");
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
}

TEST_F(TerminalRunTest, MissingCaptureIsNamedBelowTheBanner) {
  writeFile("quenfor.cfg", kConfig);
  TmuxSession session({QUENFOR_BINARY, "absent.cap"}, dir);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  std::vector<std::string> rows = session.capturePane();
  EXPECT_EQ(kBanner, rows[0]);
  EXPECT_EQ("", rows[1]);
  EXPECT_EQ("Couldn't find capture file: ABSENT.CAP", rows[2]);
  EXPECT_EQ("Record a session into it with script -a: script -q -f -a absent.cap", rows[3]);
  EXPECT_EQ("", rows[4]);
  EXPECT_EQ("Hit any key to continue..", rows[5]);
  session.sendText("k");
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
}

TEST_F(TerminalRunTest, StartOnTheLastRowScrollsWhatStoodThere) {
  // No configuration file: the screen is not cleared, so the shell's output
  // scrolls up as the messages are printed, and the last row stays out of it.
  TmuxSession session({"sh", "-c", "seq 40; exec \"$0\"", QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  std::vector<std::string> rows = session.capturePane();
  // The hint under the message takes one row or two, as long as the path of
  // the sample is.
  const int hintRows = rows[19] == "Couldn't find configuration file: quenfor.cfg" ? 1 : 2;
  EXPECT_EQ(std::to_string(21 + hintRows), rows[0]) << session.screenText();
  EXPECT_EQ("40", rows[19 - hintRows]);
  EXPECT_EQ("Couldn't find configuration file: quenfor.cfg", rows[20 - hintRows]);
  EXPECT_EQ(0u, rows[21 - hintRows].find("Copy the sample configuration here")) << session.screenText();
  EXPECT_EQ("", rows[21]);
  EXPECT_EQ("Hit any key to continue..", rows[22]);
  EXPECT_EQ("", rows[23]);
  EXPECT_EQ("", rows[24]);
  session.sendText("k");
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
}

}  // namespace

namespace {


// The capture the pass waits on, and the banner is on a cleared screen at
// once all the same: a FIFO nobody writes yet, /dev/zero, 2 GiB of NULs.
TEST_F(TerminalRunTest, BannerShowsBeforeThePassWaitsOnItsCapture) {
  enum class Capture { Fifo, Zeros, NulRun };
  struct Case {
    const char* what;
    Capture capture;
  };
  constexpr Case kCases[] = {{"FIFO", Capture::Fifo}, {"/dev/zero", Capture::Zeros}, {"2 GiB of NULs", Capture::NulRun}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    writeFile("quenfor.cfg", kConfig);
    std::filesystem::remove("telix.cap");
    switch (c.capture) {
      case Capture::Fifo:
        ASSERT_EQ(0, mkfifo("telix.cap", 0600));
        break;
      case Capture::Zeros:
        std::filesystem::create_symlink("/dev/zero", "telix.cap");
        break;
      case Capture::NulRun:
        writeFile("telix.cap", "");
        std::filesystem::resize_file("telix.cap", std::uintmax_t{2} << 30);
        break;
    }
    // The screen holds the shell's lines before the program starts.
    TmuxSession session({"sh", "-c", "seq 40; exec \"$0\"", QUENFOR_BINARY}, dir);
    ASSERT_TRUE(session.waitForText(kBanner, std::chrono::seconds(2))) << session.screenText();
    std::vector<std::string> rows = session.capturePane();
    EXPECT_EQ(kBanner, rows[0]);
    rows.erase(rows.begin());
    EXPECT_EQ(std::vector<std::string>(24, ""), rows) << session.screenText();
    EXPECT_FALSE(session.cursorShown());
    ASSERT_TRUE(session.signalProgram(SIGTERM));
    EXPECT_EQ(128 + SIGTERM, session.waitForExit()) << session.screenText();
    expectHandedBack(session);
  }
}

// A second Ctrl+C 50 ms after the first is not the key that the break
// ending waits for: "Hit any key to return to system" still takes a real key.
TEST_F(TerminalRunTest, DoubleBreakStillWaitsForARealKey) {
  struct Case {
    const char* what;
    bool withConfiguration;  // the break at the key prompt; else in the error handler
    int status;
  };
  constexpr Case kCases[] = {{"at the key prompt", true, 130}, {"in the error handler", false, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("quenfor.cfg");
    if (c.withConfiguration) writeFile("quenfor.cfg", kConfig);
    writeFile("telix.cap", kCapture);
    TmuxSession session({QUENFOR_BINARY}, dir);
    ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
    session.sendKeys({"C-c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session.sendKeys({"C-c"});
    // At the key prompt the break acts once a key has ended the wait.
    if (c.withConfiguration) session.sendText("k");
    ASSERT_TRUE(session.waitForText("Hit any key to return to system")) << session.screenText();
    EXPECT_EQ(-1, session.waitForExit(std::chrono::milliseconds(600))) << session.screenText();
    session.sendText("k");
    EXPECT_EQ(c.status, session.waitForExit()) << session.screenText();
    expectHandedBack(session);
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
  }
}


std::vector<std::string> withBlankRows(std::vector<std::string> rows) {
  rows.resize(25);
  return rows;
}

// The window resized (narrower and lower, then back) while the pass waits on
// its capture: the terminal is drawn anew from the model, at its size of the
// start, and shows what the model holds, nothing garbled.
TEST_F(TerminalRunTest, ResizeMidRunRedrawsTheScreenFromTheModel) {
  writeFile("quenfor.cfg", kConfig);
  ASSERT_EQ(0, mkfifo("telix.cap", 0600));
  TmuxSession session({QUENFOR_BINARY}, dir);
  ASSERT_TRUE(session.waitForText(kBanner)) << session.screenText();
  int writer = open("telix.cap", O_WRONLY);  // the program has it open for reading
  ASSERT_GE(writer, 0);
  const std::string firstLines = kCapture.substr(0, kCapture.find("You CRITICALLY"));
  ASSERT_EQ(static_cast<ssize_t>(firstLines.size()), write(writer, firstLines.data(), firstLines.size()));
  ASSERT_TRUE(session.waitForText("Processing Line #  2")) << session.screenText();
  ASSERT_TRUE(session.resize(30, 8));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(session.resize(80, 25));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string rest = kCapture.substr(firstLines.size());
  ASSERT_EQ(static_cast<ssize_t>(rest.size()), write(writer, rest.data(), rest.size()));
  close(writer);
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(withBlankRows(kScreenAtThePrompt), session.capturePane()) << session.screenText();
  // A FIFO is never rotated: the run ends here.
  ASSERT_TRUE(session.signalProgram(SIGTERM));
  EXPECT_EQ(128 + SIGTERM, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
}

// Ctrl+Z and fg before the screen was ever cleared (the error screen over
// the shell's lines): the screen comes back as the model holds it, the
// message once, the shell's "Stopped" line gone; and the same a second time.
TEST_F(TerminalRunTest, SuspendBeforeTheFirstClearRedrawsTheModelOnly) {
  TmuxSession session({"sh", "-c", "seq 40; exec \"$0\"", QUENFOR_BINARY}, dir);  // no configuration file
  ASSERT_TRUE(session.waitForText("Hit any key to continue..")) << session.screenText();
  // The message and its hint (one row or two), an empty row, the prompt;
  // the shell's lines above them were never the program's.
  const std::vector<std::string> before = session.capturePane();
  const size_t message =
      std::find(before.begin(), before.end(), "Couldn't find configuration file: quenfor.cfg") - before.begin();
  ASSERT_LT(message, 20u) << session.screenText();
  std::vector<std::string> want(25, "");
  std::copy(before.begin() + static_cast<std::ptrdiff_t>(message), before.end(),
            want.begin() + static_cast<std::ptrdiff_t>(message));
  ASSERT_EQ("Hit any key to continue..", want[22]);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    session.sendKeys({"C-z"});
    ASSERT_TRUE(session.waitForStop()) << session.screenText();
    if (cycle == 1) {
      ASSERT_TRUE(session.waitForText("Stopped")) << session.screenText();
    }
    session.resumeProgram();
    EXPECT_EQ(want, paneOnceItShows(session, want)) << session.screenText();
  }
  session.sendText("k");
  EXPECT_EQ(1, session.waitForExit()) << session.screenText();
  expectHandedBack(session);
}

}  // namespace

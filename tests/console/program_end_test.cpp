/*
 * Checks what is left behind when the program ends: the status, the text on the console and the
 * bytes in the open files. Both endProgram and a break taken by checkBreak leave by an exception,
 * which endStatusOf turns into a number, so each test can go on to read the files and console
 * afterwards.
 */
#include "console/program_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/console_fixture.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

using console_fixture::endStatusOf;
using console_fixture::redirectedConsole;

using ProgramEndTest = TempDirTest;

TEST_F(ProgramEndTest, EndProgramClosesChannelsAndEndsWithItsStatus) {
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Write);
  services::writeLine(1, "kept");
  EXPECT_EQ(0, endStatusOf([&] { services::endProgram(console, 0); }));
  EXPECT_EQ("kept\r\n", readFile("quenfor.dat"));
  EXPECT_EQ("", console.outputBytes);
  // The number is free again.
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Read);
  // The status passed in comes through unchanged when closing succeeds, here with a channel open
  // for reading.
  EXPECT_EQ(1, endStatusOf([&] { services::endProgram(console, 1); }));
}

TEST_F(ProgramEndTest, FailureWhileClosingIsReportedAndEndsWithOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  services::ConsoleState console = redirectedConsole();
  // This device can be opened, but every write to it fails for lack of space. The line is accepted
  // at first and the failure shows when the channel is closed, which turns the requested status 0
  // into 1.
  services::openChannel(2, "/dev/full", services::ChannelMode::Write);
  services::writeLine(2, "lost");
  // Leaves the cursor within a line, so the message has to start with a CR LF.
  services::printItem(console, "half a line");
  EXPECT_EQ(1, endStatusOf([&] { services::endProgram(console, 0); }));
  EXPECT_EQ("half a line\r\nDisk full while closing files\r\n", console.outputBytes);
}

TEST_F(ProgramEndTest, BreakRequestEndsByTheBreakEnding) {
  services::installSignalHandling();
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "mudtemp", services::ChannelMode::Write);
  services::writeLine(1, "written before the break");
  services::printItem(console, "Processing Line # ");
  // The signal only leaves a request; checkBreak acts on it and ends with 128 + 2 = 130.
  raise(SIGINT);
  EXPECT_EQ(130, endStatusOf([&] { services::checkBreak(console); }));
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) signal(number, SIG_DFL);
  // Without console input and output there is no key wait.
  EXPECT_EQ("Processing Line # *Break*", console.outputBytes);
  EXPECT_EQ("written before the break\r\n", readFile("mudtemp"));
  // The request was taken: the next check does nothing.
  EXPECT_NO_THROW(services::checkBreak(console));
}

}  // namespace

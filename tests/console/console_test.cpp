#include "console/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/failure.h"
#include "host/host_calls.h"
#include "console/terminal.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

// A console that startConsole did not connect: printed text stays in
// outputBytes, nothing reaches the test's own terminal.
services::ConsoleState redirectedConsole() {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  console.inputIsConsole = false;
  return console;
}

// The status that `action` ends the program with, or -1 when it returns.
template <typename Action>
int endStatusOf(Action action) {
  try {
    action();
  } catch (const services::ProgramEnd& end) {
    return end.status;
  }
  return -1;
}

// Puts a pipe on standard input for the test's duration.
class StandardInputPipe {
 public:
  explicit StandardInputPipe(std::string_view bytes) {
    int ends[2];
    EXPECT_EQ(0, pipe(ends));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(ends[1], bytes.data(), bytes.size()));
    close(ends[1]);
    saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }
  ~StandardInputPipe() {
    dup2(saved, STDIN_FILENO);
    close(saved);
  }

 private:
  int saved = -1;
};

struct TailCase {
  std::vector<std::string> arguments;
  std::string want;
};

TEST(ConsoleTest, CommandTailTable) {
  const TailCase cases[] = {
      {{}, ""},
      {{"   foo.cap  "}, "FOO.CAP  "},
      {{"combat.log"}, "COMBAT.LOG"},
      {{"a", "b c", ""}, "A B C "},
      {{"\tx.cap"}, "\tX.CAP"},
      {{"   "}, ""},
      {{"one\rtwo"}, "ONE"},
      {{"Mixed", "\r", "after"}, "MIXED "},
      {{"\xe4z@[`{"}, "\xe4Z@[`{"},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(c.want, services::commandTail(c.arguments)) << "first=" << (c.arguments.empty() ? "" : c.arguments[0]);
    // The tail as typed lies byte for byte over it, letters as they came.
    const std::string typed = services::typedCommandTail(c.arguments);
    EXPECT_EQ(c.want.size(), typed.size());
    for (size_t i = 0; i < typed.size() && i < c.want.size(); ++i)
      EXPECT_EQ(c.want[i], typed[i] >= 'a' && typed[i] <= 'z' ? typed[i] - 'a' + 'A' : typed[i]) << typed;
  }
  EXPECT_EQ("-n combat.log", services::typedCommandTail(std::vector<std::string>{"  -n", "combat.log"}));
}

using ConsoleFileTest = TempDirTest;

TEST(ConsoleTest, CheckBreakWithNothingPendingChangesNothing) {
  services::ConsoleState console = redirectedConsole();
  for (int i = 0; i < 100000; ++i) services::checkBreak(console);
  EXPECT_FALSE(console.paused);
  EXPECT_FALSE(console.echoToPrinter);
  EXPECT_EQ("", console.outputBytes);
  EXPECT_EQ(1, console.row);
  EXPECT_EQ(1, console.column);
}

// The quiet checks taken for a run of lines are those that checkBreak would
// only count down, so the one that looks further falls on the same call.
TEST(ConsoleTest, QuietChecksEndWhereCheckBreakWouldLookFurther) {
  services::ConsoleState console = redirectedConsole();
  services::checkBreak(console);  // looks further and starts the countdown
  const uint32_t countdown = console.quickBreakChecks;
  ASSERT_GT(countdown, 10u);
  EXPECT_EQ(5u, services::takeQuietChecks(console, 5));
  EXPECT_EQ(countdown - 5, console.quickBreakChecks);
  EXPECT_EQ(countdown - 6, services::takeQuietChecks(console, 100000));
  EXPECT_EQ(1u, console.quickBreakChecks);
  EXPECT_EQ(0u, services::takeQuietChecks(console, 100000));
  services::checkBreak(console);
  EXPECT_EQ(countdown, console.quickBreakChecks);
  // A request noted ends the quiet run at once.
  services::installSignalHandling();
  raise(SIGWINCH);
  EXPECT_EQ(0u, services::takeQuietChecks(console, 100000));
  EXPECT_EQ(countdown, console.quickBreakChecks);
  services::checkBreak(console);  // takes it
  EXPECT_EQ(countdown - 1, services::takeQuietChecks(console, 100000));
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) signal(number, SIG_DFL);
}

TEST_F(ConsoleFileTest, EndProgramClosesChannelsAndEndsWithItsStatus) {
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Write);
  services::writeLine(1, "kept");
  EXPECT_EQ(0, endStatusOf([&] { services::endProgram(console, 0); }));
  EXPECT_EQ("kept\r\n", readFile("quenfor.dat"));
  EXPECT_EQ("", console.outputBytes);
  // The number is free again.
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Read);
  EXPECT_EQ(1, endStatusOf([&] { services::endProgram(console, 1); }));
}

TEST_F(ConsoleFileTest, FailureWhileClosingIsReportedAndEndsWithOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  services::ConsoleState console = redirectedConsole();
  services::openChannel(2, "/dev/full", services::ChannelMode::Write);
  services::writeLine(2, "lost");
  services::printItem(console, "half a line");
  EXPECT_EQ(1, endStatusOf([&] { services::endProgram(console, 0); }));
  EXPECT_EQ("half a line\r\nDisk full while closing files\r\n", console.outputBytes);
}

TEST_F(ConsoleFileTest, BreakRequestEndsByTheBreakEnding) {
  services::installSignalHandling();
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "mudtemp", services::ChannelMode::Write);
  services::writeLine(1, "written before the break");
  services::printItem(console, "Processing Line # ");
  raise(SIGINT);
  EXPECT_EQ(130, endStatusOf([&] { services::checkBreak(console); }));
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) signal(number, SIG_DFL);
  // Without console input and output there is no key wait.
  EXPECT_EQ("Processing Line # *Break*", console.outputBytes);
  EXPECT_EQ("written before the break\r\n", readFile("mudtemp"));
  // The request was taken: the next check does nothing.
  EXPECT_NO_THROW(services::checkBreak(console));
}

TEST_F(ConsoleFileTest, AttendingWhileAReadWaitsActsOnAnEndSignal) {
  services::installSignalHandling();
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Write);
  int ends[2];
  ASSERT_EQ(0, pipe(ends));  // a writer holds it open and writes nothing
  raise(SIGTERM);
  char byte;
  EXPECT_EQ(128 + SIGTERM, endStatusOf([&] {
              services::readSome(ends[0], &byte, 1, /*slow=*/true, services::attendantOf(console));
            }));
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) signal(number, SIG_DFL);
  close(ends[0]);
  close(ends[1]);
  // The end closed the channels.
  EXPECT_NO_THROW(services::openChannel(1, "quenfor.dat", services::ChannelMode::Read));
  services::closeChannel(1);
}

TEST(ConsoleTest, RedirectedInputGivesBytesThenEndsWithEndStatus) {
  services::ConsoleState console = redirectedConsole();
  console.endStatus = 1;
  StandardInputPipe input("a\rb");
  EXPECT_EQ("a", services::readKeyNoWait(console));
  EXPECT_EQ("\r", services::waitForKey(console));
  EXPECT_EQ("b", services::readKeyNoWait(console));
  EXPECT_EQ(1, endStatusOf([&] { services::readKeyNoWait(console); }));
}

TEST(ConsoleTest, EmptyRedirectedInputEndsTheWaitForAKey) {
  services::ConsoleState console = redirectedConsole();
  StandardInputPipe input("");
  EXPECT_EQ(0, endStatusOf([&] { services::waitForKey(console); }));
}

}  // namespace

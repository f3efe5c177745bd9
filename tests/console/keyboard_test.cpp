#include "console/keyboard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "console/console_fixture.h"

namespace {

using console_fixture::endStatusOf;
using console_fixture::redirectedConsole;
using console_fixture::StandardInputPipe;

TEST(KeyboardTest, CheckBreakWithNothingPendingChangesNothing) {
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
TEST(KeyboardTest, QuietChecksEndWhereCheckBreakWouldLookFurther) {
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

TEST(KeyboardTest, RedirectedInputGivesBytesThenEndsWithEndStatus) {
  services::ConsoleState console = redirectedConsole();
  console.endStatus = 1;
  StandardInputPipe input("a\rb");
  EXPECT_EQ("a", services::readKeyNoWait(console));
  EXPECT_EQ("\r", services::waitForKey(console));
  EXPECT_EQ("b", services::readKeyNoWait(console));
  EXPECT_EQ(1, endStatusOf([&] { services::readKeyNoWait(console); }));
}

TEST(KeyboardTest, EmptyRedirectedInputEndsTheWaitForAKey) {
  services::ConsoleState console = redirectedConsole();
  StandardInputPipe input("");
  EXPECT_EQ(0, endStatusOf([&] { services::waitForKey(console); }));
}

}  // namespace

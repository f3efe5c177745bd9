/*
 * Checks how the program's arguments become one command tail, and how a read that waits ends the
 * program on a signal. The tail is compared in both its forms, which may differ in letter case
 * alone. The ending arrives as an exception carrying the status, so the test process outlives it.
 */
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
#include "console/console_fixture.h"
#include "temp_dir.h"

namespace {

using console_fixture::endStatusOf;
using console_fixture::redirectedConsole;

struct TailCase {
  std::vector<std::string> arguments;
  std::string want;
};

TEST(ConsoleTest, CommandTailTable) {
  // Arguments are joined by one blank, blanks but not tabs are dropped at the front, and
  // everything from the first CR on is cut. So "a", "b c" and an empty argument give "A B C ", its
  // last blank being the joint before the empty one.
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

TEST_F(ConsoleFileTest, AttendingWhileAReadWaitsActsOnAnEndSignal) {
  services::installSignalHandling();
  services::ConsoleState console = redirectedConsole();
  services::openChannel(1, "quenfor.dat", services::ChannelMode::Write);
  int ends[2];
  ASSERT_EQ(0, pipe(ends));  // a writer holds it open and writes nothing
  // Raised first, so the request is already there when readSome starts on a pipe that would never
  // deliver a byte.
  raise(SIGTERM);
  char byte;
  EXPECT_EQ(128 + SIGTERM, endStatusOf([&] {
              services::readSome(ends[0], &byte, 1, /*slow=*/true, services::attendantOf(console));
            }));
  // Handlers belong to the whole process; later tests would inherit them.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) signal(number, SIG_DFL);
  close(ends[0]);
  close(ends[1]);
  // The end closed the channels.
  EXPECT_NO_THROW(services::openChannel(1, "quenfor.dat", services::ChannelMode::Read));
  services::closeChannel(1);
}

}  // namespace

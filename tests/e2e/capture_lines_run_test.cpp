// Which capture the real program reads and rotates, and where its reading
// stops: the file named as the player typed it among names that differ only
// in letter case, and a line that a Ctrl-Z finishes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "temp_dir.h"

namespace {

class CaptureLinesRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig);
  }
};

// `quenfor combat.log` beside Combat.log (which comes first in byte order)
// reads and rotates combat.log, though the name it shows is COMBAT.LOG;
// Combat.log stays as it was.
TEST_F(CaptureLinesRunTest, TheSpellingTypedWinsForThePassAndTheRotation) {
  const std::string meant = "noise\r\nYou hit the rat for 4 damage!\r\nYou miss the rat.\r\n";
  const std::string other = "You hit the rat for 9 damage!\r\nYou hit the rat for 9 damage!\r\n";
  writeFile("combat.log", meant);
  writeFile("Combat.log", other);
  const RunResult run = runQuenfor({"combat.log"}, dir);
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Accuracy = 50.00 %")) << run.output;
  EXPECT_EQ(meant, readFile("capture.old"));
  EXPECT_EQ("You hit the rat for 4 damage!\r\nYou miss the rat.\r\n", readCapture("combat.log"));
  EXPECT_EQ(other, readFile("Combat.log"));
  EXPECT_FALSE(std::filesystem::exists("COMBAT.LOG"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));

  // Typed as Combat.log, the other one is meant.
  const RunResult second = runQuenfor({"Combat.log"}, dir);
  ASSERT_EQ(0, second.status) << second.output;
  EXPECT_NE(std::string::npos, second.output.find("Damage/Hit =  9.00")) << second.output;
  EXPECT_EQ(other, readFile("capture.old"));
  EXPECT_EQ("You hit the rat for 4 damage!\r\nYou miss the rat.\r\n", readCapture("combat.log"));
}

// x Ctrl-Z y: the line x is finished by the Ctrl-Z and counted; the bytes
// behind the Ctrl-Z are not read and stay, raw, behind the kept lines, and
// the next run counts them.
TEST_F(CaptureLinesRunTest, ACtrlZFinishesItsLine) {
  writeFile("telix.cap", "noise\r\nYou hit the rat for 6 damage!\x1aYou hit the rat for 8 damage!\r\n");
  const RunResult run = runQuenfor({}, dir);
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Processing Line #  2 \r\n"));
  EXPECT_EQ(std::string::npos, run.output.find("Processing Line #  3 "));
  EXPECT_NE(std::string::npos, run.output.find("Damage/Hit =  6.00")) << run.output;
  EXPECT_EQ("You hit the rat for 6 damage!\r\nYou hit the rat for 8 damage!\r\n", readCapture("telix.cap"));
  const RunResult next = runQuenfor({}, dir);
  ASSERT_EQ(0, next.status) << next.output;
  EXPECT_NE(std::string::npos, next.output.find("Damage/Hit =  7.00")) << next.output;
}

}  // namespace

// The machine going down: the real program runs on an ext4 image on a loop
// device, and a copy of the image is taken without syncing (what the disk
// holds at that instant, as after a power cut): once the run has ended with
// status 0, and at instants of the rotation while the program is stopped.
// The copy is mounted and the program run on it once more; the capture
// must then hold every combat line exactly once and capture.old be whole.
// Needs root (loop devices); skipped with the reason elsewhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "e2e/scratch_disk.h"
#include "temp_dir.h"

namespace {

using PowerCutTest = TempDirTest;

std::string captureOf(size_t bytes) {
  std::string capture;
  for (int i = 0; capture.size() < bytes; ++i) {
    capture += "The rat squeaks and scurries about, line " + std::to_string(i) + "\r\n";
    capture += "<312hp> You hit the rat for " + std::to_string(i % 40) + " damage!\r\n";
    capture += "You miss the rat.\r\n";
  }
  return capture;
}

std::string workLinesOf(const std::string& capture) {
  std::string work;
  for (size_t at = 0; at < capture.size();) {
    const size_t end = capture.find("\r\n", at);
    const std::string line = capture.substr(at, end - at);
    for (const char* marker : {"You hit", "You miss"}) {
      const size_t found = line.find(marker);
      if (found != std::string::npos) {
        work += line.substr(found) + "\r\n";
        break;
      }
    }
    at = end + 2;
  }
  return work;
}

TEST_F(PowerCutTest, ACopyOfTheDiskTakenAtAnyInstantIsWholeAfterTheNextRun) {
  const std::string capture = captureOf(4 * 1000 * 1000);
  const std::string work = workLinesOf(capture);
  // -1: the copy is taken after the run has ended with status 0; otherwise
  // that many milliseconds after the key, with the program stopped.
  for (int delayMs : {-1, 0, 1, 2, 4, 8, 16}) {
    SCOPED_TRACE("copy taken " + (delayMs < 0 ? std::string("after the run") : std::to_string(delayMs) + " ms in"));
    ScratchDisk disk = ScratchDisk::ext4(dir / "disk", 64);
    if (!disk.mounted()) GTEST_SKIP() << "a power cut needs an ext4 image on a loop device, which only root can mount";
    writeFile(dir / "disk" / "quenfor.cfg", kConfig);
    writeFile(dir / "disk" / "telix.cap", capture);
    ASSERT_EQ(0, std::system(("sync -f '" + (dir / "disk").string() + "/telix.cap'").c_str()));
    const std::string copy = disk.imageFile() + ".copy";
    {
      ChildProcess child({}, dir / "disk");
      ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
      child.writeInput("k");
      if (delayMs < 0) {
        ASSERT_EQ(0, child.finish());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        child.signal(SIGSTOP);
      }
      // What the disk holds now: the loop device's backing file, unsynced.
      ASSERT_EQ(0, std::system(("cp --sparse=always '" + disk.imageFile() + "' '" + copy + "'").c_str()));
      child.signal(SIGKILL);
      child.signal(SIGCONT);
    }
    ScratchDisk after = ScratchDisk::mountImage(dir / "after", copy);
    ASSERT_TRUE(after.mounted());
    RunResult next = runQuenfor({}, dir / "after");
    EXPECT_EQ(0, next.status) << next.output.substr(next.output.size() > 300 ? next.output.size() - 300 : 0);
    EXPECT_TRUE(work == readCapture(dir / "after" / "telix.cap"));
    const std::string old = readCapture(dir / "after" / "capture.old");
    EXPECT_TRUE(old == capture || old == work) << old.size() << " bytes";
    for (const char* left : {"mudtemp", "quenfor.rot", "capture.old.part"})
      EXPECT_FALSE(std::filesystem::exists(dir / "after" / left)) << left;
  }
}

}  // namespace

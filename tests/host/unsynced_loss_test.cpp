#include "host/unsynced_loss.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "temp_dir.h"

namespace {

using services::hostCallPlan;
using services::Loss;

class UnsyncedLossTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    hostCallPlan = services::HostCallPlan{};
    hostCallPlan.active = true;
    hostCallPlan.loss = Loss::Unsynced;
  }
  void TearDown() override {
    hostCallPlan = services::HostCallPlan{};
    TempDirTest::TearDown();
  }

  static int openForWriting(const char* name, int flags = 0) {
    return services::openFile(name, O_RDWR | O_CLOEXEC | flags, 0644);
  }
  static bool put(int fd, const std::string& bytes, off_t at) {
    return services::writeAllAt(fd, bytes.data(), bytes.size(), at);
  }
  static ino_t inodeOf(const char* name) {
    struct stat info;
    return ::lstat(name, &info) == 0 ? info.st_ino : 0;
  }
};

// A file's bytes fall back to its last sync: whatever was written, cut or
// removed in ranges since; what was synced stays, and so does its inode.
TEST_F(UnsyncedLossTest, AFileLosesWhatWasWrittenSinceItsLastSync) {
  writeFile("capture", "first line\r\n");
  const ino_t inode = inodeOf("capture");
  services::OwnedFd file{openForWriting("capture")};
  ASSERT_TRUE(put(file.fd, "FIRST", 0));
  ASSERT_TRUE(services::syncData(file.fd));
  ASSERT_TRUE(put(file.fd, "second line\r\n", 12));
  ASSERT_TRUE(services::cutFileAt(file.fd, 3));
  services::loseUnsyncedChanges();
  EXPECT_EQ("FIRST line\r\n", readFile("capture"));
  EXPECT_EQ(inode, inodeOf("capture"));
}

// Under AllButNewest, only each file's newest change since its sync reached
// the disk: here the removal of a range, without the write before it.
TEST_F(UnsyncedLossTest, TheNewestChangeAloneCanReachTheDisk) {
  std::string blocks(4 * 4096, 'a');
  blocks.replace(4096, 4096, std::string(4096, 'b'));
  writeFile("capture", blocks);
  hostCallPlan.loss = Loss::AllButNewest;
  services::OwnedFd file{openForWriting("capture")};
  ASSERT_TRUE(put(file.fd, "front", 0));
  if (!services::allocateRange(file.fd, FALLOC_FL_COLLAPSE_RANGE, 4096, 4096))
    GTEST_SKIP() << "the temporary directory's file system cannot remove a range of blocks";
  services::loseUnsyncedChanges();
  EXPECT_EQ(std::string(3 * 4096, 'a'), readFile("capture"));
}

// A directory's entries fall back to its last fsync: a file made since is
// gone, one removed or renamed over is back with its inode and its synced
// bytes; a file's own fsync never makes its entry durable.
TEST_F(UnsyncedLossTest, ADirectoryLosesWhatWasMadeOrRemovedSinceItsLastSync) {
  writeFile("capture", "kept\r\n");
  writeFile("record", "old record");
  const ino_t capture = inodeOf("capture"), record = inodeOf("record");
  {
    services::OwnedFd made{openForWriting("mudtemp", O_CREAT | O_EXCL)};
    ASSERT_TRUE(put(made.fd, "work", 0));
    ASSERT_TRUE(services::syncFile(made.fd));
  }
  ASSERT_TRUE(services::removeFile("record"));
  ASSERT_TRUE(services::renameFile("mudtemp", "capture"));
  services::loseUnsyncedChanges();
  EXPECT_EQ("kept\r\n", readFile("capture"));
  EXPECT_EQ(capture, inodeOf("capture"));
  EXPECT_EQ("old record", readFile("record"));
  EXPECT_EQ(record, inodeOf("record"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_TRUE(entry.path().filename() == "capture" || entry.path().filename() == "record") << entry.path();
}

// After the directory's fsync its entries are on disk: made, renamed and
// removed alike; the bytes of a file made there are those of its own sync.
TEST_F(UnsyncedLossTest, ADirectorysSyncMakesItsEntriesDurable) {
  writeFile("record", "old record");
  {
    services::OwnedFd made{openForWriting("capture.old.part", O_CREAT | O_EXCL)};
    ASSERT_TRUE(put(made.fd, "copy", 0));
    ASSERT_TRUE(services::syncFile(made.fd));
    ASSERT_TRUE(put(made.fd, " and more", 4));
  }
  ASSERT_TRUE(services::renameFile("capture.old.part", "capture.old"));
  ASSERT_TRUE(services::removeFile("record"));
  ASSERT_TRUE(services::syncDirectoryOf("capture.old"));
  services::loseUnsyncedChanges();
  EXPECT_EQ("copy", readFile("capture.old"));
  EXPECT_FALSE(std::filesystem::exists("record"));
  EXPECT_FALSE(std::filesystem::exists("capture.old.part"));
}

// A sync of the directory's descriptor taken as a file's (fsync of a
// directory through syncFile) is not the directory's sync: its entries stay
// unsynced.
TEST_F(UnsyncedLossTest, AFileSyncOfADirectoryIsNotItsSync) {
  {
    services::OwnedFd made{openForWriting("quenfor.rot", O_CREAT | O_EXCL)};
    ASSERT_TRUE(services::syncFile(made.fd));
  }
  services::OwnedFd directory{services::openFile(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_TRUE(services::syncFile(directory.fd));
  services::loseUnsyncedChanges();
  EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
}

}  // namespace

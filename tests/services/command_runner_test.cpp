#include "services/command_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <random>
#include <string>

#include "file_size_limit.h"
#include "services/screen.h"
#include "temp_dir.h"

namespace {

constexpr std::string_view kCopied = "        1 file(s) copied\r\n";
constexpr std::string_view kNotCopied = "        0 file(s) copied\r\n";

// Runs one command line on a console whose output is not the terminal and
// gives back what it printed.
std::string printedBy(std::string_view commandLine) {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  services::interpretCommand(console, commandLine);
  return std::string(console.outputBytes.view());
}

// printedBy with files limited to `limit` bytes, so that a copy fails with
// EFBIG part way.
std::string printedUnderSizeLimit(std::string_view commandLine, rlim_t limit) {
  FileSizeLimit limited(limit);
  return printedBy(commandLine);
}

ino_t inodeOf(const char* name) {
  struct stat info;
  EXPECT_EQ(0, stat(name, &info)) << name;
  return info.st_ino;
}

using CommandRunnerTest = TempDirTest;

TEST_F(CommandRunnerTest, CopyCreatesTarget) {
  writeFile("telix.cap", "a\r\nb\r\n");
  EXPECT_EQ(kCopied, printedBy("copy telix.cap capture.old"));
  EXPECT_EQ("a\r\nb\r\n", readFile("capture.old"));
  EXPECT_EQ("a\r\nb\r\n", readFile("telix.cap"));
}

TEST_F(CommandRunnerTest, CopyRewritesExistingTargetInPlace) {
  writeFile("mudtemp", "kept\r\n");
  writeFile("COMBAT.LOG", "a much longer old content\r\n");
  chmod("COMBAT.LOG", 0640);
  ino_t before = inodeOf("COMBAT.LOG");
  // Any letter case for the command word and for names that exist.
  EXPECT_EQ(kCopied, printedBy("  CoPy   MUDTEMP    combat.log  "));
  EXPECT_EQ("kept\r\n", readFile("COMBAT.LOG"));
  EXPECT_FALSE(std::filesystem::exists("combat.log"));
  EXPECT_EQ(before, inodeOf("COMBAT.LOG"));
  struct stat info;
  ASSERT_EQ(0, stat("COMBAT.LOG", &info));
  EXPECT_EQ(0640u, info.st_mode & 0777);
}

TEST_F(CommandRunnerTest, CopyLargeFileExactly) {
  std::mt19937 random(7);
  std::string bytes(3 * 1024 * 1024 + 123, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  writeFile("big", bytes);
  writeFile("Out", std::string(5 * 1024 * 1024, 'x'));
  EXPECT_EQ(kCopied, printedBy("copy big out"));
  EXPECT_TRUE(bytes == readFile("Out"));
}

// A copy that fails part way over a longer target leaves the part written
// and none of the old content after it.
TEST_F(CommandRunnerTest, FailedCopyLeavesNoOldTail) {
  writeFile("big", std::string(10000, 's'));
  writeFile("target", std::string(30000, 'o'));
  const std::string printed = printedUnderSizeLimit("copy big target", 4096);
  EXPECT_EQ(kNotCopied, printed.substr(printed.size() - kNotCopied.size()));
  EXPECT_EQ(std::string(4096, 's'), readFile("target"));
}

// Space taken ahead for a copy onto a new file is given back when the copy
// stops short: the target keeps only the blocks of the part written.
TEST_F(CommandRunnerTest, FailedCopyGivesBackTheSpaceTakenAhead) {
  writeFile("big", std::string(1 << 20, 's'));
  const std::string printed = printedUnderSizeLimit("copy big fresh", 64 * 1024);
  EXPECT_EQ(kNotCopied, printed.substr(printed.size() - kNotCopied.size()));
  EXPECT_EQ(std::string(64 * 1024, 's'), readFile("fresh"));
  struct stat info;
  ASSERT_EQ(0, ::stat("fresh", &info));
  EXPECT_LE(info.st_blocks * 512, 64 * 1024 + 4096);
}

TEST_F(CommandRunnerTest, CopyFailures) {
  writeFile("a", "content\r\n");
  std::filesystem::create_directory("dir");
  EXPECT_EQ("File not found - NOPE.CAP\r\n" + std::string(kNotCopied), printedBy("copy NOPE.CAP x"));
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_EQ("File not found - nodir\\a\r\n" + std::string(kNotCopied), printedBy("copy nodir\\a x"));
  for (std::string_view line : {"copy a A", "copy a ./a", "copy A dir/../a"})
    EXPECT_EQ("File cannot be copied onto itself\r\n" + std::string(kNotCopied), printedBy(line)) << line;
  EXPECT_EQ("content\r\n", readFile("a"));

  // Any other failure: one line of reason, then the count.
  for (std::string_view line : {"copy a nodir/b", "copy a /dev/full", "copy dir b", "copy a dir"}) {
    std::string printed = printedBy(line);
    ASSERT_GT(printed.size(), kNotCopied.size() + 2) << line;
    std::string reason = printed.substr(0, printed.size() - kNotCopied.size());
    EXPECT_EQ(kNotCopied, printed.substr(reason.size())) << line;
    EXPECT_EQ(reason.find("\r\n"), reason.size() - 2) << line;
  }
  EXPECT_EQ("Insufficient disk space\r\n" + std::string(kNotCopied), printedBy("copy a /dev/full"));
}

// A copy that keeps the target's own bytes from an offset on: the result is
// the source followed by those bytes, in place, also where the result is
// longer than what it replaces and the tail must be saved before it is
// written over.
TEST_F(CommandRunnerTest, CopyKeepsTheTargetsTail) {
  std::mt19937 random(11);
  auto randomBytes = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  const std::string bigSource = randomBytes(3 * 1024 * 1024 + 5), bigTarget = randomBytes(5 * 1024 * 1024 + 7);
  struct Case {
    std::string source, target;
    int64_t from;
  };
  const Case cases[] = {
      {"work\r\n", "0123456789ABCDEF", 10},
      {"work\r\n", "0123456789", 10},
      {"work\r\n", "0123", 10},  // nothing left from there
      {"LONGWORK-LONGWORK\r\n", "abcdefghTAIL", 8},
      {bigSource, bigTarget, 4 * 1024 * 1024},
      {bigSource, bigTarget.substr(0, 2 * 1024 * 1024), 1024 * 1024},
  };
  for (const Case& c : cases) {
    writeFile("mudtemp", c.source);
    writeFile("cap", c.target);
    const ino_t before = inodeOf("cap");
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    console.outputIsConsole = false;
    EXPECT_TRUE(services::interpretCommand(console, "copy mudtemp cap", services::KeptTail{c.from}));
    EXPECT_EQ(kCopied, console.outputBytes.view());
    const size_t from = std::min(static_cast<size_t>(c.from), c.target.size());
    EXPECT_TRUE(c.source + c.target.substr(from) == readFile("cap")) << c.source.size() << " from " << c.from;
    EXPECT_EQ(before, inodeOf("cap"));
  }
}

// What a command tells its caller, and the permission bits of a new target:
// the source's, less the umask.
TEST_F(CommandRunnerTest, SuccessAndNewTargetsMode) {
  writeFile("private.cap", "tells\r\n");
  chmod("private.cap", 0600);
  writeFile("open.cap", "says\r\n");
  chmod("open.cap", 0666);
  const mode_t umaskBefore = umask(022);
  struct Case {
    std::string_view line;
    bool succeeds;
  };
  const Case cases[] = {
      {"copy private.cap capture.old", true}, {"copy open.cap open.old", true}, {"copy nope x", false},
      {"copy open.cap open.cap", false},      {"del open.old", true},          {"del open.old", false},
      {"dir", false},
  };
  for (const Case& c : cases) {
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    console.outputIsConsole = false;
    EXPECT_EQ(c.succeeds, services::interpretCommand(console, c.line)) << c.line;
    if (c.line == "copy open.cap open.old") {
      struct stat info;
      ASSERT_EQ(0, stat("open.old", &info));
      EXPECT_EQ(0644u, info.st_mode & 07777);
    }
  }
  umask(umaskBefore);
  struct stat info;
  ASSERT_EQ(0, stat("capture.old", &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
}

// A FIFO as source is refused at once, not waited for.
TEST_F(CommandRunnerTest, CopyOfAFifoIsRefused) {
  ASSERT_EQ(0, mkfifo("pipe.cap", 0600));
  std::string printed = printedBy("copy pipe.cap capture.old");
  EXPECT_EQ("Not a regular file\r\n" + std::string(kNotCopied), printed);
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

TEST_F(CommandRunnerTest, DeleteFile) {
  writeFile("mudtemp", "x");
  EXPECT_EQ("", printedBy("del MUDTEMP"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  EXPECT_EQ("File not found\r\n", printedBy("DEL mudtemp"));
  EXPECT_EQ("File not found\r\n", printedBy("del nodir/x"));
}

TEST_F(CommandRunnerTest, AnythingElseIsABadCommand) {
  writeFile("a", "x");
  for (std::string_view line : {"", "   ", "copy a", "copy a b c", "del", "del a b", "dir", "copyx a b",
                                "ren a b", "delete a", "copy\ta b"}) {
    EXPECT_EQ("Bad command or file name\r\n", printedBy(line)) << "line=" << line;
  }
  EXPECT_TRUE(std::filesystem::exists("a"));
  EXPECT_FALSE(std::filesystem::exists("b"));
}

}  // namespace

#include "rotation/command_runner.h"
#include "rotation/capture_rewrite.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <random>
#include <string>

#include "file_size_limit.h"
#include "host/failure.h"
#include "console/screen.h"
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

// A target that exists is replaced by a new file: the old one's other
// names and the file a symbolic link points to stay as they were.
TEST_F(CommandRunnerTest, CopyMakesANewTargetAndNeverWritesThroughALink) {
  writeFile("mudtemp", "kept\r\n");
  writeFile("COMBAT.LOG", "a much longer old content\r\n");
  ASSERT_EQ(0, link("COMBAT.LOG", "archive"));
  writeFile("outside", "precious\r\n");
  std::filesystem::create_symlink(dir / "outside", "capture.old");
  std::filesystem::create_symlink(dir / "nowhere", "dangling");
  const ino_t before = inodeOf("COMBAT.LOG");
  // Any letter case for the command word and for names that exist.
  EXPECT_EQ(kCopied, printedBy("  CoPy   MUDTEMP    combat.log  "));
  EXPECT_EQ("kept\r\n", readFile("COMBAT.LOG"));
  EXPECT_FALSE(std::filesystem::exists("combat.log"));
  EXPECT_NE(before, inodeOf("COMBAT.LOG"));
  EXPECT_EQ("a much longer old content\r\n", readFile("archive"));
  for (const char* name : {"capture.old", "dangling"}) {
    EXPECT_EQ(kCopied, printedBy(std::string("copy mudtemp ") + name));
    EXPECT_FALSE(std::filesystem::is_symlink(name)) << name;
    EXPECT_EQ("kept\r\n", readFile(name)) << name;
  }
  EXPECT_EQ("precious\r\n", readFile("outside"));
  EXPECT_FALSE(std::filesystem::exists("nowhere"));
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(std::string::npos, entry.path().string().find(".part")) << entry.path();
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

// A copy that fails part way leaves the old target whole, or no target
// where there was none, and no half-made file under any name.
TEST_F(CommandRunnerTest, FailedCopyLeavesTheOldTargetAsItWas) {
  writeFile("big", std::string(10000, 's'));
  writeFile("target", std::string(30000, 'o'));
  std::string printed = printedUnderSizeLimit("copy big target", 4096);
  EXPECT_EQ(kNotCopied, printed.substr(printed.size() - kNotCopied.size()));
  EXPECT_EQ("Insufficient disk space\r\n", printed.substr(0, printed.size() - kNotCopied.size()));
  EXPECT_TRUE(std::string(30000, 'o') == readFile("target"));
  printed = printedUnderSizeLimit("copy big fresh", 4096);
  EXPECT_EQ(kNotCopied, printed.substr(printed.size() - kNotCopied.size()));
  EXPECT_FALSE(std::filesystem::exists("fresh"));
  EXPECT_FALSE(std::filesystem::exists("fresh.part"));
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

// A copy onto the capture that keeps its bytes from `from` on (of the file
// `file` when given), and a copy whose source must be `file`.
services::CopyChecks keeping(int64_t from, std::optional<services::FileIdentity> file = std::nullopt) {
  services::CopyChecks checks;
  checks.keep = services::KeptTail{};
  checks.keep->from = from;
  checks.keep->file = file;
  return checks;
}
services::CopyChecks fromFile(services::FileIdentity file) {
  services::CopyChecks checks;
  checks.source = file;
  return checks;
}

// Whether `result` is `work`, then fewer than two blocks of padding (lines
// of blanks, a lone CR where one byte is left), then `tail`; says what
// differs.
::testing::AssertionResult isWorkThenTail(const std::string& result, const std::string& work,
                                          const std::string& tail) {
  constexpr size_t kBlock = 4096;
  if (result.size() < work.size() + tail.size() || result.compare(0, work.size(), work) != 0)
    return ::testing::AssertionFailure() << "the work file is not at the front";
  if (result.compare(result.size() - tail.size(), tail.size(), tail) != 0)
    return ::testing::AssertionFailure() << "the tail is not at the end";
  const size_t padding = result.size() - work.size() - tail.size();
  if (padding >= 2 * kBlock) return ::testing::AssertionFailure() << padding << " bytes between";
  for (size_t i = 0; i < padding; ++i)
    if (result[work.size() + i] != services::paddingByte(static_cast<int64_t>(padding), static_cast<int64_t>(i), '\r'))
      return ::testing::AssertionFailure() << "byte " << i << " of the padding is not padding";
  return ::testing::AssertionSuccess();
}

// A copy onto the capture keeps its bytes from an offset on: the result is
// the source, fewer than two blocks of padding, then those bytes, in place,
// in every form of the rewrite: a work file that fits before the offset
// with room to spare or not, one longer than what it replaces, large ones.
TEST_F(CommandRunnerTest, CopyKeepsTheCapturesTail) {
  std::mt19937 random(11);
  auto randomBytes = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 255 + 1);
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
      {"LONGWORK-LONGWORK\r\n", "abcdefghTAIL", 8},
      {"LONGWORK-LONGWORK\r\n", "abcdefghijklmnopqrsTAIL", 19},
      {randomBytes(5000), randomBytes(20000), 16384},   // whole blocks to remove, the end aligned
      {randomBytes(5000), randomBytes(20000), 17000},
      {randomBytes(9000), randomBytes(12000), 8192},    // longer than the read part
      {randomBytes(100), randomBytes(40960), 40960},    // all read, the end at a block boundary
      {bigSource, bigTarget, 4 * 1024 * 1024},
      {bigSource, bigTarget.substr(0, 2 * 1024 * 1024), 1024 * 1024},
  };
  for (const Case& c : cases) {
    writeFile("mudtemp", c.source);
    writeFile("cap", c.target);
    const ino_t before = inodeOf("cap");
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    console.outputIsConsole = false;
    EXPECT_TRUE(services::interpretCommand(console, "copy mudtemp cap",
                                           keeping(c.from)));
    EXPECT_EQ(kCopied, console.outputBytes.view());
    EXPECT_TRUE(isWorkThenTail(readFile("cap"), c.source, c.target.substr(static_cast<size_t>(c.from))))
        << c.source.size() << " from " << c.from << " of " << c.target.size();
    EXPECT_EQ(before, inodeOf("cap"));
    EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
  }
}

// The capture must be the file the pass read: a capture renamed away or
// replaced is neither copied nor rewritten, and nothing changes.
TEST_F(CommandRunnerTest, ACaptureReplacedIsNotRotated) {
  writeFile("cap", "read\r\n");
  writeFile("mudtemp", "work\r\n");
  struct stat info;
  ASSERT_EQ(0, stat("cap", &info));
  const services::FileIdentity read{info.st_dev, info.st_ino};
  std::filesystem::rename("cap", "cap.1");
  writeFile("cap", "new\r\n");
  const std::string replaced = "The capture was moved or replaced while the run went on\r\n" + std::string(kNotCopied);
  for (const services::CopyChecks& checks :
       {fromFile(read),
        keeping(4, read)}) {
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    console.outputIsConsole = false;
    const std::string line = checks.keep ? "copy mudtemp cap" : "copy cap capture.old";
    EXPECT_FALSE(services::interpretCommand(console, line, checks)) << line;
    EXPECT_EQ(replaced, console.outputBytes.view()) << line;
  }
  std::filesystem::remove("cap");
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  EXPECT_FALSE(services::interpretCommand(console, "copy mudtemp cap",
                                          keeping(4, read)));
  EXPECT_EQ(replaced, console.outputBytes.view());
  EXPECT_EQ("read\r\n", readFile("cap.1"));
  EXPECT_FALSE(std::filesystem::exists("cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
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

// A console whose output is not the terminal: what it prints stays in
// outputBytes.
services::ConsoleState printedConsole() {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  console.inputIsConsole = false;
  return console;
}

TEST_F(CommandRunnerTest, RunCommandTakesAtMost124Characters) {
  writeFile("a.txt", "text\r\n");
  services::ConsoleState console = printedConsole();

  std::string longest = "copy a.txt b.txt";
  longest.resize(124, ' ');
  services::runCommand(console, longest);
  EXPECT_EQ("text\r\n", readFile("b.txt"));
  EXPECT_EQ("        1 file(s) copied\r\n", console.outputBytes);

  std::string tooLong = "copy a.txt c.txt";
  tooLong.resize(125, ' ');
  console.outputBytes.clear();
  try {
    services::runCommand(console, tooLong);
    ADD_FAILURE() << "a 125-character command line ran";
  } catch (const services::Failure& failure) {
    EXPECT_EQ(5, failure.number);
  }
  EXPECT_FALSE(std::filesystem::exists("c.txt"));
  EXPECT_EQ("", console.outputBytes);
}

TEST_F(CommandRunnerTest, FailedCommandDoesNotFailRunCommand) {
  services::ConsoleState console = services::makeConsole(80, 25, 5, 1);
  console.outputIsConsole = true;
  EXPECT_NO_THROW(services::runCommand(console, "copy missing.cap capture.old"));
  EXPECT_EQ("File not found - missing.cap", services::rowText(console, 5).substr(0, 28));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
  EXPECT_FALSE(console.cursorVisible);
}

}  // namespace

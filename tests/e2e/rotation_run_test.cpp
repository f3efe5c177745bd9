// The rotation beside a recorder that keeps appending, and under faults:
// the real program with pipes, a recorder thread, a full file system, a
// capture.old that cannot be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>
#include <csignal>
#include <chrono>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "e2e/recorder.h"
#include "block_steps.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;

// A capture of about `bytes` bytes: room descriptions, chat and combat.
std::string captureOf(size_t bytes) {
  const std::string& block = kCaptureBlock;
  std::string capture;
  capture.reserve(bytes + block.size());
  while (capture.size() < bytes) capture += block;
  return capture;
}

// The same lines as a MUD client's own log writes them: each CR LF an LF.
std::string asClientLog(std::string_view capture) {
  std::string log;
  log.reserve(capture.size());
  for (size_t at = 0; at < capture.size(); ++at)
    if (!(capture[at] == '\r' && at + 1 < capture.size() && capture[at + 1] == '\n')) log += capture[at];
  return log;
}

// How many times `text` stands in `bytes`.
int countOf(std::string_view bytes, std::string_view text) {
  int count = 0;
  for (size_t at = bytes.find(text); at != std::string_view::npos; at = bytes.find(text, at + text.size())) ++count;
  return count;
}

class RotationRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig);
  }

  // The hits that a -j run counts in the capture as it stands.
  int hitsCounted() {
    ChildProcess child({"-j"}, dir);
    EXPECT_EQ(0, child.finish()) << child.stdoutBytes;
    const size_t at = child.stdoutBytes.find("\"hits\": ");
    EXPECT_NE(std::string::npos, at) << child.stdoutBytes;
    return at == std::string::npos ? -1 : std::atoi(child.stdoutBytes.c_str() + at + 8);
  }

  // Whole runs while the recorder appends before, during and after them:
  // one write per line, and writes of 4093 bytes that cut lines in pieces.
  // With `lf`, on a client log (`Line ends: LF`) that the recorder appends
  // LF lines to, which each rotation mixes with the CR LF lines it writes;
  // a last run reads the mixed capture and counts every hit once.
  void liveRecorderLosesNothing(bool lf) {
    struct Case {
      size_t chunkBytes;
      int linesPerTick;
    };
    if (lf) writeFile("quenfor.cfg", kConfig + "Line ends: LF\r\n");
    for (const Case& c : {Case{0, 1}, Case{4093, 10}}) {
      SCOPED_TRACE("chunk bytes " + std::to_string(c.chunkBytes));
      const std::string capture = lf ? asClientLog(captureOf(10 * 1000 * 1000)) : captureOf(10 * 1000 * 1000);
      writeFile("telix.cap", capture);
      Recorder recorder((dir / "telix.cap").string(), c.chunkBytes, c.linesPerTick, std::chrono::milliseconds(1),
                        std::chrono::microseconds(0), lf ? "\n" : "\r\n");
      ASSERT_TRUE(recorder.opened());
      for (int run = 0; run < 3; ++run) {
        std::this_thread::sleep_for(30ms);
        ChildProcess child({}, dir);
        ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
        child.writeInput("k");
        ASSERT_EQ(0, child.finish()) << child.stdoutBytes;
        EXPECT_FALSE(std::filesystem::exists("mudtemp"));
      }
      std::this_thread::sleep_for(30ms);
      recorder.stop();
      expectEveryRecordedLine(readFile("telix.cap"), recorder.linesWritten(), lf);
      EXPECT_EQ(countOf(capture, "You hit the goblin for") + recorder.linesWritten(), hitsCounted());
    }
  }

  // Whole runs beside recorders that write as real ones do in bursts: three
  // lines 40 us apart every millisecond; a 4093-byte chunk (cutting lines)
  // every 250 us; and as fast as it can onto a capture whose work file is
  // longer than the part read: by the CR form one of bare CR line ends, in
  // a client log (`lf`, its recorder writing LF lines) one of LF lines that
  // are all kept, each a byte longer in the work file.
  void burstyRecordersLoseNothing(bool lf) {
    using std::chrono::microseconds;
    struct Case {
      const char* name;
      size_t chunkBytes;
      int linesPerTick;
      microseconds tick, gap;
      bool allKept;
    };
    // 4093 bytes every 250 us are 16 MB/s, more than an unoptimised build
    // with the sanitizers reads (its pass would never reach the end of the
    // capture); there the chunks come every 2 ms. A recorder flat out, a
    // line a write, comes close to what that build's pass reads of lines
    // that are all kept, and on a loaded host passed it for the test's whole
    // wait; there it writes a line every 10 us.
#ifdef NDEBUG
    constexpr microseconds kChunkTick(250);
    constexpr microseconds kFlatOutTick(0);
#else
    constexpr microseconds kChunkTick(2000);
    constexpr microseconds kFlatOutTick(10);
#endif
    const Case cases[] = {
        {"bursts of three lines", 0, 3, microseconds(1000), microseconds(40), false},
        {"4093-byte chunks every 250 us", 4093, 100, kChunkTick, microseconds(0), false},
        {lf ? "flat out beside LF lines all kept" : "flat out beside bare CR lines", 0, 1, kFlatOutTick,
         microseconds(0), true},
    };
    if (lf) writeFile("quenfor.cfg", kConfig + "Line ends: LF\r\n");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string capture;
      if (c.allKept) {
        for (int i = 0; capture.size() < 1000 * 1000; ++i)
          capture += "You hit the rat for " + std::to_string(i % 40) + (lf ? " damage!\n" : " damage!\r");
        capture += "noise\r\n";
      } else {
        capture = lf ? asClientLog(captureOf(1000 * 1000)) : captureOf(1000 * 1000);
      }
      writeFile("telix.cap", capture);
      Recorder recorder((dir / "telix.cap").string(), c.chunkBytes, c.linesPerTick, c.tick, c.gap,
                        lf ? "\n" : "\r\n");
      ASSERT_TRUE(recorder.opened());
      for (int run = 0; run < 4; ++run) {
        std::this_thread::sleep_for(10ms);
        ChildProcess child({}, dir);
        ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
        child.writeInput("k");
        ASSERT_EQ(0, child.finish())
            << child.stdoutBytes.substr(child.stdoutBytes.size() > 300 ? child.stdoutBytes.size() - 300 : 0);
        EXPECT_FALSE(std::filesystem::exists("mudtemp"));
        EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
      }
      std::this_thread::sleep_for(10ms);
      recorder.stop();
      expectEveryRecordedLine(readCapture("telix.cap"), recorder.linesWritten(), lf);
      EXPECT_EQ(countOf(capture, "You hit the") + recorder.linesWritten(), hitsCounted());
    }
  }
};

TEST_F(RotationRunTest, LiveRecorderLosesNothing) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  liveRecorderLosesNothing(false);
}

TEST_F(RotationRunTest, LiveRecorderOfAClientLogLosesNothing) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  liveRecorderLosesNothing(true);
}

TEST_F(RotationRunTest, BurstyRecordersLoseNothing) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  burstyRecordersLoseNothing(false);
}

TEST_F(RotationRunTest, BurstyRecordersOfAClientLogLoseNothing) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  burstyRecordersLoseNothing(true);
}

// A Ctrl-Z ends the data: the lines before it are taken, the Ctrl-Z is
// read and dropped, and every byte behind it stays in the rotated capture,
// raw, for the next run to read as lines.
TEST_F(RotationRunTest, BytesBehindACtrlZStay) {
  std::string before, behind;
  for (int i = 1; i <= 10; ++i) before += "You hit the rat for " + std::to_string(i) + " damage!\r\n";
  for (int i = 11; i <= 5000; ++i) behind += "noise " + std::to_string(i) + "\r\nYou miss " + std::to_string(i) + "\r\n";
  writeFile("telix.cap", before + "\x1a" + behind);
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_TRUE(before + behind == readCapture("telix.cap"));
  EXPECT_NE(std::string::npos, run.output.find("Processing Line #  10 \r\n"));
  EXPECT_EQ(std::string::npos, run.output.find("Processing Line #  11 "));
  // The next run reads them: 10 kept lines, the padding's lines of blanks
  // (one CR each) and 2 x 4990 behind.
  const std::string rotated = readFile("telix.cap");
  const std::string unpadded = before + behind;
  const auto padding = std::count(rotated.begin(), rotated.end(), '\r') - std::count(unpadded.begin(), unpadded.end(), '\r');
  run = runQuenfor({}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Processing Line #  " + std::to_string(9990 + padding) + " \r\n"));
  EXPECT_EQ(std::string::npos, run.output.find("Processing Line #  " + std::to_string(9991 + padding) + " "));
}

// Captures that end without a finished line: the unfinished part is
// neither counted nor kept, and stays, raw; a capture with no CR at all has
// no combat lines and is never rotated.
TEST_F(RotationRunTest, UnfinishedLastLineStaysRaw) {
  const std::string lfOnly = "You hit the rat for 4 damage!\nYou hit the rat for 5 damage!\n";
  writeFile("telix.cap", lfOnly);
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Unrecoverable error # 6 "));
  EXPECT_EQ(lfOnly, readFile("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));

  const std::string capture = "noise\r\nYou hit the rat for 4 damage!\r\n\0\0\0You hit the rat for 9 dam"s;
  writeFile("telix.cap", capture);
  run = runQuenfor({}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Processing Line #  2 \r\n"));
  EXPECT_EQ(std::string::npos, run.output.find("Processing Line #  3 "));
  EXPECT_NE(std::string::npos, run.output.find("Damage/Hit =  4.00"));
  const std::string rotated = readFile("telix.cap");
  EXPECT_TRUE(rotated.starts_with("You hit the rat for 4 damage!\r\n") && rotated.ends_with("\0\0\0You hit the rat for 9 dam"s));
  EXPECT_EQ("You hit the rat for 4 damage!\r\nYou hit the rat for 9 dam", readCapture("telix.cap"));
  EXPECT_TRUE(capture == readFile("capture.old"));
}

// A tmpfs of `kibibytes` mounted on `path` for the test's duration, where
// the tests run as root; mounted() tells whether it is there.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& path, int kibibytes) : path(path) {
    std::filesystem::create_directory(path);
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    ok = geteuid() == 0 && ::mount("quenfor-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok) ::umount2(path.c_str(), MNT_DETACH);
  }
  bool mounted() const { return ok; }

 private:
  std::filesystem::path path;
  bool ok = false;
};

// A rotation command that fails stops the rotation: the capture is byte for
// byte what it was, mudtemp stays, the command's own message is on the
// screen, and the status is 1.
TEST_F(RotationRunTest, FailedCommandStopsTheRotation) {
  const std::string capture = captureOf(300 * 1000);
  struct Case {
    std::string name;
    // Prepares the directory; gives a reason to skip, or "".
    std::function<std::string(const std::filesystem::path&)> setUp;
    std::string reason;
  };
  const Case cases[] = {
      {"capture.old a directory",
       [](const std::filesystem::path& at) {
         std::filesystem::create_directory(at / "capture.old");
         return ""s;
       },
       "Access denied"},
      {"capture.old that cannot be replaced",
       [](const std::filesystem::path& at) {
         const std::string old = (at / "capture.old").string();
         std::ofstream(old) << "older\r\n";
         // A new capture.old takes the name by a rename, which a file's own
         // mode does not forbid; an immutable file cannot be replaced.
         if (geteuid() != 0) return "an immutable capture.old needs root (chattr +i)"s;
         if (std::system(("chattr +i '" + old + "' 2>/dev/null").c_str()) != 0)
           return "chattr +i is not supported here"s;
         return ""s;
       },
       "Access denied"},
      {"a disk with room for mudtemp but not for capture.old", [](const std::filesystem::path&) { return ""s; },
       "Insufficient disk space"},
  };
  // The cases this host cannot set up, each with its reason: the test is
  // then reported skipped, after the others have run.
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path at = dir / "run";
    std::optional<SmallDisk> disk;
    if (c.reason == "Insufficient disk space") {
      disk.emplace(at, 512);
      if (!disk->mounted()) {
        skipped += "; " + c.name + ": a small tmpfs can be mounted only by root";
        continue;
      }
    } else {
      std::filesystem::create_directory(at);
    }
    writeFile("run/quenfor.cfg", kConfig);
    writeFile("run/telix.cap", capture);
    if (std::string skip = c.setUp(at); !skip.empty()) {
      skipped += "; " + c.name + ": " + skip;
      std::filesystem::remove_all(at);
      continue;
    }
    RunResult run = runQuenfor({}, at);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.output.find("\r\n" + c.reason + "\r\n        0 file(s) copied\r\n"))
        << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
    EXPECT_EQ(std::string::npos, run.output.find("1 file(s) copied"));
    EXPECT_TRUE(capture == readFile("run/telix.cap"));
    EXPECT_TRUE(std::filesystem::exists(at / "mudtemp"));
    std::system(("chattr -i '" + (at / "capture.old").string() + "' 2>/dev/null").c_str());
    disk.reset();
    std::filesystem::remove_all(at);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run" << skipped;
}

// The work file is the program's own: a link named mudtemp is replaced, and
// the file it points to is never written.
TEST_F(RotationRunTest, LinkNamedMudtempIsNotWrittenThrough) {
  writeFile("outside", "precious\r\n");
  std::filesystem::create_symlink(dir / "outside", "mudtemp");
  writeFile("telix.cap", "You hit the rat for 4 damage!\r\n");
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("precious\r\n", readFile("outside"));
  EXPECT_EQ("You hit the rat for 4 damage!\r\n", readFile("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
}

// One run at a time in a directory: while a run waits at its key, a second
// (with or without -n) reads and writes nothing, says why on a line of its
// own and ends with status 1; -j, which reads only, is never refused and
// writes nothing either; the first then rotates as usual.
TEST_F(RotationRunTest, ASecondRunInTheDirectoryWaitsForNothing) {
  const std::string capture = captureOf(100 * 1000);
  writeFile("telix.cap", capture);
  ChildProcess first({}, dir);
  ASSERT_TRUE(first.readUntil("Hit any key to continue.."));
  const std::string work = readFile("mudtemp");
  writeFile("quenfor.dat", "the first run's report\r\n");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-n"}}) {
    RunResult second = runQuenfor(arguments, dir);
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("Another quenfor run is working in this directory\n", second.output);
  }
  RunResult json = runQuenfor({"-j"}, dir);
  EXPECT_EQ(0, json.status) << json.output;
  EXPECT_NE(std::string::npos, json.output.find("\"lines\": 2340,")) << json.output;
  EXPECT_TRUE(work == readFile("mudtemp"));
  EXPECT_EQ("the first run's report\r\n", readFile("quenfor.dat"));
  EXPECT_TRUE(capture == readFile("telix.cap"));
  first.writeInput("k");
  EXPECT_EQ(0, first.finish());
  EXPECT_TRUE(capture == readFile("capture.old"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
}

// A capture renamed away and a new file put in its place while the run
// waits at its key (a log rotator) is not rotated: neither file changes.
TEST_F(RotationRunTest, ACaptureReplacedDuringTheRunIsNotRotated) {
  const std::string capture = captureOf(50 * 1000);
  writeFile("telix.cap", capture);
  ChildProcess child({}, dir);
  ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
  std::filesystem::rename("telix.cap", "telix.cap.1");
  std::string fresh;
  for (int i = 0; i < 50; ++i) fresh += "You hit the rat for " + std::to_string(i) + " damage!\r\n";
  writeFile("telix.cap", fresh);
  child.writeInput("k");
  EXPECT_EQ(1, child.finish());
  EXPECT_NE(std::string::npos,
            child.stdoutBytes.find("The capture was moved or replaced while the run went on\r\n        0 file(s) copied"));
  EXPECT_TRUE(capture == readFile("telix.cap.1"));
  EXPECT_TRUE(fresh == readFile("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

// A capture that is still the same file but no longer holds what the run
// read, while the run waits at its key: a copy-and-truncate log rotator
// (cp telix.cap x; truncate -s 0 telix.cap) after which the recording goes
// on, or a recorder without -a that starts the file anew with more than was
// read. The run stops before it rotates, with one line and status 1;
// neither file changes, and every line recorded since stands in the
// capture.
TEST_F(RotationRunTest, ACaptureCutShortOrWrittenAnewIsNotRotated) {
  const std::string capture = captureOf(200 * 1000);
  for (const bool longer : {false, true}) {
    SCOPED_TRACE(longer ? "written anew, longer than what was read" : "copied and truncated");
    writeFile("telix.cap", capture);
    std::filesystem::remove("capture.old");
    ChildProcess child({}, dir);
    ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
    std::filesystem::copy_file("telix.cap", "x", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file("telix.cap", 0);
    std::string recorded = longer ? "Script started on a new session\r\n" + captureOf(300 * 1000) : "";
    for (int i = 0; i < 50; ++i) recorded += Recorder::lineText(i) + "\r\n";
    {
      std::ofstream out("telix.cap", std::ios::binary | std::ios::app);
      out << recorded;
    }
    child.writeInput("k");
    EXPECT_EQ(1, child.finish());
    EXPECT_NE(std::string::npos, child.stdoutBytes.find("The capture was cut short or written anew while the run "
                                                        "went on\r\n        0 file(s) copied"))
        << child.stdoutBytes.substr(child.stdoutBytes.size() > 300 ? child.stdoutBytes.size() - 300 : 0);
    EXPECT_TRUE(recorded == readFile("telix.cap"));
    EXPECT_TRUE(capture == readFile("x"));
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
    EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
  }
}

// Lines recorded after the pass, while the run waits at its key, come after
// the copy of the capture that was begun before the pass: capture.old holds
// them too (the capture as it stood when it was copied), and the rotated
// capture keeps them, each once, after the kept lines.
TEST_F(RotationRunTest, LinesRecordedWhileTheRunWaitsAreInCaptureOldAndKept) {
  const std::string capture = captureOf(2 * 1000 * 1000);
  writeFile("telix.cap", capture);
  ChildProcess child({}, dir);
  ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
  std::string recorded;
  for (int i = 0; i < 50; ++i) recorded += Recorder::lineText(i) + "\r\n";
  recorded += "You hit the gob";  // a line not finished yet
  {
    std::ofstream out("telix.cap", std::ios::binary | std::ios::app);
    out << recorded;
  }
  child.writeInput("k");
  ASSERT_EQ(0, child.finish()) << child.stdoutBytes.substr(child.stdoutBytes.size() > 300 ? child.stdoutBytes.size() - 300 : 0);
  EXPECT_TRUE(capture + recorded == readFile("capture.old"));
  const std::string rotated = readCapture("telix.cap");
  EXPECT_LT(rotated.size(), capture.size());
  EXPECT_TRUE(rotated.ends_with(recorded));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(1, countOf(rotated, Recorder::lineText(i))) << i;
}

// The rotated capture is text: the padding between the kept lines and the
// unread bytes is lines of blanks, so grep reads it as text and not as a
// binary file; the next run reads those lines as lines and keeps none.
TEST_F(RotationRunTest, ARotatedCaptureIsText) {
  std::string capture;
  for (int i = 0; i < 60; ++i)
    capture += (i % 2 == 0 ? "You CRITICALLY hit the rat for " : "You hit the rat for ") + std::to_string(i) + " damage!\r\n";
  capture += "<312hp> You miss the rat.\r\n";  // cut at its marker: padding where it stood
  const std::string unread = "You hit the rat for 5 dam";
  writeFile("telix.cap", capture + unread);
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  const std::string rotated = readFile("telix.cap");
  EXPECT_EQ(std::string::npos, rotated.find('\0'));
  EXPECT_GT(rotated.size(), readCapture("telix.cap").size()) << "no padding to look at";
  FILE* grep = ::popen("grep -c CRITICALLY telix.cap 2>&1", "r");
  ASSERT_NE(nullptr, grep);
  char found[128] = {};
  const size_t got = std::fread(found, 1, sizeof found - 1, grep);
  ::pclose(grep);
  EXPECT_EQ("30\n", std::string(found, got));
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  EXPECT_TRUE(readCapture("telix.cap").starts_with("You CRITICALLY hit the rat for 0 damage!\r\n"));
  EXPECT_TRUE(readCapture("telix.cap").ends_with("You miss the rat.\r\n" + unread));
}

// capture.old and mudtemp are made anew: a symbolic link of either name
// (to a file elsewhere, or dangling), or a hard link, is replaced, and the
// file behind it, or its other name, stays as it was.
TEST_F(RotationRunTest, LinksNamedCaptureOldOrMudtempAreNeverWrittenThrough) {
  const std::string capture = "noise\r\nYou hit the rat for 4 damage!\r\n";
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"capture.old a symlink to a file elsewhere",
       [&] {
         writeFile("outside", "precious\r\n");
         std::filesystem::create_symlink(dir / "outside", "capture.old");
       },
       [&] { EXPECT_EQ("precious\r\n", readFile("outside")); }},
      {"capture.old a dangling symlink", [&] { std::filesystem::create_symlink(dir / "nowhere", "capture.old"); },
       [&] { EXPECT_FALSE(std::filesystem::exists("nowhere")); }},
      {"capture.old a hard link kept as an archive",
       [&] {
         writeFile("capture.old", "last week\r\n");
         std::filesystem::create_hard_link("capture.old", "archive");
       },
       [&] { EXPECT_EQ("last week\r\n", readFile("archive")); }},
      {"mudtemp a hard link to another file",
       [&] {
         writeFile("other", "another file\r\n");
         std::filesystem::create_hard_link("other", "mudtemp");
       },
       [&] { EXPECT_EQ("another file\r\n", readFile("other")); }},
      {"mudtemp a symlink to a file elsewhere",
       [&] {
         writeFile("outside", "precious\r\n");
         std::filesystem::create_symlink(dir / "outside", "mudtemp");
       },
       [&] { EXPECT_EQ("precious\r\n", readFile("outside")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"capture.old", "mudtemp", "outside", "archive", "other"}) std::filesystem::remove(name);
    writeFile("telix.cap", capture);
    c.setUp();
    RunResult run = runQuenfor({}, dir);
    EXPECT_EQ(0, run.status);
    c.check();
    EXPECT_FALSE(std::filesystem::is_symlink("capture.old"));
    EXPECT_EQ(capture, readFile("capture.old"));
    EXPECT_EQ("You hit the rat for 4 damage!\r\n", readCapture("telix.cap"));
    EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  }
}

// Ctrl+C, SIGTERM or SIGHUP while the capture is copied to a larger
// capture.old: capture.old is the old one, untouched, or the capture
// whole; never a mix. The signal comes at many instants of the copy.
TEST_F(RotationRunTest, ASignalDuringTheCopyLeavesCaptureOldWholeOrAsItWas) {
  const std::string capture = captureOf(15 * 1000 * 1000);
  const std::string older = std::string(20 * 1000 * 1000, 'o');
  int sawOld = 0, sawNew = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int delayMs : {0, 2, 5, 10, 20}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delayMs) + " ms");
      writeFile("telix.cap", capture);
      writeFile("capture.old", older);
      ChildProcess child({}, dir);
      ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
      child.writeInput("k");
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      child.signal(signal);
      child.finish();
      const std::string old = readFile("capture.old");
      EXPECT_TRUE(old == older || old == capture) << old.size() << " bytes";
      sawOld += old == older;
      sawNew += old == capture;
      EXPECT_FALSE(std::filesystem::exists("capture.old.part"));
      EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
      // The capture is as it was, or rotated whole.
      const std::string now = readCapture("telix.cap");
      EXPECT_TRUE(now == capture || (now.size() < capture.size() && now.starts_with("You hit the goblin")));
    }
  }
  std::cout << "[  NOTE    ] capture.old untouched in " << sawOld << " runs, the new one whole in " << sawNew << "\n";
}

// capture.old is a FIFO whose reader takes nothing: the rotation's copy
// fills it and waits for the reader. Ctrl+C, SIGTERM or SIGHUP while it
// waits end the run at once, the capture as it was.
TEST_F(RotationRunTest, ASignalWhileTheCopyWaitsOnAFifoEndsTheRunAtOnce) {
  const std::string capture = captureOf(300 * 1000);  // more than a pipe holds
  for (auto [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}}) {
    SCOPED_TRACE(strsignal(signal));
    writeFile("telix.cap", capture);
    std::filesystem::remove("capture.old");
    ASSERT_EQ(0, mkfifo("capture.old", 0600));
    const int reader = ::open("capture.old", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    ChildProcess child({}, dir);
    ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
    child.writeInput("k");
    pollfd copying{reader, POLLIN, 0};
    ASSERT_EQ(1, poll(&copying, 1, 20000)) << "the copy never began";
    child.signal(signal);
    EXPECT_EQ(status, child.finish(std::chrono::seconds(10))) << "the run went on waiting";
    ::close(reader);
    EXPECT_TRUE(capture == readCapture("telix.cap"));
    EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
  }
}

// Names that the host refuses for reasons without a number of their own.
TEST_F(RotationRunTest, NameTooLongOrALoopIsNotFound) {
  std::filesystem::create_symlink("LOOP.CAP", "LOOP.CAP");
  for (const std::string& name : {std::string(300, 'N'), "LOOP.CAP"s}) {
    RunResult run = runQuenfor({name}, dir);
    EXPECT_EQ(1, run.status) << name.size();
    EXPECT_NE(std::string::npos, run.output.find("Couldn't find capture file: ")) << name.size();
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
  }
}

}  // namespace

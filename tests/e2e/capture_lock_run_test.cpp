// One capture reached from two directories (a name such as ../a/telix.cap,
// a symbolic link, another letter case): only one run at a time may rotate
// it, whatever directory it runs in, and a run that only reads it (-n, -j)
// never reads it half rewritten. The real program with pipes, in two
// scratch directories, beside a recorder that keeps appending.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "e2e/in_process_run.h"
#include "e2e/recorder.h"
#include "rotation/capture_lock.h"
#include "block_steps.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;

// Two directories, a and b, each with the configuration; the capture is
// a/telix.cap.
class CaptureLockRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    a = dir / "a";
    b = dir / "b";
    std::filesystem::create_directory(a);
    std::filesystem::create_directory(b);
    writeFile(a / "quenfor.cfg", kConfig);
    writeFile(b / "quenfor.cfg", kConfig);
  }
  // The sweep of the tests of a rotation killed in b (below).
  void sweepRotationFromB(int blocks, services::Loss loss);
  std::filesystem::path a, b;
};

// Room lines and combat lines, `blocks` times 3 combat lines of 5.
std::string captureOf(int blocks) {
  const std::string& block = kCaptureBlock;
  std::string capture;
  capture.reserve(block.size() * static_cast<size_t>(blocks));
  for (int i = 0; i < blocks; ++i) capture += block;
  return capture;
}

// The names of a directory's entries, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The whole number after `"key": ` in a -j object; -1 when it has none.
long long jsonCount(const std::string& object, const std::string& key) {
  const size_t at = object.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  return std::atoll(object.c_str() + at + key.size() + 4);
}

// While a run in a waits at its key, a run that may rotate in b, reaching
// the same capture by any name, is refused on a line of its own with
// status 1 and touches nothing; -n and -j in b, which only read, still run.
// The recorder appends all along; when the first run rotates at last, not
// one of its lines is lost or doubled.
TEST_F(CaptureLockRunTest, ASecondRunFromAnotherDirectoryIsRefused) {
  writeFile(a / "telix.cap", captureOf(2000));
  std::filesystem::create_symlink("../a/telix.cap", b / "link.cap");
  std::filesystem::create_directory(b / "logs");
  std::filesystem::create_symlink("../../a", b / "logs" / "A");
  Recorder recorder((a / "telix.cap").string(), 0, 1, 1ms);
  ASSERT_TRUE(recorder.opened());
  ChildProcess first({}, a);
  ASSERT_TRUE(first.readUntil("Hit any key to continue..")) << first.stdoutBytes;
  const std::vector<std::string> before = entriesOf(b);
  const std::vector<std::string> names = {"../a/telix.cap", "link.cap", "../A/Telix.Cap", (a / "telix.cap").string(),
                                          "logs/a/TELIX.CAP"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    RunResult second = runQuenfor({name}, b);
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("Another quenfor run is working on this capture\n", second.output);
    EXPECT_EQ(before, entriesOf(b));
  }
  RunResult figures = runQuenfor({"-n", "../a/telix.cap"}, b, "");
  EXPECT_EQ(0, figures.status) << figures.output;
  RunResult json = runQuenfor({"-j", "link.cap"}, b, "");
  EXPECT_EQ(0, json.status) << json.output;
  EXPECT_LE(6000, jsonCount(json.output, "swings")) << json.output;
  std::this_thread::sleep_for(50ms);
  first.writeInput("k");
  EXPECT_EQ(0, first.finish()) << first.stdoutBytes;
  std::this_thread::sleep_for(20ms);
  recorder.stop();
  EXPECT_LE(50, recorder.linesWritten());
  expectEveryRecordedLine(readCapture(a / "telix.cap"), recorder.linesWritten());
}

// Two runs that may rotate started at the same moment in a and in b, each
// given its key at once, beside a recorder: each either rotates or is
// refused, and the recorder's lines all stand in the capture once.
TEST_F(CaptureLockRunTest, RunsStartedAtOnceFromTwoDirectoriesLoseNothing) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    writeFile(a / "telix.cap", captureOf(attempt % 2 == 0 ? 20000 : 100));
    Recorder recorder((a / "telix.cap").string(), 0, 1, 200us);
    ASSERT_TRUE(recorder.opened());
    ChildProcess inA({}, a);
    ChildProcess inB({"../a/telix.cap"}, b);
    inA.writeInput("k");
    inB.writeInput("k");
    const int statusA = inA.finish(), statusB = inB.finish();
    for (const auto& [status, child] : {std::pair{statusA, &inA}, std::pair{statusB, &inB}}) {
      if (status == 1)
        EXPECT_EQ("Another quenfor run is working on this capture\n", child->stdoutBytes);
      else
        EXPECT_EQ(0, status) << child->stdoutBytes;
    }
    EXPECT_TRUE(statusA == 0 || statusB == 0);
    std::this_thread::sleep_for(10ms);
    recorder.stop();
    expectEveryRecordedLine(readCapture(a / "telix.cap"), recorder.linesWritten());
    std::filesystem::remove_all(a / "capture.old");
    std::filesystem::remove_all(b / "capture.old");
  }
}

// -j polled every few milliseconds, from the capture's directory and from
// another at the same time, through whole rotating runs beside a recorder: each poll gives
// the counts of the capture as it stood whole, before a rewrite or after
// it, never in between. Before each run a session's worth of room and
// combat lines is appended (so each rewrite changes the capture's front).
// The rotation keeps every combat line and the recorder writes only combat
// lines, so a poll's swings are the combat lines appended and the
// recorder's lines finished by then: never more than those begun by the
// poll's end, never fewer than those written by its start (a rewrite read
// half done counts kept lines twice, or misses those not yet moved). A poll
// waits for a rewrite under way; one that waited longer than a second says
// so and has status 1.
TEST_F(CaptureLockRunTest, JsonPolledThroughRotatingRunsCountsWholeCaptures) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  constexpr int kSessionBlocks = 20000;
  const std::string session = captureOf(kSessionBlocks);
  writeFile(a / "telix.cap", session);
  std::atomic<long long> swingsBegun{3LL * kSessionBlocks}, swingsWritten{3LL * kSessionBlocks};
  Recorder recorder((a / "telix.cap").string(), 0, 1, 200us);
  ASSERT_TRUE(recorder.opened());
  const int appender = ::open((a / "telix.cap").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_LE(0, appender);
  std::atomic<bool> rotating{true};
  std::atomic<int> polls{0}, counted{0};
  // Two pollers at once, one in the capture's directory and one in b, so
  // that reads also overlap one another.
  auto poll = [&](bool here) {
    while (rotating) {
      const long long fewest = swingsWritten + recorder.linesWritten() - 1;  // a line may be on its way
      RunResult run = runQuenfor(here ? std::vector<std::string>{"-j"} : std::vector<std::string>{"-j", "../a/telix.cap"},
                                 here ? a : b, "");
      const long long most = swingsBegun + recorder.linesWritten();
      ++polls;
      if (run.status == 1 && run.output.find("Another quenfor run is rotating this capture") != std::string::npos)
        continue;
      ASSERT_EQ(0, run.status) << run.output;
      const long long swings = jsonCount(run.output, "swings");
      EXPECT_LE(fewest, swings) << run.output;
      EXPECT_GE(most, swings) << run.output;
      ++counted;
      std::this_thread::sleep_for(2ms);
    }
  };
  std::thread inA(poll, true), inB(poll, false);
  // The pollers stop and are joined however the test ends (an ASSERT
  // below returns at once): a thread left joinable would end the whole
  // test program without the failure's message.
  struct StopPollers {
    std::atomic<bool>& rotating;
    std::thread& inA;
    std::thread& inB;
    ~StopPollers() {
      rotating = false;
      if (inA.joinable()) inA.join();
      if (inB.joinable()) inB.join();
    }
  } stopPollers{rotating, inA, inB};
  for (int run = 0; run < 10; ++run) {
    swingsBegun += 3LL * kSessionBlocks;
    ASSERT_EQ(static_cast<ssize_t>(session.size()), ::write(appender, session.data(), session.size()));
    swingsWritten += 3LL * kSessionBlocks;
    std::this_thread::sleep_for(30ms);
    ChildProcess child({}, a);
    ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
    child.writeInput("k");
    EXPECT_EQ(0, child.finish()) << child.stdoutBytes;
  }
  rotating = false;
  inA.join();
  inB.join();
  ::close(appender);
  recorder.stop();
  EXPECT_LT(0, counted.load()) << polls << " polls";
  expectEveryRecordedLine(readCapture(a / "telix.cap"), recorder.linesWritten());
  // -j wrote nothing in either directory.
  EXPECT_FALSE(std::filesystem::exists(b / "mudtemp"));
  EXPECT_FALSE(std::filesystem::exists(b / "quenfor.dat"));
}

// A rotation of a/telix.cap run from b, killed at every host call in turn:
// while it is unfinished, the capture is marked beside it, so a run from a
// (-j, -n, or one that rotates) never reads it half rewritten: it either
// reads it whole (before the rewrite began or after it ended: the combat
// lines all there once, as the rotation keeps every one) or stops with
// status 1, saying where the rotation was begun, and changes nothing. The
// next run in b finishes the rotation, and the mark goes with it. A small
// capture (rewritten over its read part) and a larger one (whose read
// part's whole blocks are removed, where the file system can), killed; and
// the larger with the machine going down at each call (what was not synced
// is lost): the mark is on disk before the capture is changed.
void CaptureLockRunTest::sweepRotationFromB(int blocks, services::Loss loss) {
  const std::string capture = captureOf(blocks);
  const long long swings = 3LL * blocks;
  int refused = 0;
  bool whole = false;
  // The calls before the rotation are those of a run that only reads
  // (give or take the few of its locks and its end): the sweep begins a
  // little before they end.
  writeFile(a / "telix.cap", capture);
  auto* readingCalls = static_cast<int64_t*>(
      ::mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(readingCalls));
  ASSERT_EQ(0, runProgramInChild(b.string(), services::HostCallPlan{}, [] {}, readingCalls, nullptr, "/dev/null",
                                 {"-n", "../a/telix.cap"}));
  const int64_t firstStop = std::max<int64_t>(1, *readingCalls - 12);
  ::munmap(readingCalls, sizeof(int64_t));
  ASSERT_LT(20, firstStop);
  for (int64_t stopAt = firstStop; !whole && stopAt < 100000; ++stopAt) {
    SCOPED_TRACE("killed at call " + std::to_string(stopAt));
    std::filesystem::remove_all(b);
    std::filesystem::create_directory(b);
    writeFile(b / "quenfor.cfg", kConfig);
    for (const char* name : {"telix.cap", "capture.old", "telix.cap.rot", "quenfor.hist"})
      std::filesystem::remove(a / name);
    writeFile(a / "telix.cap", capture);
    services::HostCallPlan plan;
    plan.stopAt = stopAt;
    plan.loss = loss;
    int64_t calls = 0;
    const int status = runProgramInChild(b.string(), plan, [] {}, &calls, nullptr, "/dev/null", {"../a/telix.cap"});
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    whole = status == 0;
    const bool marked = std::filesystem::exists(a / "telix.cap.rot");
    const std::string before = readFile(a / "telix.cap");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-j"}, std::vector<std::string>{"-n"}, std::vector<std::string>{}}) {
      SCOPED_TRACE(arguments.empty() ? "rotating" : arguments[0]);
      RunResult run = runQuenfor(arguments, a, arguments.empty() ? "k" : "");
      if (run.status == 1 && run.output.find("is unfinished; it was begun in " + b.string() + ": run quenfor there") !=
                                 std::string::npos) {
        EXPECT_TRUE(marked);
        EXPECT_TRUE(before == readFile(a / "telix.cap"));
        ++refused;
        continue;
      }
      ASSERT_EQ(0, run.status) << run.output;
      if (arguments.empty()) continue;
      if (arguments[0] == "-j") {
        EXPECT_EQ(swings, jsonCount(run.output, "swings")) << run.output;
      } else {
        EXPECT_NE(std::string::npos, run.output.find("Damage/Swing = 13.33")) << run.output;
      }
    }
    // The run in b finishes what it began; then the capture is whole, and
    // no mark is left (one that marked nothing was tidied by -n from a).
    RunResult next = runQuenfor({"-j", "../a/telix.cap"}, b, "");
    EXPECT_EQ(0, next.status) << next.output;
    EXPECT_EQ(swings, jsonCount(next.output, "swings")) << next.output;
    EXPECT_FALSE(std::filesystem::exists(a / "telix.cap.rot"));
    EXPECT_FALSE(std::filesystem::exists(b / "quenfor.rot"));
  }
  EXPECT_TRUE(whole);
  // Some kills fell inside the rewrite, where the runs from a stopped.
  EXPECT_LT(0, refused);
}

TEST_F(CaptureLockRunTest, ASmallRotationKilledInAnotherDirectoryIsFoundBesideTheCapture) {
  sweepRotationFromB(20, services::Loss::None);
}
TEST_F(CaptureLockRunTest, ALargerRotationKilledInAnotherDirectoryIsFoundBesideTheCapture) {
  sweepRotationFromB(600, services::Loss::None);
}
TEST_F(CaptureLockRunTest, ARotationInAnotherDirectoryCutByAMachineDownIsFoundBesideTheCapture) {
  sweepRotationFromB(600, services::Loss::Unsynced);
}

// A file of the player's own under the mark's name beside the capture is
// left alone: the rotation from b does not begin, says which file is in
// the way, and ends with status 1; the capture and that file stay as they
// were.
TEST_F(CaptureLockRunTest, APlayersFileUnderTheMarksNameIsLeftAlone) {
  const std::string capture = captureOf(100);
  writeFile(a / "telix.cap", capture);
  writeFile(a / "telix.cap.rot", "the player's notes\r\n");
  RunResult run = runQuenfor({"../a/telix.cap"}, b);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("The file " + (std::filesystem::canonical(a) / "telix.cap.rot").string() +
                            " is not quenfor's own; move it away to rotate the capture"))
      << run.output;
  EXPECT_TRUE(capture == readFile(a / "telix.cap"));
  EXPECT_EQ("the player's notes\r\n", readFile(a / "telix.cap.rot"));
  EXPECT_FALSE(std::filesystem::exists(b / "quenfor.rot"));
}

// A run that only reads lets the capture's gate go once its pass has read
// the capture: a -n in b whose configuration's markers meet no line of
// a's capture waits at the key of its error screen, and meanwhile a run in
// a rotates that capture (its rewrite would wait for the gate otherwise).
TEST_F(CaptureLockRunTest, AReadingRunWaitingAtItsErrorKeyKeepsNoRotationWaiting) {
  writeFile(a / "telix.cap", captureOf(100));
  std::string otherMarkers = kConfig;
  otherMarkers.replace(otherMarkers.find("You hit"), 7, "Zap hit");
  otherMarkers.replace(otherMarkers.find("You CRITICALLY hit"), 18, "Zap CRITICALLY hit");
  otherMarkers.replace(otherMarkers.find("You miss"), 8, "Zap miss");
  writeFile(b / "quenfor.cfg", otherMarkers);
  ChildProcess reading({"-n", "../a/telix.cap"}, b);
  ASSERT_TRUE(reading.readUntil("Hit any key to continue..")) << reading.stdoutBytes;
  ASSERT_NE(std::string::npos, reading.stdoutBytes.find("Overflow")) << reading.stdoutBytes;
  ChildProcess rotating({}, a);
  rotating.writeInput("k");
  EXPECT_EQ(0, rotating.finish(std::chrono::seconds(20))) << rotating.stdoutBytes;
  reading.writeInput("k");
  EXPECT_EQ(1, reading.finish());
  EXPECT_TRUE(captureOf(100) == readFile(a / "capture.old"));
}

// Whether another open file waits for a lock of the file with inode `inode`
// (a line of /proc/locks marked "->"), looked for until `limit` passes.
bool lockAwaited(ino_t inode, std::chrono::milliseconds limit) {
  const std::string file = ":" + std::to_string(inode) + " ";
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find(" -> ") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

// The rotation's rewrite waits for a run that reads the capture (here the
// test itself holds the capture's gate as such a run does) to finish; a
// Ctrl+C, SIGTERM or SIGHUP while it waits ends the run at once, with
// nothing of the rewrite begun.
TEST_F(CaptureLockRunTest, SignalWhileTheRewriteWaitsForAReaderEndsTheRunAtOnce) {
  const std::string capture = captureOf(100);
  for (auto [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}}) {
    SCOPED_TRACE(strsignal(signal));
    writeFile(a / "telix.cap", capture);
    std::filesystem::remove(a / "capture.old");
    services::CaptureHold reading = services::enterReadingGate((a / "telix.cap").string());
    ASSERT_EQ(services::CaptureHold::State::Held, reading.state());
    ChildProcess rotating({}, a);
    rotating.writeInput("k");
    struct stat info;
    ASSERT_EQ(0, ::stat((a / "telix.cap").c_str(), &info));
    ASSERT_TRUE(lockAwaited(info.st_ino, 20s)) << "the rewrite never waited for the gate";
    rotating.signal(signal);
    EXPECT_EQ(status, rotating.finish(10s)) << rotating.stdoutBytes;
    reading.release();
    EXPECT_TRUE(capture == readFile(a / "telix.cap"));
    EXPECT_FALSE(std::filesystem::exists(a / "quenfor.rot"));
  }
}

// The write end of a pipe on which the run in the child says that it tries
// the directory's lock again, and how often it has tried.
int triesAgain = -1;
int lockTries = 0;

void noteLockTries(int64_t, services::HostCall call) {
  if (call != services::HostCall::Lock || ++lockTries != 2) return;
  (void)!::write(triesAgain, "!", 1);
}

// A run that finds another holding the directory while quenfor.rot stands
// there (a recovery under way, as -j makes one) waits for it, a second at
// most, instead of refusing: here the test holds the directory's lock as a
// recovery would, and once the run (in a child, -n or rotating) has tried
// the lock a second time, lets it go with the record; the run then goes on
// as usual. When the test keeps both, -n refuses after the second and -j
// reads the figures all the same, leaving the record alone.
TEST_F(CaptureLockRunTest, ARunWaitsForARecoveryHoldingTheDirectory) {
  writeFile(a / "telix.cap", captureOf(100));
  const int directory = ::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, directory);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-n"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(arguments.empty() ? "rotating" : arguments[0]);
    writeFile(a / "quenfor.rot", "a recovery under way");
    ASSERT_EQ(0, ::flock(directory, LOCK_EX | LOCK_NB));
    int said[2];
    ASSERT_EQ(0, ::pipe(said));
    triesAgain = said[1];
    lockTries = 0;
    std::thread release([&] {
      char byte = 0;
      pollfd waiting{said[0], POLLIN, 0};
      if (::poll(&waiting, 1, 20000) == 1 && ::read(said[0], &byte, 1) == 1) std::filesystem::remove(a / "quenfor.rot");
      ::flock(directory, LOCK_UN);
    });
    services::HostCallPlan plan;
    plan.beforeCall = noteLockTries;
    int64_t calls = 0;
    const int status = runProgramInChild(a.string(), plan, [] {}, &calls, nullptr, "/dev/null", arguments);
    ::close(said[1]);
    release.join();
    ::close(said[0]);
    EXPECT_EQ(0, status);
    EXPECT_FALSE(std::filesystem::exists(a / "quenfor.rot"));
  }
  writeFile(a / "quenfor.rot", "a recovery that takes long");
  ASSERT_EQ(0, ::flock(directory, LOCK_EX | LOCK_NB));
  RunResult refused = runQuenfor({"-n"}, a, "");
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("Another quenfor run is working in this directory\n", refused.output);
  RunResult json = runQuenfor({"-j"}, a, "");
  EXPECT_EQ(0, json.status) << json.output;
  EXPECT_EQ(300, jsonCount(json.output, "swings")) << json.output;
  EXPECT_EQ("a recovery that takes long", readFile(a / "quenfor.rot"));
  ::close(directory);
}

}  // namespace

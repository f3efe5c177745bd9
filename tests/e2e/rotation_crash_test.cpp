// A whole run killed, or failed, at every host call in turn: in a forked
// child the run goes in-process with the host-call plan set to kill it
// (SIGKILL) or fail the call (EIO, ENOSPC), with and without a recorder that
// appends to the capture between calls, or to crash the machine there (what
// no sync made durable is lost, all of it or all but each file's newest
// change; and just after the run, when it ends first); then the real
// program runs once more as a player would. Every combat line of the capture and every line
// the recorder wrote must then stand in the capture exactly once, whole and
// in order, the figures must be those of a clean run over the same lines,
// and nothing of the rotation may be left over.

#include <fcntl.h>
#include <linux/falloc.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyzer/driver.h"
#include "e2e/child_process.h"
#include "e2e/child_sharing_test.h"
#include "e2e/e2e_files.h"
#include "e2e/in_process_run.h"
#include "e2e/scratch_disk.h"
#include "host/host_call_plan.h"
#include "temp_dir.h"

namespace {

using services::HostCall;
using services::hostCallPlan;

// What the child and the test share: the calls of a run, the recorder's
// bytes written so far.
struct Shared {
  int64_t calls = 0;
  int64_t recordedBytes = 0;
  int allocateModes = 0;
};
Shared* shared = nullptr;

// The recorder's stream: numbered combat lines, written in pieces.
std::string recordedStream(int64_t bytes) {
  std::string stream;
  for (int number = 0; static_cast<int64_t>(stream.size()) < bytes; ++number) {
    char line[64];
    std::snprintf(line, sizeof line, "You hit the goblin #%06d for 7 damage!\r\n", number);
    stream += line;
  }
  return stream.substr(0, static_cast<size_t>(bytes));
}

enum class Recording { None, Lines, Chunks };
Recording recording = Recording::None;
int recorderFd = -1;
std::string stream;  // what the recorder writes, in order

// The recorder's step before a host call: one line before each call, or a
// chunk of 4093 bytes (pieces that cut lines) before every fourth; not
// before a read, which would then chase the recorder for ever.
bool quietFromRename = false;  // the recorder stops once capture.old is made

void recordBetweenCalls(int64_t, HostCall call) {
  static int64_t steps = 0;
  static bool quiet = false;
  if (call == HostCall::Rename && quietFromRename) quiet = true;
  if (recording == Recording::None || recorderFd < 0 || quiet || call == HostCall::Read || call == HostCall::ReadAt)
    return;
  // A bounded recording: the pass would otherwise read on as long as it lasts.
  if (shared->recordedBytes > (recording == Recording::Lines ? 60 * 45 : 16 * 4093)) return;
  size_t count = 0;
  if (recording == Recording::Lines) {
    count = stream.find("\r\n", static_cast<size_t>(shared->recordedBytes)) + 2 - static_cast<size_t>(shared->recordedBytes);
  } else if (++steps % 4 == 0) {
    count = 4093;
  }
  if (count == 0) return;
  if (static_cast<size_t>(shared->recordedBytes) + count > stream.size()) return;
  if (::write(recorderFd, stream.data() + shared->recordedBytes, count) == static_cast<ssize_t>(count))
    shared->recordedBytes += static_cast<int64_t>(count);
}

// One run in-process in a child in `dir`, with the plan given; its status
// (128 + signal when a signal ended it).
int runInChild(const std::filesystem::path& dir, int64_t stopAt, int64_t failAt, int failError,
               services::Loss loss = services::Loss::None) {
  services::HostCallPlan plan;
  plan.loss = loss;
  plan.stopAt = stopAt;
  plan.failAt = failAt;
  plan.failError = failError;
  plan.beforeCall = recordBetweenCalls;
  return runProgramInChild(
      dir.string(), plan,
      [] { recorderFd = recording == Recording::None ? -1 : open("telix.cap", O_WRONLY | O_APPEND | O_CLOEXEC); },
      &shared->calls, &shared->allocateModes, std::filesystem::absolute("run.out").string());
}


// The forms of the rewrite (capture_rewrite.h), as a test sees which one a
// run took: by the range steps that worked, and whether the capture kept
// its size (the plain form writes in place).
enum class Form { Plain, Collapse, Insert, Move };
const char* nameOf(Form form) {
  return form == Form::Plain ? "plain" : form == Form::Collapse ? "collapse" : form == Form::Insert ? "insert" : "move";
}
Form formTaken(int allocateModes, size_t sizeBefore, size_t sizeAfter) {
  if ((allocateModes & FALLOC_FL_COLLAPSE_RANGE) != 0) return Form::Collapse;
  if ((allocateModes & FALLOC_FL_INSERT_RANGE) != 0) return Form::Insert;
  return sizeBefore == sizeAfter ? Form::Plain : Form::Move;
}

// A capture of `lines` lines, a combat line among `every` others; with
// `bareCr`, bare CR line ends and combat lines that begin at their marker,
// so that the work file is longer than the part read.
std::string captureOf(int lines, int every, bool bareCr) {
  std::string capture;
  const char* end = bareCr ? "\r" : "\r\n";
  for (int i = 0; i < lines; ++i) {
    if (i % every == 0)
      capture += (bareCr ? "" : "<312hp> ") + ("You hit the rat for " + std::to_string(i % 40) + " damage!") + end;
    else if (i % every == 1)
      capture += "You miss the rat." + std::string(end);
    else
      capture += "The rat squeaks and scurries about the room, line " + std::to_string(i) + end;
  }
  return capture;
}

class RotationCrashTest : public ChildSharingTest<Shared, &shared> {
 protected:
  // How many of the rotation's copies the run in the child reported done.
  static int copiesReported() {
    const std::string output = readFile("run.out");
    int copies = 0;
    for (size_t at = output.find("1 file(s) copied"); at != std::string::npos; at = output.find("1 file(s) copied", at + 1))
      ++copies;
    return copies;
  }

  // The report of a clean run over `capture` + `recorded` (cached: many
  // cases share one).
  std::string cleanReport(const std::string& capture, const std::string& recorded) {
    const std::pair<uint64_t, size_t> key{std::hash<std::string>{}(capture), recorded.size()};
    auto found = reports.find(key);
    if (found != reports.end()) return found->second;
    const std::filesystem::path clean = dir / "clean";
    std::filesystem::create_directories(clean);
    writeFile(clean / "quenfor.cfg", kConfig);
    writeFile(clean / "telix.cap", capture + recorded);
    RunResult run = runQuenfor({"-n"}, clean);
    EXPECT_EQ(0, run.status);
    return reports[key] = readFile(clean / "quenfor.dat");
  }

  // Kills, fails or crashes the run in `at` at every call in turn and
  // checks each outcome after one more ordinary run; the run takes the
  // rewrite's `form`.
  void sweep(const std::filesystem::path& at, const std::string& capture, const char* name, Form form) {
    using services::Loss;
    struct Fault {
      const char* name;
      bool kill;
      int error;
      Recording recording;
      Loss loss = Loss::None;
    };
    // A kill with each recorder; a failed call without one and beside the
    // chunks; a crash of the machine, without one (a recorder that never
    // syncs loses its own unsynced lines in a crash).
    const Fault faults[] = {Fault{"kill", true, 0, Recording::None}, Fault{"kill", true, 0, Recording::Lines},
                            Fault{"kill", true, 0, Recording::Chunks}, Fault{"EIO", false, EIO, Recording::None},
                            Fault{"ENOSPC", false, ENOSPC, Recording::Chunks},
                            Fault{"crash", true, 0, Recording::None, Loss::Unsynced},
                            Fault{"crash keeping each file's newest change", true, 0, Recording::None,
                                  Loss::AllButNewest}};
    // An unoptimised build with the sanitizers is several times slower: there
    // the first fault still meets every call, and each other one every third
    // call, each from its own start, so that between them they too meet
    // every call.
#ifdef NDEBUG
    constexpr int64_t kStride = 1;
#else
    constexpr int64_t kStride = 3;
#endif
    for (size_t f = 0; f < std::size(faults); ++f) {
      const Fault& fault = faults[f];
      const int64_t stride = f == 0 ? 1 : kStride;
      {
        const Recording r = fault.recording;
        recording = r;
        stream = recordedStream(256 << 10);
        // The calls of a whole run with this recorder, counted once.
        writeFile(at / "telix.cap", capture);
        std::filesystem::remove(at / "capture.old");
        *shared = Shared{};
        ASSERT_EQ(0, runInChild(at, 0, 0, 0)) << name;
        const int64_t calls = shared->calls;
        ASSERT_GT(calls, 20) << name;
        if (f == 0) {
          ASSERT_EQ(nameOf(form), nameOf(formTaken(shared->allocateModes, capture.size(),
                                                   std::filesystem::file_size(at / "telix.cap"))));
        }
        // Until a run ends before its call n: the waits for a lull in the
        // recorder's appends make more calls or fewer from run to run.
        for (int64_t n = 1 + static_cast<int64_t>(f) % stride, reached = 1; reached; n += stride) {
          SCOPED_TRACE(std::string(name) + " " + fault.name + " at call " + std::to_string(n) + " of " +
                       std::to_string(calls) + ", recorder " + std::to_string(static_cast<int>(r)));
          writeFile(at / "telix.cap", capture);
          std::filesystem::remove(at / "capture.old");
          std::filesystem::remove(at / "quenfor.hist");
          *shared = Shared{};
          const int status =
              fault.kill ? runInChild(at, n, 0, 0, fault.loss) : runInChild(at, 0, n, fault.error, fault.loss);
          ASSERT_GE(status, 0);
          reached = status == 128 + SIGKILL || shared->calls >= n;
          if (fault.loss != Loss::None) {
            // What the run reported done before the crash was on disk: the
            // copy to capture.old, the capture's rewrite (its record gone),
            // and the whole run when it ended with status 0.
            if (!reached) {
              ASSERT_EQ(0, status);
            }
            const int copies = copiesReported();
            if (copies >= 1) {
              EXPECT_TRUE(capture == readFile(at / "capture.old")) << "capture.old was not on disk";
            }
            if (copies >= 2) {
              EXPECT_TRUE(rotatedOf(capture) == readCapture(at / "telix.cap")) << "the rotated capture was not on disk";
              EXPECT_FALSE(std::filesystem::exists(at / "quenfor.rot")) << "the record of a finished rewrite came back";
              // So was its line of quenfor.hist.
              expectHistoryLines(at, 1);
            }
            if (!reached) {
              for (const char* left : {"mudtemp", "quenfor.rot", "capture.old.part"})
                EXPECT_FALSE(std::filesystem::exists(at / left)) << left << " came back";
            }
          }
          recording = Recording::None;
          const RunResult next = runQuenfor({}, at);
          recording = r;
          ASSERT_EQ(0, next.status) << next.output.substr(next.output.size() > 400 ? next.output.size() - 400 : 0);
          const std::string recorded = stream.substr(0, static_cast<size_t>(shared->recordedBytes));
          const std::string expected = rotatedOf(capture + recorded);
          const std::string found = readCapture(at / "telix.cap");
          ASSERT_TRUE(expected == found) << "capture of " << found.size() << " bytes, " << expected.size()
                                         << " expected";
          EXPECT_EQ(cleanReport(capture, recorded), readFile(at / "quenfor.dat"));
          const std::string old = readCapture(at / "capture.old");
          EXPECT_TRUE(old == expected || old == capture + recorded) << "capture.old of " << old.size() << " bytes";
          // The history has the line of the run that was killed exactly when
          // its rotation happened (the next run then copied the rotated
          // capture to capture.old), never twice, and the next run's line.
          expectHistoryLines(at, old == expected ? 2 : 1);
          for (const char* left : {"mudtemp", "quenfor.rot", "capture.old.part"})
            EXPECT_FALSE(std::filesystem::exists(at / left)) << left;
        }
      }
    }
  }

  std::map<std::pair<uint64_t, size_t>, std::string> reports;

  // quenfor.hist in `at` holds `count` whole lines, each an object with
  // its own rotation token.
  static void expectHistoryLines(const std::filesystem::path& at, size_t count) {
    const std::string history = std::filesystem::exists(at / "quenfor.hist") ? readFile(at / "quenfor.hist") : "";
    std::vector<std::string> tokens;
    for (size_t begin = 0; begin < history.size();) {
      const size_t end = history.find('\n', begin);
      ASSERT_NE(std::string::npos, end) << "a history line without its line end";
      const std::string line = history.substr(begin, end - begin);
      const size_t token = line.find("\"rotation\": \"");
      ASSERT_TRUE(line.front() == '{' && line.back() == '}' && token != std::string::npos) << line;
      tokens.push_back(line.substr(token, 47));
      begin = end + 1;
    }
    EXPECT_EQ(count, tokens.size()) << history;
    if (tokens.size() == 2) {
      EXPECT_NE(tokens[0], tokens[1]);
    }
  }

  // One form of the rewrite on an ext4 in memory (its fsyncs cost little),
  // which only root can mount.
  void sweepOnExt4(Form form, const std::string& capture) {
    const std::filesystem::path at = dir / nameOf(form);
    ScratchDisk disk = ScratchDisk::ext4(at, 32);
    if (!disk.mounted()) GTEST_SKIP() << "the " << nameOf(form) << " form needs an ext4 image on a loop device, which only root can mount";
    writeFile(at / "quenfor.cfg", kConfig);
    sweep(at, capture, nameOf(form), form);
  }
};

// The forms of the rewrite on ext4: a work file that fits before the
// unread part with blocks to spare (collapse), one that nearly fills it
// (plain), one longer than it (insert: bare CR line ends).
TEST_F(RotationCrashTest, CollapseFormKilledOrFailedAtEveryCall) { sweepOnExt4(Form::Collapse, captureOf(600, 6, false)); }
TEST_F(RotationCrashTest, PlainFormKilledOrFailedAtEveryCall) { sweepOnExt4(Form::Plain, captureOf(40, 2, false)); }
TEST_F(RotationCrashTest, InsertFormKilledOrFailedAtEveryCall) { sweepOnExt4(Form::Insert, captureOf(300, 1, true)); }

int signalToRaise = 0;
void raiseBeforeTheCollapse(int64_t, HostCall call) {
  static int allocations = 0;
  // The first allocation takes the capture's room; the second removes
  // its blocks, inside the rewrite.
  if (call == HostCall::Allocate && ++allocations == 2) ::raise(signalToRaise);
}

// A signal that arrives inside the capture's rewrite (before its blocks
// are removed) waits for the rewrite's end: the run then ends by it (or, for
// those the program acts on, at its next step), the capture rotated whole
// and no record left; nothing needs finishing.
TEST_F(RotationCrashTest, SignalsInsideTheRewriteWaitForItsEnd) {
  const std::filesystem::path at = dir / "signals";
  ScratchDisk disk = ScratchDisk::ext4(at, 32);
  writeFile(at / "quenfor.cfg", kConfig);
  const std::string capture = captureOf(600, 6, false);
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    writeFile(at / "telix.cap", capture);
    std::filesystem::remove(at / "capture.old");
    signalToRaise = signal;
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(at.c_str()) != 0) _exit(126);
      int keys[2];
      if (pipe(keys) != 0 || write(keys[1], "k", 1) != 1) _exit(125);
      dup2(keys[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      hostCallPlan = services::HostCallPlan{};
      hostCallPlan.beforeCall = raiseBeforeTheCollapse;
      hostCallPlan.active = true;
      _exit(analyzer::runProgram({}));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    const int ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(signal == SIGINT ? 130 : 128 + signal, ended);
    EXPECT_TRUE(rotatedOf(capture) == readCapture(at / "telix.cap"));
    EXPECT_TRUE(capture == readFile(at / "capture.old"));
    EXPECT_FALSE(std::filesystem::exists(at / "quenfor.rot"));
  }
}

// The move form, on a file system that cannot remove blocks from a file:
// a tmpfs, where the tests run as root. The tail moves down (the work file
// is shorter than the part read) or up (bare CR lines, each kept line
// growing by its LF).
class MoveFormTest : public RotationCrashTest {
 protected:
  void sweepOnTmpfs(const char* name, const std::string& capture) {
    const std::filesystem::path at = dir / "tmpfs";
    ScratchDisk disk = ScratchDisk::tmpfs(at, 16 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "the move form needs a tmpfs, which only root can mount";
    writeFile(at / "quenfor.cfg", kConfig);
    // A byte appended in the instant between the move's last look and its
    // cut can be lost there (the manual says so): the recorder is quiet from
    // the rotation on.
    quietFromRename = true;
    sweep(at, capture, name, Form::Move);
  }
};

TEST_F(MoveFormTest, DownKilledOrFailedAtEveryCall) { sweepOnTmpfs("move down", captureOf(600, 6, false)); }
TEST_F(MoveFormTest, UpKilledOrFailedAtEveryCall) { sweepOnTmpfs("move up", captureOf(300, 1, true)); }

// The copy to capture.old begun before the pass: the call that begins its
// writeback ends it, as a hook in the child sees (its number, in memory
// shared with the test); with `rewriteFront` the hook then writes over the
// capture's first bytes in place, before the pass reads them.
int64_t* earlyCopyCall = nullptr;
bool rewriteFront = false;
constexpr std::string_view kWrittenOver = "You miss the cat, line 0 anew!";

void actAfterEarlyCopy(int64_t number, HostCall call) {
  if (call != HostCall::Writeback || *earlyCopyCall != 0) return;
  *earlyCopyCall = number;
  if (!rewriteFront) return;
  const int fd = ::open("telix.cap", O_WRONLY | O_CLOEXEC);
  (void)!::pwrite(fd, kWrittenOver.data(), kWrittenOver.size(), 0);
  ::close(fd);
}

// A run killed, or the machine down, between the copy begun before the pass
// and the rotation leaves nothing of the copy (it has no name yet), and the
// next run rotates the capture whole. A capture written anew in place just
// after that copy, so that the pass reads other bytes than the copy holds,
// is not rotated: capture.old would be a mix.
TEST_F(RotationCrashTest, TheCopyBegunBeforeThePass) {
  using services::Loss;
  const std::filesystem::path at = dir / "early";
  std::filesystem::create_directories(at);
  writeFile(at / "quenfor.cfg", kConfig);
  const std::string capture = captureOf(600, 6, false);
  earlyCopyCall = shareWithChild<int64_t>();
  ASSERT_NE(nullptr, earlyCopyCall);
  auto runWith = [&](int64_t stopAt, Loss loss) {
    for (const char* name : {"capture.old", "mudtemp", "quenfor.rot", "quenfor.hist", "quenfor.dat"})
      std::filesystem::remove(at / name);
    writeFile(at / "telix.cap", capture);
    *earlyCopyCall = 0;
    services::HostCallPlan plan;
    plan.stopAt = stopAt;
    plan.loss = loss;
    plan.beforeCall = actAfterEarlyCopy;
    int64_t calls = 0;
    return runProgramInChild(at.string(), plan, [] {}, &calls, nullptr, (at / "run.out").string());
  };
  ASSERT_EQ(0, runWith(0, Loss::None));
  const int64_t copyEnds = *earlyCopyCall;
  if (copyEnds == 0) {
    stopSharing(earlyCopyCall);
    GTEST_SKIP() << "the test directory's file system makes no file without a name: no copy is begun before the pass";
  }
  EXPECT_TRUE(capture == readFile(at / "capture.old"));
  for (const Loss loss : {Loss::None, Loss::Unsynced}) {
    for (const int64_t stopAt : {copyEnds, copyEnds + 1}) {
      SCOPED_TRACE(std::string(loss == Loss::None ? "killed" : "machine down") + " at call " + std::to_string(stopAt));
      EXPECT_EQ(128 + SIGKILL, runWith(stopAt, loss));
      EXPECT_TRUE(capture == readFile(at / "telix.cap"));
      for (const char* left : {"capture.old", "capture.old.part", "quenfor.rot"})
        EXPECT_FALSE(std::filesystem::exists(at / left)) << left;
      RunResult next = runQuenfor({}, at);
      EXPECT_EQ(0, next.status) << next.output;
      EXPECT_TRUE(capture == readFile(at / "capture.old"));
      EXPECT_TRUE(rotatedOf(capture) == readCapture(at / "telix.cap"));
    }
  }
  rewriteFront = true;
  EXPECT_EQ(1, runWith(0, Loss::None));
  rewriteFront = false;
  const std::string anew = std::string(kWrittenOver) + capture.substr(kWrittenOver.size());
  EXPECT_NE(std::string::npos, readFile(at / "run.out").find("The capture was cut short or written anew while the run "
                                                             "went on\r\n        0 file(s) copied"));
  EXPECT_TRUE(anew == readFile(at / "telix.cap"));
  EXPECT_FALSE(std::filesystem::exists(at / "capture.old"));
  EXPECT_FALSE(std::filesystem::exists(at / "quenfor.rot"));
  stopSharing(earlyCopyCall);
}

}  // namespace

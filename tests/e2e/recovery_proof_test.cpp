// What the next run does with a rotation that an earlier run left
// unfinished, and with the files under the program's own names, end to end:
// a run is killed (in a forked child, under the host-call plan) between the
// record of its rewrite and the record's removal, the files are then changed
// as the world around the program changes them, and the real program runs.
// A record it cannot prove changes no byte of any file; a genuine one is
// finished quietly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/child_sharing_test.h"
#include "e2e/e2e_files.h"
#include "e2e/in_process_run.h"
#include "host/host_call_plan.h"
#include "rotation/rotation_record.h"
#include "temp_dir.h"

namespace {

using services::HostCall;

// What the child and the test share: the kinds of the calls of a run, in
// order.
struct Shared {
  int64_t calls = 0;
  int64_t count = 0;
  HostCall kinds[4096];
  bool killAtRecordRemoval = false;  // the run is killed just before it removes its record
};
Shared* shared = nullptr;

void noteCall(int64_t number, HostCall call) {
  if (shared->count < static_cast<int64_t>(std::size(shared->kinds))) shared->kinds[shared->count++] = call;
  (void)number;
  struct stat info;
  if (shared->killAtRecordRemoval && call == HostCall::Unlink && ::stat("quenfor.rot", &info) == 0 &&
      info.st_size >= 64)
    ::raise(SIGKILL);
}

// A capture of `lines` lines, most of them combat lines, so that the work
// file nearly fills the part read: the plain form of the rewrite.
std::string combatCapture(int lines, const std::string& what = "rat") {
  std::string capture;
  for (int i = 0; i < lines; ++i)
    capture += (i % 7 == 6 ? "The " + what + " squeaks.\r\n"
                           : "You hit the " + what + " for " + std::to_string(i % 30) + " damage!\r\n");
  return capture;
}

// Every file under `root`, by its path, with its bytes.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  return files;
}

// The record's identity of a file: its file system's f_fsid and its inode.
services::FileIdentity lastingIdentity(const std::filesystem::path& path) {
  struct statfs fs;
  struct stat info;
  EXPECT_EQ(0, ::statfs(path.c_str(), &fs));
  EXPECT_EQ(0, ::stat(path.c_str(), &info));
  uint64_t fsid = 0;
  std::memcpy(&fsid, &fs.f_fsid, sizeof fsid);
  return {fsid, static_cast<uint64_t>(info.st_ino)};
}

class RecoveryProofTest : public ChildSharingTest<Shared, &shared> {
 protected:
  // A whole run in-process in `at` under a plan that notes every call, kills
  // at `stopAt` or fails `failAt` with `error`; its status.
  int runNoting(const std::filesystem::path& at, int64_t stopAt = 0, int64_t failAt = 0, int error = 0,
                bool killAtRecordRemoval = false) {
    *shared = Shared{};
    shared->killAtRecordRemoval = killAtRecordRemoval;
    services::HostCallPlan plan;
    plan.stopAt = stopAt;
    plan.failAt = failAt;
    plan.failError = error;
    plan.beforeCall = noteCall;
    return runProgramInChild(at.string(), plan, [] {}, &shared->calls);
  }

  // A rotation of `capture` in `at` left unfinished by a kill just before
  // its record is removed: the capture rewritten whole, the record, mudtemp
  // and capture.old still there.
  void leaveUnfinished(const std::filesystem::path& at, const std::string& capture) {
    std::filesystem::create_directories(at);
    writeFile(at / "quenfor.cfg", kConfig);
    writeFile(at / "telix.cap", capture);
    ASSERT_EQ(128 + SIGKILL, runNoting(at, 0, 0, 0, true));
    ASSERT_TRUE(std::filesystem::exists(at / "quenfor.rot"));
    ASSERT_TRUE(std::filesystem::exists(at / "mudtemp"));
    ASSERT_TRUE(capture == readFile(at / "capture.old"));
  }

  // The record in `at` changed by `change` and signed again, as anyone who
  // can write the directory could.
  static void resign(const std::filesystem::path& at, const std::function<void(services::RotationRecord&)>& change) {
    const std::string bytes = readFile(at / "quenfor.rot");
    size_t length = 0;
    std::optional<services::RotationRecord> record = services::decodeRecord(bytes, length);
    ASSERT_TRUE(record);
    change(*record);
    writeFile(at / "quenfor.rot", services::encodeRecord(*record) + bytes.substr(length));
  }
};

// A record that cannot be proven, after each way the world changes the
// files, with and without -n: no byte of any file changes, the status is 1,
// and the one line names the capture whose rotation is unfinished and what
// to do. With nothing changed, the rotation is finished quietly.
TEST_F(RecoveryProofTest, ARecordThatCannotBeProvenChangesNoByte) {
  const std::string capture = combatCapture(120);
  std::string session, precious;
  for (int i = 0; i < 200; ++i) precious += "line " + std::to_string(i) + " of a file of the player's elsewhere\n";
  for (int i = 0; i < 30000; ++i) session += "You hit the goblin #" + std::to_string(i) + " for 7 damage!\r\n";
  // The record re-signed to name the player's file elsewhere, with its
  // identity.
  const auto aimElsewhere = [&](const std::filesystem::path& at) {
    std::filesystem::create_directories(dir / "victim");
    writeFile(dir / "victim" / "precious.txt", precious);
    resign(at, [&](services::RotationRecord& record) {
      record.capturePath = "../victim/precious.txt";
      record.capture = lastingIdentity(dir / "victim" / "precious.txt");
    });
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::vector<std::string> arguments;
    std::string named;  // the capture the message names
    const char* why;
  };
  const Case cases[] = {
      {"truncated and recorded anew",
       [&](const std::filesystem::path& at) { writeFile(at / "telix.cap", session); },
       {}, "telix.cap", "no longer holds what the rotation read"},
      {"truncated and recorded anew, shorter",
       [&](const std::filesystem::path& at) { writeFile(at / "telix.cap", session.substr(0, 900)); },
       {}, "telix.cap", "is shorter than the rotation left it"},
      {"deleted and made again (often with the same inode)",
       [&](const std::filesystem::path& at) {
         std::filesystem::remove(at / "telix.cap");
         writeFile(at / "telix.cap", session);
       },
       {}, "telix.cap", "cannot be finished: telix.cap "},
      {"rewritten in place by a recorder without -a",
       [&](const std::filesystem::path& at) {
         const int fd = ::open((at / "telix.cap").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(static_cast<ssize_t>(1000), ::pwrite(fd, session.data(), 1000, 0));
         ::close(fd);
       },
       {}, "telix.cap", "no longer holds what the rotation read"},
      {"re-signed to name a file elsewhere",
       aimElsewhere,
       {}, "../victim/precious.txt", "is unfinished: run quenfor ../victim/precious.txt in this directory"},
      {"re-signed to name a file elsewhere, then run on it",
       aimElsewhere,
       {"../victim/precious.txt"}, "../victim/precious.txt", "no longer holds what the rotation read"},
      {"re-signed with U = 10^12",
       [&](const std::filesystem::path& at) {
         resign(at, [](services::RotationRecord& record) { record.unreadFrom = 1000000000000; });
       },
       {}, "telix.cap", "offsets that do not fit"},
      {"re-signed with U = 10^12 and sizes to match",
       [&](const std::filesystem::path& at) {
         resign(at, [](services::RotationRecord& record) {
           record.unreadFrom = record.oldSize = 1000000000000;
           record.captureSize = 2000000000000;
           record.workLength = record.unreadFrom - 1;
         });
       },
       {}, "telix.cap", "capture.old is not the copy that the rotation made"},
      {"the capture renamed away",
       [&](const std::filesystem::path& at) { std::filesystem::rename(at / "telix.cap", at / "telix.1"); },
       {}, "telix.cap", "telix.cap is gone or is another file now"},
      {"the capture renamed away, the new name given",
       [&](const std::filesystem::path& at) { std::filesystem::rename(at / "telix.cap", at / "telix.1"); },
       {"telix.1"}, "telix.cap", "telix.cap is gone or is another file now"},
      {"another capture named",
       [&](const std::filesystem::path& at) { writeFile(at / "other.cap", combatCapture(10)); },
       {"other.cap"}, "telix.cap", "is unfinished: run quenfor telix.cap in this directory to finish it"},
  };
  int number = 0;
  for (const Case& c : cases) {
    for (bool rotate : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (rotate ? "" : " (-n)"));
      const std::filesystem::path at = dir / ("case" + std::to_string(number++));
      leaveUnfinished(at, capture);
      c.change(at);
      const auto before = filesUnder(dir);
      std::vector<std::string> arguments = c.arguments;
      if (!rotate) arguments.insert(arguments.begin(), "-n");
      const RunResult run = runQuenfor(arguments, at);
      EXPECT_EQ(1, run.status);
      EXPECT_TRUE(before == filesUnder(dir)) << "a file changed";
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
      EXPECT_NE(std::string::npos, run.output.find(c.why)) << run.output;
      EXPECT_NE(std::string::npos, run.output.find("The rotation of " + c.named + " ")) << run.output;
      for (const char* part : {"capture.old holds", "removing quenfor.rot and mudtemp starts afresh"})
        EXPECT_NE(std::string::npos, run.output.find(part)) << run.output;
      std::filesystem::remove_all(dir / "victim");
    }
  }
  // Nothing changed: the rotation is finished quietly, also by -n, and the
  // run goes on as usual.
  for (bool rotate : {true, false}) {
    SCOPED_TRACE(rotate ? "genuine" : "genuine (-n)");
    const std::filesystem::path at = dir / ("genuine" + std::to_string(rotate));
    leaveUnfinished(at, capture);
    const RunResult run = runQuenfor(rotate ? std::vector<std::string>{} : std::vector<std::string>{"-n"}, at);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(std::string::npos, run.output.find("rotation")) << run.output;
    EXPECT_TRUE(rotatedOf(capture) == readCapture(at / "telix.cap"));
    EXPECT_FALSE(std::filesystem::exists(at / "quenfor.rot"));
    EXPECT_FALSE(std::filesystem::exists(at / "mudtemp"));
  }
}

// The call number (1-based) of the last call of kind `kind` in the noted
// run, or of the first such call after the `after`th call of kind `mark`.
int64_t lastCallOf(HostCall kind) {
  for (int64_t i = shared->count; i > 0; --i)
    if (shared->kinds[i - 1] == kind) return i;
  return 0;
}
int64_t firstCallAfter(HostCall mark, int after, HostCall kind) {
  int seen = 0;
  for (int64_t i = 0; i < shared->count; ++i) {
    if (shared->kinds[i] == mark) ++seen;
    if (seen >= after && shared->kinds[i] == kind && shared->kinds[i] != mark) return i + 1;
  }
  return 0;
}

// Every failed fsync is a failure: EIO on the last fsync of the directory,
// after mudtemp is removed, ends the run with status 1; so does EIO on the
// fsync after the recovery's removal of mudtemp.
TEST_F(RecoveryProofTest, AFailedFsyncOfTheDirectoryIsAFailure) {
  const std::string capture = combatCapture(120);
  {
    SCOPED_TRACE("the run's removal of mudtemp");
    for (const char* name : {"count", "fail"}) {
      std::filesystem::create_directories(dir / name);
      writeFile(dir / name / "quenfor.cfg", kConfig);
      writeFile(dir / name / "telix.cap", capture);
    }
    ASSERT_EQ(0, runNoting(dir / "count"));
    const int64_t last = lastCallOf(HostCall::SyncDirectory);
    ASSERT_GT(last, 0);
    EXPECT_EQ(1, runNoting(dir / "fail", 0, last, EIO));
  }
  {
    SCOPED_TRACE("the recovery's removal of mudtemp");
    leaveUnfinished(dir / "count unfinished", capture);
    leaveUnfinished(dir / "fail unfinished", capture);
    ASSERT_EQ(0, runNoting(dir / "count unfinished"));
    // The recovery removes its record, then mudtemp, each with the
    // directory's fsync.
    const int64_t sync = firstCallAfter(HostCall::Unlink, 2, HostCall::SyncDirectory);
    ASSERT_GT(sync, 0);
    EXPECT_EQ(1, runNoting(dir / "fail unfinished", 0, sync, EIO));
    const RunResult next = runQuenfor({}, dir / "fail unfinished");
    EXPECT_EQ(0, next.status) << next.output;
    EXPECT_TRUE(rotatedOf(capture) == readCapture(dir / "fail unfinished" / "telix.cap"));
  }
}

// Without /proc (some chroots) the unnamed copy cannot be given its name:
// the copy is made again as a named temporary (O_EXCL) and renamed into
// place, and the rotation goes on.
TEST_F(RecoveryProofTest, TheCopyIsMadeWithoutProc) {
  const std::string capture = combatCapture(400);
  for (const char* name : {"count", "refused"}) {
    std::filesystem::create_directories(dir / name);
    writeFile(dir / name / "quenfor.cfg", kConfig);
    writeFile(dir / name / "telix.cap", capture);
  }
  ASSERT_EQ(0, runNoting(dir / "count"));
  const int64_t link = lastCallOf(HostCall::Link);
  if (link == 0) GTEST_SKIP() << "the file system here makes no unnamed files (O_TMPFILE): the named route is the only one";
  // linkat through /proc/self/fd where /proc is not mounted: ENOENT.
  EXPECT_EQ(0, runNoting(dir / "refused", 0, link, ENOENT));
  EXPECT_TRUE(capture == readFile(dir / "refused" / "capture.old"));
  EXPECT_TRUE(rotatedOf(capture) == readCapture(dir / "refused" / "telix.cap"));
  EXPECT_FALSE(std::filesystem::exists(dir / "refused" / "capture.old.part"));
}

// The same through the real program, in a mount namespace of its own where
// an empty tmpfs stands over its /proc/self/fd, as on a machine without
// /proc (the rest of /proc stays: a build with the sanitizers needs it).
TEST_F(RecoveryProofTest, TheProgramRotatesWithoutProc) {
  const std::string capture = combatCapture(400);
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", capture);
  int keys[2];
  ASSERT_EQ(0, pipe(keys));
  ASSERT_EQ(1, write(keys[1], "k", 1));
  close(keys[1]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc/self/fd", "tmpfs", 0, nullptr) != 0)
      _exit(125);
    if (access(("/proc/self/fd/" + std::to_string(keys[0])).c_str(), F_OK) == 0) _exit(124);
    dup2(keys[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(QUENFOR_BINARY, QUENFOR_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 6000) {  // a minute
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the run did not end";
    }
    usleep(10000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no mount namespace could be made here (not root): /proc stays";
  ASSERT_NE(124, WEXITSTATUS(status)) << "/proc/self/fd still there";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(capture == readFile("capture.old"));
  EXPECT_TRUE(rotatedOf(capture) == readCapture("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old.part"));
}

// The program's own names are its own: a file named quenfor.rot or
// capture.old.part that is not what the program leaves there is left alone,
// and the run stops before it reads, naming it; a torn record goes quietly;
// a capture named like one of the program's files is error 55, also with -n.
TEST_F(RecoveryProofTest, TheProgramsOwnNames) {
  const std::string capture = combatCapture(50);
  std::string torn = services::encodeRecord(services::RotationRecord{});
  torn.resize(torn.size() / 2);
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<std::string> arguments;
    int status;
    const char* says;  // at the start of the output's last line; "" for nothing said
  };
  const Case cases[] = {
      {"notes named quenfor.rot", "quenfor.rot", "my notes\n", {}, 1, "quenfor.rot is not a record"},
      {"notes named quenfor.rot, -n", "quenfor.rot", "my notes\n", {"-n"}, 1, "quenfor.rot is not a record"},
      {"a torn record", "quenfor.rot", torn, {"-n"}, 0, ""},
      {"notes named capture.old.part", "capture.old.part", "my notes\n", {}, 1, "capture.old.part is not"},
      {"a half copy", "capture.old.part", capture.substr(0, 300), {"-n"}, 0, ""},
      {"the capture named capture.old.part", "capture.old.part", capture, {"-n", "capture.old.part"}, 1, ""},
      {"the capture named quenfor.rot", "quenfor.rot", capture, {"-n", "quenfor.rot"}, 1, ""},
      {"the capture named quenfor.dat", "quenfor.dat", capture, {"-n", "quenfor.dat"}, 1, ""},
      {"the capture named quenfor.hist", "quenfor.hist", capture, {"quenfor.hist"}, 1, ""},
      {"the capture named MUDTEMP", "MUDTEMP", capture, {"-n", "MUDTEMP"}, 1, ""},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path at = dir / std::to_string(number++);
    std::filesystem::create_directories(at);
    writeFile(at / "quenfor.cfg", kConfig);
    writeFile(at / "telix.cap", capture);
    writeFile(at / c.file, c.bytes);
    const RunResult run = runQuenfor(c.arguments, at);
    EXPECT_EQ(c.status, run.status) << run.output;
    const bool named = c.arguments.size() > 1 || (c.arguments.size() == 1 && c.arguments[0] != "-n");
    if (named) {
      // Refused when the run reads it, nothing of it touched.
      EXPECT_NE(std::string::npos, run.output.find("Unrecoverable error # 55 ")) << run.output;
      EXPECT_TRUE(c.bytes == readFile(at / c.file));
    } else if (c.status == 1) {
      EXPECT_TRUE(run.output.starts_with(c.says)) << run.output;
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
      EXPECT_TRUE(c.bytes == readFile(at / c.file));
      EXPECT_TRUE(capture == readFile(at / "telix.cap"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(at / c.file));
    }
  }
}

}  // namespace

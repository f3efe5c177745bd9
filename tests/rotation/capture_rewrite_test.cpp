#include "rotation/capture_rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rotation/command_runner.h"
#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "console/screen.h"
#include "block_steps.h"
#include "temp_dir.h"

namespace {

using services::HostCall;
using services::hostCallPlan;

std::vector<HostCall> callsMade;
void noteCall(int64_t, HostCall call) { callsMade.push_back(call); }

// An active plan that notes every call, or fails call `failAt` with `error`.
services::HostCallPlan planNoting() {
  services::HostCallPlan plan;
  plan.active = true;
  plan.beforeCall = noteCall;
  return plan;
}
services::HostCallPlan planFailing(int64_t failAt, int error) {
  services::HostCallPlan plan;
  plan.active = true;
  plan.failAt = failAt;
  plan.failError = error;
  return plan;
}

services::CopyChecks keepingFrom(size_t from, std::optional<services::WrittenContent> written = std::nullopt) {
  services::CopyChecks checks;
  checks.keep = services::KeptTail{};
  checks.keep->from = static_cast<int64_t>(from);
  checks.keep->written = written;
  return checks;
}

class CaptureRewriteTest : public TempDirTest {
 protected:
  void TearDown() override {
    hostCallPlan = services::HostCallPlan{};
    TempDirTest::TearDown();
  }

  // A capture whose rewrite removes whole blocks, and its work file.
  void writeCaptureAndWork() {
    capture.clear();
    for (int i = 0; capture.size() < 40000; ++i) capture += "read line " + std::to_string(i) + "\r\n";
    tail = "unread tail\r\n";
    work = std::string(5000, 'w') + "\r\n";
    writeFile("cap", capture + tail);
    writeFile("mudtemp", work);
    // The rotation's copy of the capture, made before its rewrite.
    writeFile("capture.old", capture + tail);
  }

  // The rotation's copy onto the capture, with the plan failing the last
  // host call of kind `failing` (or its `nth`, from 1) with `error`; true
  // when it succeeded.
  bool rewrite(HostCall failing, int nth = 0, int error = EIO) {
    auto run = [&] {
      services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
      console.outputIsConsole = false;
      return services::interpretCommand(console, "copy mudtemp cap", keepingFrom(capture.size(), written));
    };
    // The calls of the rewrite, counted on a copy of the same files first.
    const std::string before = readFile("cap");
    callsMade.clear();
    hostCallPlan = planNoting();
    EXPECT_TRUE(run());
    EXPECT_NE(0, hostCallPlan.allocateModes & (FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE))
        << "the rewrite took no form with a block step";
    int64_t failAt = 0;
    int seen = 0;
    for (size_t i = 0; i < callsMade.size(); ++i)
      if (callsMade[i] == failing && (nth == 0 || ++seen <= nth)) failAt = static_cast<int64_t>(i) + 1;
    writeFile("cap", before);
    writeFile("mudtemp", work);
    hostCallPlan = planFailing(failAt, error);
    const bool done = run();
    hostCallPlan = services::HostCallPlan{};
    return done;
  }

  std::string capture, tail, work;
  // What the work file was written with, as the pass tells the rewrite.
  std::optional<services::WrittenContent> written;
};

// No record: nothing to do; a half-made capture.old of a run that ended
// while it copied (a beginning of the capture) is removed. A file of that
// name that is anything else is left alone, and named.
TEST_F(CaptureRewriteTest, NothingUnfinished) {
  writeCaptureAndWork();
  writeFile("capture.old.part", capture.substr(0, 10000));
  EXPECT_FALSE(services::finishEarlierRotation("cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old.part"));
  for (const std::string& other : {std::string("half a copy"), capture + tail + "more", capture.substr(1, 10000)}) {
    writeFile("capture.old.part", other);
    const std::optional<std::string> reason = services::finishEarlierRotation("cap");
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->starts_with("capture.old.part is not")) << *reason;
    EXPECT_TRUE(other == readFile("capture.old.part"));
  }
}

// A rewrite whose removal of whole blocks failed after the token: the
// record stays, and the next run finishes the rotation from it.
TEST_F(CaptureRewriteTest, AnInterruptedRewriteIsFinished) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  writeCaptureAndWork();
  ASSERT_FALSE(rewrite(HostCall::Allocate));
  ASSERT_TRUE(std::filesystem::exists("quenfor.rot"));
  EXPECT_FALSE(services::finishEarlierRotation("cap"));
  std::string result = readFile("cap");
  EXPECT_TRUE(result.starts_with(work) && result.ends_with(tail));
  result = withoutPadding(result);
  EXPECT_EQ(work + tail, result);
  EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
}

// A file system that turns the one-step removal or insertion of blocks
// down (EOPNOTSUPP, EINVAL) has the rewrite moved instead: the same result.
TEST_F(CaptureRewriteTest, ARefusedBlockStepFallsBackToTheMove) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  for (bool longer : {false, true}) {
    for (int error : {EOPNOTSUPP, EINVAL}) {
      SCOPED_TRACE(std::string(longer ? "insert" : "collapse") + " refused with " + std::to_string(error));
      writeCaptureAndWork();
      // A work file longer than the part read needs room inserted.
      if (longer) {
        work = std::string(capture.size() + 3000, 'w') + "\r\n";
        writeFile("mudtemp", work);
      }
      ASSERT_TRUE(rewrite(HostCall::Allocate, 2, error));
      std::string result = readFile("cap");
      result = withoutPadding(result);
      EXPECT_TRUE(work + tail == result);
      EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
    }
  }
}

// The work file's checksum in the record comes from what the pass wrote
// while the work file is that file with that many bytes, and is read from
// the file otherwise: a wrong one taken on trust makes the next run refuse
// to finish, one read from the file lets it finish.
TEST_F(CaptureRewriteTest, WhatThePassWroteStandsForTheWorkFileOnlyWhileItIsThatFile) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  struct Case {
    const char* name;
    bool sameFile;
    int64_t lengthOff;
    uint64_t checksumOff;
    bool finished;
  };
  const Case cases[] = {
      {"as written", true, 0, 0, true},
      {"another file", false, 0, 1, true},
      {"another length", true, 1, 1, true},
      {"a wrong checksum on trust", true, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeCaptureAndWork();
    struct stat info;
    ASSERT_EQ(0, ::stat("mudtemp", &info));
    services::FileIdentity file = services::identityOf(info);
    if (!c.sameFile) ++file.inode;
    written = services::WrittenContent{file, static_cast<int64_t>(work.size()) + c.lengthOff,
                                       services::checksumOf(work) + c.checksumOff};
    ASSERT_FALSE(rewrite(HostCall::Allocate));
    written.reset();
    const std::optional<std::string> reason = services::finishEarlierRotation("cap");
    EXPECT_EQ(c.finished, !reason) << reason.value_or("");
    if (c.finished) {
      std::string result = readFile("cap");
      result = withoutPadding(result);
      EXPECT_EQ(work + tail, result);
    }
    std::filesystem::remove("quenfor.rot");
  }
}

// When the rotation cannot be finished (its work file changed or gone, its
// capture replaced) nothing changes, and the reason is one line.
TEST_F(CaptureRewriteTest, WhatCannotBeFinishedIsLeftAsItIs) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  struct Case {
    const char* name;
    void (*spoil)();
    const char* reason;
  };
  const Case cases[] = {
      {"mudtemp changed", [] { std::filesystem::resize_file("mudtemp", 100); }, "the work file mudtemp"},
      {"mudtemp gone", [] { std::filesystem::remove("mudtemp"); }, "the work file mudtemp"},
      {"capture replaced",
       [] {
         std::filesystem::copy_file("cap", "cap.new");
         std::filesystem::rename("cap.new", "cap");
       },
       "cap is gone or is another file now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeCaptureAndWork();
    ASSERT_FALSE(rewrite(HostCall::Allocate));
    c.spoil();
    const std::string before = readFile("cap"), record = readFile("quenfor.rot");
    const std::optional<std::string> reason = services::finishEarlierRotation("cap");
    ASSERT_TRUE(reason);
    EXPECT_NE(std::string::npos, reason->find(c.reason)) << *reason;
    EXPECT_EQ(std::string::npos, reason->find('\n'));
    EXPECT_TRUE(before == readFile("cap"));
    EXPECT_TRUE(record == readFile("quenfor.rot"));
    std::filesystem::remove("quenfor.rot");
  }
}

// A record torn while it was written was never acted on: it goes quietly
// and the capture stays as it is.
TEST_F(CaptureRewriteTest, ATornRecordIsRemoved) {
  if (!blockStepsHere()) GTEST_SKIP() << kNoBlockSteps;
  writeCaptureAndWork();
  ASSERT_FALSE(rewrite(HostCall::Allocate));
  std::filesystem::resize_file("quenfor.rot", 40);
  const std::string before = readFile("cap");
  EXPECT_FALSE(services::finishEarlierRotation("cap"));
  EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
  EXPECT_TRUE(before == readFile("cap"));
}

// A failure before anything was changed (no room for the rewrite) leaves
// the capture as it was and no record.
TEST_F(CaptureRewriteTest, NoRoomChangesNothing) {
  writeCaptureAndWork();
  const std::string before = readFile("cap");
  // The first allocation is the room for the front.
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  hostCallPlan = planNoting();
  callsMade.clear();
  ASSERT_TRUE(services::interpretCommand(console, "copy mudtemp cap",
                                         keepingFrom(capture.size())));
  int64_t firstAllocate = 0;
  for (size_t i = 0; i < callsMade.size() && firstAllocate == 0; ++i)
    if (callsMade[i] == HostCall::Allocate) firstAllocate = static_cast<int64_t>(i) + 1;
  writeCaptureAndWork();
  hostCallPlan = planFailing(firstAllocate, ENOSPC);
  services::ConsoleState second = services::makeConsole(80, 25, 1, 1);
  second.outputIsConsole = false;
  EXPECT_FALSE(services::interpretCommand(second, "copy mudtemp cap",
                                          keepingFrom(capture.size())));
  hostCallPlan = services::HostCallPlan{};
  EXPECT_EQ("Insufficient disk space\r\n        0 file(s) copied\r\n", second.outputBytes.view());
  EXPECT_TRUE(before == readFile("cap"));
  EXPECT_FALSE(std::filesystem::exists("quenfor.rot"));
}

}  // namespace

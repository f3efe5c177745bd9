#include "rotation/capture_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "block_steps.h"
#include "rotation/capture_rewrite_fixture.h"

namespace {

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

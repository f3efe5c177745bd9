#include "rotation/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "block_steps.h"
#include "rotation/capture_rewrite_fixture.h"

namespace {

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

}  // namespace

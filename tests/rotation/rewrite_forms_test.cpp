#include "rotation/capture_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "block_steps.h"
#include "rotation/capture_rewrite_fixture.h"

namespace {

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

}  // namespace

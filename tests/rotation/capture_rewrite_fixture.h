#pragma once
// The fixture of the capture rewrite's tests and of its recovery's: a
// capture whose rewrite removes whole blocks, its work file and
// capture.old, and the rotation's copy onto the capture with one host call
// failed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rotation/capture_rewrite.h"
#include "rotation/command_runner.h"
#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "console/screen.h"
#include "temp_dir.h"

using services::HostCall;
using services::hostCallPlan;

inline std::vector<HostCall> callsMade;
inline void noteCall(int64_t, HostCall call) { callsMade.push_back(call); }

// An active plan that notes every call, or fails call `failAt` with `error`.
inline services::HostCallPlan planNoting() {
  services::HostCallPlan plan;
  plan.active = true;
  plan.beforeCall = noteCall;
  return plan;
}
inline services::HostCallPlan planFailing(int64_t failAt, int error) {
  services::HostCallPlan plan;
  plan.active = true;
  plan.failAt = failAt;
  plan.failError = error;
  return plan;
}

inline services::CopyChecks keepingFrom(size_t from, std::optional<services::WrittenContent> written = std::nullopt) {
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

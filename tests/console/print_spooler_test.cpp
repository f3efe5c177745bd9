#include "console/print_spooler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/signals.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A stand-in `lp` in bin/ of the scratch directory, first on PATH for the
// test's duration; SIGPIPE ignored, as the program ignores it.
class PrintSpoolerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath = path != nullptr ? path : "";
    setenv("PATH", ((dir / "bin").string() + ":" + savedPath).c_str(), 1);
    std::filesystem::create_directories(dir / "bin");
    previousPipe = signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    signal(SIGPIPE, previousPipe);
    setenv("PATH", savedPath.c_str(), 1);
    std::ifstream pidFile(dir / "bin" / "lp.pid");
    pid_t spooler = 0;
    if (pidFile >> spooler && spooler > 0) kill(spooler, SIGKILL);
    TempDirTest::TearDown();
  }
  void writeSpooler(const std::string& body) {
    std::ofstream script(dir / "bin" / "lp");
    script << "#!/bin/sh\necho $$ > '" << (dir / "bin" / "lp.pid").string() << "'\n" << body << "\n";
    script.close();
    std::filesystem::permissions(dir / "bin" / "lp", std::filesystem::perms::owner_all);
  }
  std::string savedPath;
  void (*previousPipe)(int) = SIG_DFL;
};

const std::string kMuchText(1 << 20, 'x');  // far more than waits without a wait

TEST_F(PrintSpoolerTest, NoSpoolerIsGivenUpAtOnce) {
  setenv("PATH", (dir / "bin").c_str(), 1);  // no lp anywhere
  services::PrintSpooler spooler;
  EXPECT_FALSE(services::sendToPrinter(spooler, "text"));
  EXPECT_FALSE(services::sendToPrinter(spooler, "more"));
  services::closePrinter(spooler, false);
}

TEST_F(PrintSpoolerTest, SpoolerThatTakesEverythingGetsEveryByte) {
  writeSpooler("exec cat > '" + (dir / "printed").string() + "'");
  services::PrintSpooler spooler;
  EXPECT_TRUE(services::sendToPrinter(spooler, kMuchText));
  EXPECT_TRUE(services::sendToPrinter(spooler, "the end\r\n"));
  services::closePrinter(spooler, false);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (std::filesystem::file_size(dir / "printed") < kMuchText.size() + 9 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(readFile(dir / "printed") == kMuchText + "the end\r\n");
}

// Given up only when it has ended, or has taken nothing for its patience.
TEST_F(PrintSpoolerTest, SpoolerThatEndsOrTakesNothingIsGivenUp) {
  struct Case {
    const char* what;
    const char* body;
    bool alive;  // waited for, then, as long as its patience
  };
  const Case kCases[] = {{"ends at once", "exit 0", false}, {"takes nothing", "exec sleep 30", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    writeSpooler(c.body);
    services::PrintSpooler spooler;
    spooler.patienceMs = 300;
    const auto start = Clock::now();
    EXPECT_FALSE(services::sendToPrinter(spooler, kMuchText));
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(!c.alive || took >= std::chrono::milliseconds(300)) << "given up before its patience";
    EXPECT_FALSE(services::sendToPrinter(spooler, "later text"));
    services::closePrinter(spooler, false);
  }
}

// A spooler that takes nothing holds neither a send nor the end once a
// signal is to be acted on: the send comes back with its text still waiting.
TEST_F(PrintSpoolerTest, NotedSignalCutsTheWaitShort) {
  writeSpooler("exec sleep 30");
  services::PrintSpooler spooler;  // the patience of the program: 5 s
  services::sendToPrinter(spooler, "first");
  services::signalFlags.breakRequests.store(1);
  services::signalFlags.noted.store(true);
  const auto start = Clock::now();
  EXPECT_TRUE(services::sendToPrinter(spooler, kMuchText));
  EXPECT_FALSE(spooler.waiting.empty());
  services::closePrinter(spooler, false);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  services::takeSignals();
}

}  // namespace

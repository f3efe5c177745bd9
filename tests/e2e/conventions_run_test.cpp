// The real program on a pseudo-terminal under the environment's conventions:
// NO_COLOR, TERM=dumb and the locale's codeset as the C library reads it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_files.h"
#include "e2e/pty_child.h"
#include "temp_dir.h"

namespace {

const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "You hit the goblin for 10 damage!\r\n"
    "You miss the goblin.\r\n";

// The character's name holds a byte of the PC character set (0x82, e acute)
// and an ESC: both reach the terminal as glyphs, or "?" without UTF-8.
const std::string kNamedConfig = [] {
  std::string config = kConfig;
  config.replace(config.find("Kestrel"), 7, "Kestr\x82l\x1b");
  return config;
}();
const std::string kGlyphName = "Kestr\xc3\xa9l\xe2\x86\x90's stats:";
const std::string kAsciiName = "Kestr?l?'s stats:";

class ConventionsRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kNamedConfig);
    writeFile("telix.cap", kCapture);
  }

  // A -n run on an 80 x 25 pseudo-terminal under `environment`; its bytes.
  std::string runWith(std::vector<std::string> environment) {
    ChildSetup setup;
    setup.environment = std::move(environment);
    PtyChild child({"-n"}, dir, setup);
    EXPECT_TRUE(child.started());
    std::optional<int> status = child.waitForEnd(std::chrono::seconds(20));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.bytes;
    return child.bytes;
  }
};

// The locale named by the environment, asked of the C library: its aliases
// of UTF-8 give glyphs in UTF-8, C and POSIX give "?".
TEST_F(ConventionsRunTest, LocaleCodesetDecidesTheGlyphs) {
  struct Case {
    std::vector<std::string> environment;
    bool utf8;
  };
  const Case cases[] = {
      {{"LC_ALL", "LC_CTYPE", "LANG=C.utf8"}, true},
      {{"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"}, true},
      {{"LC_ALL=en_US.UTF8", "LANG=C"}, true},
      {{"LC_ALL", "LC_CTYPE=C.utf8", "LANG=C"}, true},
      {{"LC_ALL", "LC_CTYPE", "LANG=C"}, false},
      {{"LC_ALL=POSIX", "LANG=C.utf8"}, false},
      {{"LC_ALL", "LC_CTYPE", "LANG"}, false},
  };
  for (const Case& c : cases) {
    std::string named;
    for (const std::string& entry : c.environment) named += entry + " ";
    SCOPED_TRACE(named);
    std::vector<std::string> environment = c.environment;
    environment.push_back("TERM=xterm");
    const std::string bytes = runWith(environment);
    EXPECT_NE(std::string::npos, bytes.find(c.utf8 ? kGlyphName : kAsciiName)) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find(c.utf8 ? kAsciiName : kGlyphName)) << bytes;
  }
}

// NO_COLOR set to anything but the empty string: no colour is set at all,
// the terminal keeps its own; set empty, it is as if unset.
TEST_F(ConventionsRunTest, NoColourLeavesTheTerminalItsColours) {
  const std::string grey = "\x1b[0;37;40m";
  for (const char* value : {"1", "yes"}) {
    SCOPED_TRACE(value);
    const std::string bytes = runWith({"TERM=xterm", "LANG=C.utf8", std::string("NO_COLOR=") + value});
    EXPECT_NE(std::string::npos, bytes.find("Accuracy = ")) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find(grey)) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find(";37")) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find(";40m")) << bytes;
  }
  for (std::vector<std::string> environment : {std::vector<std::string>{"NO_COLOR="}, {"NO_COLOR"}}) {
    environment.insert(environment.end(), {"TERM=xterm", "LANG=C.utf8"});
    EXPECT_NE(std::string::npos, runWith(environment).find(grey)) << environment[0];
  }
}

// TERM=dumb: the text as lines, with no escape sequence at all (no cursor
// addressing, no colour, no cursor question), each byte that the screen
// shows as a glyph still written as that glyph or "?"; the keys are read
// raw, so one key without Enter ends the wait and the run rotates.
TEST_F(ConventionsRunTest, DumbTerminalGetsLinesAndStillSafeGlyphs) {
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    const std::string bytes = runWith({"TERM=dumb", "LC_ALL", "LC_CTYPE", utf8 ? "LANG=C.utf8" : "LANG=C"});
    EXPECT_EQ(std::string::npos, bytes.find('\x1b')) << bytes;
    EXPECT_NE(std::string::npos, bytes.find((utf8 ? kGlyphName : kAsciiName) + "\r")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("\n    Accuracy = 50.00 %\r")) << bytes;
  }
  ChildSetup setup;
  setup.environment = {"TERM=dumb", "LANG=C.utf8"};
  PtyChild child({}, dir, setup);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
  child.type("k");
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << child.bytes;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << child.bytes;
  EXPECT_EQ(kCapture, readFile("capture.old"));
  EXPECT_EQ(std::string::npos, child.bytes.find('\x1b')) << child.bytes;
}

// quenfor -n | grep Accuracy with no quenfor.cfg, on a terminal: standard
// output is the pipe, but the person at the terminal sees on it (standard
// error) why the program waits for a key, and the key ends it.
TEST_F(ConventionsRunTest, ErrorLinesReachTheTerminalWhenOutputIsAPipe) {
  std::filesystem::remove("quenfor.cfg");
  ChildSetup setup;
  setup.outputOnPipe = true;
  PtyChild child({"-n"}, dir, setup);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.waitForOutput("Hit any key to continue..")) << child.bytes;
  EXPECT_NE(std::string::npos, child.bytes.find("Couldn't find configuration file: quenfor.cfg")) << child.bytes;
  EXPECT_NE(std::string::npos, child.bytes.find("Copy the sample configuration here")) << child.bytes;
  child.type("k");
  std::optional<int> status = child.waitForEnd(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << child.bytes;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_NE(std::string::npos, child.pipedBytes().find("Couldn't find configuration file: quenfor.cfg"));
}

}  // namespace

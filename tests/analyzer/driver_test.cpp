/*
 * Pins down how the analyzer turns its command tail into a run, where it looks for the installed
 * sample configuration, and what its usage text holds. A tail passes through readRunRequest, which
 * takes a leading option off, and the remainder goes to chooseCaptureName for the capture's name.
 * Tails answered with text alone are tried separately through commandLineInfo. The tests share no
 * state, so their order does not matter.
 */
#include "analyzer/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(DriverTest, CaptureNameFromTail) {
  struct Case {
    std::string_view tail, want;
  };
  // Trailing spaces are cut and a blank tail falls back to telix.cap, but inner spaces and a
  // leading tab stay part of the name.
  const Case cases[] = {
      {"", "telix.cap"},       {"     ", "telix.cap"},    {"COMBAT.LOG  ", "COMBAT.LOG"},
      {"\tX.CAP", "\tX.CAP"},  {"A B ", "A B"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, analyzer::chooseCaptureName(c.tail)) << c.tail;
}

TEST(DriverTest, OptionsAnswerOnlyAlone) {
  EXPECT_TRUE(analyzer::commandLineInfo("--HELP").has_value());
  EXPECT_TRUE(analyzer::commandLineInfo(" -H ").has_value());
  EXPECT_EQ(std::string(analyzer::kBanner) + "\n", analyzer::commandLineInfo("--VERSION"));
  // With ./ in front the word is no longer an option, so a capture of that name can still be
  // given.
  EXPECT_FALSE(analyzer::commandLineInfo("./--HELP").has_value());
  EXPECT_FALSE(analyzer::commandLineInfo("--HELP X").has_value());
  EXPECT_EQ("Quenfor v1.02", analyzer::kBanner.substr(0, 13));
}

// An option counts only as a whole first word, and only one is taken: "-N -N" turns rotation off
// and leaves "-N" as the capture name.
TEST(DriverTest, NoRotateOnlyAsTheFirstWord) {
  struct Case {
    std::string_view tail;
    bool rotate;
    std::string_view captureName;
  };
  const Case cases[] = {
      {"-N", false, "telix.cap"},          {"-N COMBAT.LOG", false, "COMBAT.LOG"},
      {"--NO-ROTATE  X.CAP ", false, "X.CAP"}, {"COMBAT.LOG -N", true, "COMBAT.LOG -N"},
      {"-NX", true, "-NX"},                {"./-N", true, "./-N"},
      {"--NO-ROTATEX", true, "--NO-ROTATEX"}, {"-N -N", false, "-N"},
      {"-J", false, "telix.cap"},          {"--JSON  X.CAP ", false, "X.CAP"},
      {"X.CAP -J", true, "X.CAP -J"},      {"-JX", true, "-JX"},
      {"-T", false, "telix.cap"},          {"--TARGETS  X.CAP ", false, "X.CAP"},
      {"X.CAP -T", true, "X.CAP -T"},      {"-TX", true, "-TX"},
  };
  for (const Case& c : cases) {
    const analyzer::RunRequest request = analyzer::readRunRequest(c.tail);
    EXPECT_EQ(c.rotate, request.rotate) << c.tail;
    // -J and -T turn rotation off too, so a false rotate marks the rows whose option was accepted.
    // Searching for "-J" also finds "--JSON", while "X.CAP -J" expects no json because its rotate
    // is true.
    EXPECT_EQ(!c.rotate && c.tail.find("-J") != std::string_view::npos, request.json) << c.tail;
    EXPECT_EQ(!c.rotate && c.tail.find("-T") != std::string_view::npos, request.targets) << c.tail;
    EXPECT_EQ(c.captureName, analyzer::chooseCaptureName(request.captureTail)) << c.tail;
  }
}

// The sample configuration lies under the prefix the program was installed
// into, found from the program's own place.
TEST(DriverTest, InstalledSampleFollowsThePrefix) {
  EXPECT_EQ("/usr/local/share/doc/quenfor/examples/quenfor.cfg",
            analyzer::installedSamplePath("/usr/local/bin/quenfor"));
  EXPECT_EQ("/tmp/p/share/doc/quenfor/examples/quenfor.cfg", analyzer::installedSamplePath("/tmp/p/bin/quenfor"));
  // The prefix is empty here, and the result must still start with a single slash.
  EXPECT_EQ("/share/doc/quenfor/examples/quenfor.cfg", analyzer::installedSamplePath("/bin/quenfor"));
  // Not in a bin directory (a build tree): beside it, one level up.
  EXPECT_EQ("/src/build/../share/doc/quenfor/examples/quenfor.cfg",
            analyzer::installedSamplePath("/src/build/quenfor"));
  const std::string usage = analyzer::usageText("/x/quenfor.cfg");
  for (std::string_view says : {"\n  /x/quenfor.cfg\n", "current directory", "CR LF", "script -q -f -a", "-j, --json", "-t, --targets"})
    EXPECT_NE(std::string::npos, usage.find(says)) << says;
}

// The usage text stays whole on an 80 x 25 terminal (24 lines of at most 80
// columns, the shell's prompt on the last row) with the sample where a
// distribution installs it, and names every option.
TEST(DriverTest, UsageFitsTheScreen) {
  const std::string usage = analyzer::usageText("/usr/share/doc/quenfor/examples/quenfor.cfg");
  // Stops the test here on an empty text, since back() needs at least one character.
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ('\n', usage.back());
  int lines = 0;
  for (size_t start = 0; start < usage.size(); ++lines) {
    const size_t end = usage.find('\n', start);
    // The newline is not counted, so a line of exactly 80 characters passes.
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_LE(lines, 24) << usage;
  EXPECT_EQ(0u, usage.find("Usage: quenfor "));
  for (std::string_view option : {"-n, --no-rotate", "-j, --json", "-t, --targets", "--history", "-h, --help",
                                  "--version", "./--help"})
    EXPECT_NE(std::string::npos, usage.find(option)) << option;
}

}  // namespace

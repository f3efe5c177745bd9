/*
 * Runs readConfig on small quenfor.cfg files and checks the values, failure numbers and fault
 * details that come out. configText builds the fourteen fixed lines, a test appends its own lines
 * from the 15th on, and readFailure turns the outcome into an optional number that is empty on
 * success. The fixture holds the config and fault that the calls of one test share, so a test that
 * reads several files resets what it checks and closes the channels between reads.
 */
#include "analyzer/config_reader.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include "host/failure.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

// Joins the first `lines` of the fixed lines, each followed by lineEnd, the last included. `lines`
// must not exceed 14, the size of the table; 13 leaves out the value under "Swings:". The blanks
// around " Kestrel " and after "you Miss " are there on purpose: a reader that trimmed its values
// would fail the comparisons.
std::string configText(std::string_view lineEnd, std::string_view line14, int lines = 14) {
  const std::string_view all[] = {"Name:", " Kestrel ", "", "Hit:", "You hit", "", "Crit:",
                                  "You CRIT", "", "Miss:", "you Miss ", "", "Swings:", line14};
  std::string text;
  for (int i = 0; i < lines; ++i) text += std::string(all[i]) + std::string(lineEnd);
  return text;
}

// GoogleTest builds a new fixture for each TEST_F, so config and fault start at their defaults in
// every test, but not in every pass of a loop inside one.
class ConfigReaderTest : public TempDirTest {
 protected:
  // Channels close before the base class tears down, so that none left open by a read outlasts the
  // test that opened it.
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  // Fills the fixture's config and fault as a side effect, and clears neither first. The tests
  // compare the result with std::nullopt for a read that succeeded and with a number for one that
  // failed.
  std::optional<int16_t> readFailure() {
    return failureOf([&] { analyzer::readConfig(console, config, fault); });
  }
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  analyzer::AnalyzerConfig config;
  analyzer::ConfigFault fault;
};

TEST_F(ConfigReaderTest, KeepsValuesUntrimmed) {
  // The 15th line has no colon and must not disturb the fourteen values before it.
  writeFile("quenfor.cfg", configText("\r\n", "3") + "ignored line\r\n");
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ(" Kestrel ", config.characterName);
  EXPECT_EQ("You hit", config.hitMarker);
  EXPECT_EQ("You CRIT", config.critMarker);
  EXPECT_EQ("you Miss ", config.missMarker);
  EXPECT_EQ(3.0f, config.swingsPerRound);
}

TEST_F(ConfigReaderTest, LastLineWithoutLineEnd) {
  std::string text = configText("\r\n", "2 swings");
  // Drops the two bytes of the final CR LF, so the file ends right after "2 swings". The value
  // still counts, and the text behind its leading number is passed over.
  text.resize(text.size() - 2);
  writeFile("quenfor.cfg", text);
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ(2.0f, config.swingsPerRound);
}

TEST_F(ConfigReaderTest, SwingsLineWithoutNumberIsZero) {
  // Text without a leading number is no failure, unlike "2.5%" and "1E39" in FailuresByNumber.
  writeFile("quenfor.cfg", configText("\r\n", "three"));
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ(0.0f, config.swingsPerRound);
}

TEST_F(ConfigReaderTest, FailuresByNumber) {
  // Read before the test has written any quenfor.cfg, so this is the number for a missing file; it
  // has to come ahead of the loop.
  EXPECT_EQ(53, readFailure());
  struct Case {
    std::string text;
    int16_t number;
  };
  // A file that ends too early gives 62, whether the 14th line is absent or LF alone leaves a
  // single line. 1E39 gives 6, being beyond the largest float, about 3.4E38.
  const Case cases[] = {
      {configText("\r\n", "3", 13), 62},
      {configText("\n", "3"), 62},  // LF alone: the whole file is one line
      {configText("\r\n", "1E39"), 6},
      {configText("\r\n", "2.5%"), 13},
  };
  for (const Case& c : cases) {
    writeFile("quenfor.cfg", c.text);
    EXPECT_EQ(c.number, readFailure());
    services::closeAllChannels();
  }
}

// The lines after the 14th: extension lines by name in any letter case,
// the value after the colon and one blank; anything else is ignored.
TEST_F(ConfigReaderTest, ExtensionLinesAddMarkersAndDamageTexts) {
  writeFile("quenfor.cfg", configText("\r\n", "3") +
                               "Extra markers:\r\n"
                               "Hit marker: You slash\r\n"
                               "HIT MARKER:You pierce \r\n"
                               "hit marker:  You hit\r\n"
                               "Critical marker: *** DEVASTATES ***\r\n"
                               "Miss marker: misses you\r\n"
                               "Damage after: for \r\n"
                               "damage after: [\r\n"
                               "Notes: anything at all\r\n"
                               "Note: the damage marker lines above\r\n"
                               "# Hit marker: put out of use\r\n"
                               "(Damage after): a note\r\n"
                               "\r\n");
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ("You hit", config.hitMarker);
  // Only one blank after the colon is dropped: "hit marker:  You hit" has two, so " You hit" keeps
  // the second. "You pierce " keeps its trailing blank.
  EXPECT_EQ((std::vector<std::string>{"You slash", "You pierce ", " You hit"}), config.moreHitMarkers);
  EXPECT_EQ((std::vector<std::string>{"*** DEVASTATES ***"}), config.moreCritMarkers);
  EXPECT_EQ((std::vector<std::string>{"misses you"}), config.moreMissMarkers);
  ASSERT_EQ(2u, config.damageTexts.size());
  EXPECT_EQ("for ", config.damageTexts[0].text);
  // Line numbers count from the top of the file: the fourteen fixed lines, then "Damage after: for
  // " as the seventh added line, 14 + 7 = 21.
  EXPECT_EQ(21, config.damageTexts[0].lineNumber);
  EXPECT_EQ("[", config.damageTexts[1].text);
  EXPECT_EQ(22, config.damageTexts[1].lineNumber);
}

TEST_F(ConfigReaderTest, FourteenLinesLeaveTheExtensionsEmpty) {
  writeFile("quenfor.cfg", configText("\r\n", "3"));
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_FALSE(analyzer::hasMoreMarkers(config));
  EXPECT_TRUE(config.damageTexts.empty());
  EXPECT_EQ(analyzer::kDefaultKindOrder, config.kindOrder);
  EXPECT_TRUE(config.ignoreTexts.empty());
  EXPECT_TRUE(config.targetAfterTexts.empty());
  EXPECT_TRUE(config.targetBeforeTexts.empty());
  EXPECT_FALSE(config.lineEndsLf);
}

// The order of the kinds: hit, critical and miss each once, in any letter
// case, blanks around the commas aside; the same order twice is no fault.
TEST_F(ConfigReaderTest, KindsInOrder) {
  using analyzer::LineKind;
  struct Case {
    std::string_view after;
    std::array<LineKind, 3> order;
  };
  const Case cases[] = {
      {"Kinds in order: critical, hit, miss\r\n", {LineKind::Critical, LineKind::Hit, LineKind::Miss}},
      {"KINDS IN ORDER:Miss,Critical,Hit\r\n", {LineKind::Miss, LineKind::Critical, LineKind::Hit}},
      {"kinds in order:  hit ,miss , critical \r\n", {LineKind::Hit, LineKind::Miss, LineKind::Critical}},
      {"Kinds in order: hit, critical, miss\r\n", {LineKind::Hit, LineKind::Critical, LineKind::Miss}},
      {"Kinds in order: miss, hit, critical\r\nKinds in order: miss, hit, critical\r\n",
       {LineKind::Miss, LineKind::Hit, LineKind::Critical}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    writeFile("quenfor.cfg", configText("\r\n", "3") + std::string(c.after));
    // Without the reset, an order left by the case before could pass for the one this file should
    // give.
    config = {};
    EXPECT_EQ(std::nullopt, readFailure());
    EXPECT_EQ(c.order, config.kindOrder);
    services::closeAllChannels();
  }
}

// The texts of the lines that are no combat, of the opponents, and the
// capture's line ends: values as the other extension lines take them, in
// file order.
TEST_F(ConfigReaderTest, IgnoreTargetAndLineEndLines) {
  // The blanks differ by design: "gossips, " has two before it and keeps one, "[newbie]" has none
  // and loses nothing. "lf " shows that the line end's value is taken in any letter case, trailing
  // blank aside.
  writeFile("quenfor.cfg", configText("\r\n", "3") +
                               "Ignore lines holding: tells you,\r\n"
                               "IGNORE LINES HOLDING:[newbie]\r\n"
                               "ignore lines holding:  gossips, \r\n"
                               "Target after: You hit \r\n"
                               "Target after: misses \r\n"
                               "Target before:  for\r\n"
                               "target before: !\r\n"
                               "Line ends: lf \r\n");
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ((std::vector<std::string>{"tells you,", "[newbie]", " gossips, "}), config.ignoreTexts);
  EXPECT_EQ((std::vector<std::string>{"You hit ", "misses "}), config.targetAfterTexts);
  EXPECT_EQ((std::vector<std::string>{" for", "!"}), config.targetBeforeTexts);
  EXPECT_TRUE(config.lineEndsLf);
  EXPECT_EQ(analyzer::kDefaultKindOrder, config.kindOrder);
}

// Lines after the 14th that are no extension line and no near miss of one:
// headings, notes, lines put out of use, names that are no words of letters.
TEST_F(ConfigReaderTest, OtherLinesStayIgnored) {
  // Some of these come close to the faults in UnusableExtensionLinesAreNamed: "Hit markers:"
  // passes here with nothing after its colon, while "Hit markers: You slash" is refused there.
  const std::string_view lines[] = {
      "Note: the hit lines above",  "Notes: damage after the marker", "Hit markers:",
      "Kinds in order",             "# Kinds in order: miss",         "More lines, each \"Name: value\"",
      "Time: 12:00",                "My five best target words: orc", "(Miss marker): x",
      "Hit_marker: You slash",      "Author: Kestrel",               "Version 2: for the new MUD",
  };
  for (const std::string_view line : lines) {
    SCOPED_TRACE(line);
    writeFile("quenfor.cfg", configText("\r\n", "3") + std::string(line) + "\r\n");
    config = {};
    EXPECT_EQ(std::nullopt, readFailure());
    EXPECT_FALSE(analyzer::hasMoreMarkers(config));
    EXPECT_TRUE(config.ignoreTexts.empty());
    services::closeAllChannels();
  }
}

TEST_F(ConfigReaderTest, UnusableExtensionLinesAreNamed) {
  struct Case {
    std::string after;  // the lines after the 14th
    int lineNumber;
    std::string_view reasonHolds;
  };
  const Case cases[] = {
      {"Hit marker:\r\n", 15, "nothing follows \"Hit marker:\""},
      {"\r\nMiss marker: \r\n", 16, "nothing follows \"Miss marker:\""},
      {"Damage after:\r\n", 15, "nothing follows \"Damage after:\""},
      {"Hit marker: You slash\nHit marker: You pierce\n", 15, "LF alone"},
      {"Hit markers: You slash\r\n", 15, "\"Hit markers:\" is no name"},
      {"Crit marker: You CRIT\r\n", 15, "\"Crit marker:\" is no name"},
      {" Hit marker: You slash\r\n", 15, "\" Hit marker:\" is no name"},  // names begin the line
      {"x\r\ny\r\nDamage before: [\r\n", 17, "\"Damage before:\" is no name"},
      // Near misses of every kind: a word of combat lines' configuration,
      // or within two letters of a name.
      {"Dmg after: for \r\n", 15, "\"Dmg after:\" is no name"},
      {"Miss: evades your blow.\r\n", 15, "\"Miss:\" is no name"},
      {"Misses: evades your blow.\r\n", 15, "\"Misses:\" is no name"},
      {"Crits: You CRIT\r\n", 15, "\"Crits:\" is no name"},
      {"Hits: You slash\r\n", 15, "\"Hits:\" is no name"},
      {"Critical hit marker: You CRIT\r\n", 15, "\"Critical hit marker:\" is no name"},
      {"Kinds: critical, hit, miss\r\n", 15, "\"Kinds:\" is no name"},
      {"Ignore lines: tells you\r\n", 15, "\"Ignore lines:\" is no name"},
      {"Targt after: the \r\n", 15, "\"Targt after:\" is no name"},
      {"Damageafter: for \r\n", 15, "\"Damageafter:\" is no name"},
      {"Line end: LF\r\n", 15, "\"Line end:\" is no name"},
      {"Lineends: LF\r\n", 15, "\"Lineends:\" is no name"},
      {"Ignore lines holding:\r\n", 15, "nothing follows \"Ignore lines holding:\""},
      {"Target after:\r\n", 15, "nothing follows \"Target after:\""},
      // Values that cannot be read.
      {"Kinds in order: critical, hit\r\n", 15, "\"critical, hit\" is no order of the kinds"},
      {"Kinds in order: hit, hit, miss\r\n", 15, "is no order of the kinds"},
      {"Kinds in order: crit, hit, miss\r\n", 15, "is no order of the kinds"},
      {"Kinds in order: critical hit miss\r\n", 15, "is no order of the kinds"},
      {"Kinds in order: critical, hit, miss, miss\r\n", 15, "is no order of the kinds"},
      {"Kinds in order: critical, hit, miss\r\nKinds in order: hit, critical, miss\r\n", 16,
       "another order on line 15"},
      {"Line ends: CR LF\r\n", 15, "\"CR LF\" is no line end"},
      {"Line ends: CR\r\n", 15, "\"CR\" is no line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    writeFile("quenfor.cfg", configText("\r\n", "3") + c.after);
    config = {};
    // Cleared so that a line number or reason from the previous case cannot satisfy the checks
    // below.
    fault = {};
    EXPECT_EQ(analyzer::kUnusableLine, readFailure());
    EXPECT_EQ(c.lineNumber, fault.lineNumber);
    // Looks for a part of the reason only, so its other wording may change without breaking the
    // test.
    EXPECT_NE(std::string::npos, fault.reason.find(c.reasonHolds)) << fault.reason;
    services::closeAllChannels();
  }
}

}  // namespace

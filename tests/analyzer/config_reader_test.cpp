#include "analyzer/config_reader.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include "host/failure.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

std::string configText(std::string_view lineEnd, std::string_view line14, int lines = 14) {
  const std::string_view all[] = {"Name:", " Kestrel ", "", "Hit:", "You hit", "", "Crit:",
                                  "You CRIT", "", "Miss:", "you Miss ", "", "Swings:", line14};
  std::string text;
  for (int i = 0; i < lines; ++i) text += std::string(all[i]) + std::string(lineEnd);
  return text;
}

class ConfigReaderTest : public TempDirTest {
 protected:
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  std::optional<int16_t> readFailure() {
    return failureOf([&] { analyzer::readConfig(console, config, fault); });
  }
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  analyzer::AnalyzerConfig config;
  analyzer::ConfigFault fault;
};

TEST_F(ConfigReaderTest, KeepsValuesUntrimmed) {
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
  text.resize(text.size() - 2);
  writeFile("quenfor.cfg", text);
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ(2.0f, config.swingsPerRound);
}

TEST_F(ConfigReaderTest, SwingsLineWithoutNumberIsZero) {
  writeFile("quenfor.cfg", configText("\r\n", "three"));
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_EQ(0.0f, config.swingsPerRound);
}

TEST_F(ConfigReaderTest, FailuresByNumber) {
  EXPECT_EQ(53, readFailure());
  struct Case {
    std::string text;
    int16_t number;
  };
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
  EXPECT_EQ((std::vector<std::string>{"You slash", "You pierce ", " You hit"}), config.moreHitMarkers);
  EXPECT_EQ((std::vector<std::string>{"*** DEVASTATES ***"}), config.moreCritMarkers);
  EXPECT_EQ((std::vector<std::string>{"misses you"}), config.moreMissMarkers);
  ASSERT_EQ(2u, config.damageTexts.size());
  EXPECT_EQ("for ", config.damageTexts[0].text);
  EXPECT_EQ(21, config.damageTexts[0].lineNumber);
  EXPECT_EQ("[", config.damageTexts[1].text);
  EXPECT_EQ(22, config.damageTexts[1].lineNumber);
}

TEST_F(ConfigReaderTest, FourteenLinesLeaveTheExtensionsEmpty) {
  writeFile("quenfor.cfg", configText("\r\n", "3"));
  EXPECT_EQ(std::nullopt, readFailure());
  EXPECT_FALSE(analyzer::hasMoreMarkers(config));
  EXPECT_TRUE(config.damageTexts.empty());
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    writeFile("quenfor.cfg", configText("\r\n", "3") + c.after);
    config = {};
    fault = {};
    EXPECT_EQ(analyzer::kUnusableLine, readFailure());
    EXPECT_EQ(c.lineNumber, fault.lineNumber);
    EXPECT_NE(std::string::npos, fault.reason.find(c.reasonHolds)) << fault.reason;
    services::closeAllChannels();
  }
}

}  // namespace

#include "analyzer/config_reader.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include "services/failure.h"
#include "services/text_channel.h"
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
    return failureOf([&] { analyzer::readConfig(console, config); });
  }
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  analyzer::AnalyzerConfig config;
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

}  // namespace

#include "analyzer/report.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include "services/failure.h"
#include "services/text_channel.h"
#include "temp_dir.h"

namespace {

class ReportTest : public TempDirTest {
 protected:
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  services::ConsoleState console = services::makeConsole(80, 25, 4, 1);
  analyzer::AnalyzerConfig config;
};

TEST_F(ReportTest, ScreenAndFileCarryTheSameSevenLines) {
  config.characterName = "Kestrel";
  config.swingsPerRound = 3;
  analyzer::CombatStats stats{100, 33.333332f, 8, 10, 0};
  console.outputIsConsole = true;
  analyzer::writeReport(console, config, stats);
  const std::string want[] = {"Kestrel's stats:",          "",
                              "    Accuracy = %100.00 %",  "    Crit Pct = 33.33 %",
                              "Damage/Swing =  8.00",      "  Damage/Hit = 10.00",
                              "Damage/Round = 24.00"};
  std::string file;
  for (int i = 0; i < 7; ++i) {
    std::string row = services::rowText(console, 4 + i);
    EXPECT_EQ(want[i], row.substr(0, row.find_last_not_of(' ') + 1)) << "row " << 4 + i;
    file += want[i] + "\r\n";
  }
  EXPECT_EQ(file, readFile("quenfor.dat"));
  EXPECT_EQ(24.0f, stats.damagePerRound);
}

TEST_F(ReportTest, LongNameWrapsOnScreenOnly) {
  config.characterName = std::string(72, 'N');
  analyzer::CombatStats stats{80, 25, 8, 10, 0};
  console.outputIsConsole = true;
  analyzer::writeReport(console, config, stats);
  EXPECT_EQ(std::string(72, 'N') + std::string(8, ' '), services::rowText(console, 4));
  EXPECT_EQ("'s stats:", services::rowText(console, 5).substr(0, 9));
  EXPECT_EQ(std::string(72, 'N') + "'s stats:\r\n", readFile("quenfor.dat").substr(0, 83));
}

TEST_F(ReportTest, RoundFigureOverflowLeavesTheOldReport) {
  writeFile("quenfor.dat", "old report\r\n");
  config.swingsPerRound = 1e30f;
  analyzer::CombatStats stats{80, 25, 1e10f, 10, 0};
  EXPECT_EQ(6, failureOf([&] { analyzer::writeReport(console, config, stats); }));
  EXPECT_EQ("old report\r\n", readFile("quenfor.dat"));
  EXPECT_EQ("", console.outputBytes);
}

TEST_F(ReportTest, ReportFileThatCannotBeCreatedFailsBeforeTheScreen) {
  std::filesystem::create_directory("quenfor.dat");
  analyzer::CombatStats stats{80, 25, 8, 10, 0};
  EXPECT_EQ(75, failureOf([&] { analyzer::writeReport(console, config, stats); }));
  EXPECT_EQ("", console.outputBytes);
}

}  // namespace

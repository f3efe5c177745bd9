/*
 * Checks the text report and its JSON counterpart. The fixture tests run writeReport in a
 * temporary directory and compare two outputs of the same call, the rows on an emulated 80-column
 * screen and the bytes of quenfor.dat, then check what is left behind when the call fails. The
 * JSON tests need no fixture: they compare returned strings with exact text, for escaping,
 * rounding, key order and large counts.
 */
#include "analyzer/report.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include "host/failure.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

class ReportTest : public TempDirTest {
 protected:
  // Channels are closed before the base class's teardown, so one left open by a report that failed
  // midway does not reach the next test.
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  // The cursor starts at row 4, which is why the tests look for the report's first line there.
  services::ConsoleState console = services::makeConsole(80, 25, 4, 1);
  analyzer::AnalyzerConfig config;
};

TEST_F(ReportTest, ScreenAndFileCarryTheSameSevenLines) {
  config.characterName = "Kestrel";
  config.swingsPerRound = 3;
  // The last member, damage per round, starts at 0; writeReport fills it in as 8 * 3 = 24. An
  // accuracy of 100 is too wide for the two integer digits of its column, hence the leading % in
  // the expected text.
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
    // Screen rows are padded with blanks. For the blank second line find_last_not_of gives npos,
    // and npos + 1 wraps to 0, so the result is the empty string expected.
    EXPECT_EQ(want[i], row.substr(0, row.find_last_not_of(' ') + 1)) << "row " << 4 + i;
    file += want[i] + "\r\n";
  }
  EXPECT_EQ(file, readFile("quenfor.dat"));
  EXPECT_EQ(24.0f, stats.damagePerRound);
}

TEST_F(ReportTest, LongNameWrapsOnScreenOnly) {
  // 72 characters plus the 9 of "'s stats:" make 81, one more than the screen holds. The 9 move to
  // the next row as a whole, while the file keeps one line of 81 + 2 = 83 bytes.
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
  // 1e10 * 1e30 = 1e40 is beyond a float's range of about 3.4e38. The figure must be formed before
  // quenfor.dat is opened, or the old report would be lost.
  config.swingsPerRound = 1e30f;
  analyzer::CombatStats stats{80, 25, 1e10f, 10, 0};
  EXPECT_EQ(6, failureOf([&] { analyzer::writeReport(console, config, stats); }));
  EXPECT_EQ("old report\r\n", readFile("quenfor.dat"));
  EXPECT_EQ("", console.outputBytes);
}

TEST_F(ReportTest, ReportFileThatCannotBeCreatedFailsBeforeTheScreen) {
  // A directory of that name keeps the file from being created.
  std::filesystem::create_directory("quenfor.dat");
  analyzer::CombatStats stats{80, 25, 8, 10, 0};
  EXPECT_EQ(75, failureOf([&] { analyzer::writeReport(console, config, stats); }));
  EXPECT_EQ("", console.outputBytes);
}

// A name is a byte string: every byte comes through as valid JSON.
TEST(ReportJsonTest, StringsAreEscaped) {
  using namespace std::literals;
  struct Case {
    std::string_view bytes, json;
  };
  // The row holding \0 needs its sv suffix: a string_view made from a plain literal ends at the
  // first NUL and would lose the x.
  const Case cases[] = {
      {"telix.cap", "\"telix.cap\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n\x1b\x7f\0x"sv, "\"\\u0009\\u000d\\u000a\\u001b\\u007f\\u0000x\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                // valid UTF-8 stays as it is
      {"x\xff\xe9", "\"x\xc3\xbf\xc3\xa9\""},          // not UTF-8: each byte as U+00XX
      {"\xc3\xa9\xc3", "\"\xc3\x83\xc2\xa9\xc3\x83\""},  // cut short: not UTF-8 either
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // a surrogate is no UTF-8
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},              // nor an overlong form
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, analyzer::jsonString(c.bytes)) << testing::PrintToString(c.bytes);
}

TEST(ReportJsonTest, FiguresHaveTheReportsTwoDecimals) {
  struct Case {
    float figure;
    std::string_view json;
  };
  // 0.625 is exact in binary, so 0.63 shows that a tie rounds away from zero; 5.555f lies just
  // below its decimal and gives 5.55. A negative figure that rounds to zero keeps its sign.
  const Case cases[] = {
      {80, "80.00"},         {33.333332f, "33.33"}, {8, "8.00"},          {0, "0.00"},
      {0.625f, "0.63"},      {5.555f, "5.55"},      {100, "100.00"},      {99.995f, "100.00"},
      {1234567, "1234567.00"}, {-0.004f, "-0.00"},  {-12.5f, "-12.50"},    {3e38f, "300000000549775600000000000000000000000.00"},
  };
  // The largest figures by the 16 digits that the report's rounding starts from.
  for (const Case& c : cases) EXPECT_EQ(c.json, analyzer::jsonFigure(c.figure)) << c.figure;
}

// A tally of the counts given and the exact sum of `damages`.
analyzer::Tally tallyOf(uint64_t hits, uint64_t crits, uint64_t misses, std::initializer_list<float> damages) {
  analyzer::Tally tally{hits, crits, misses};
  for (const float damage : damages) tally.damageTotal.add(damage);
  return tally;
}

TEST(ReportJsonTest, OneObjectWithEveryKeyInOrder) {
  // Swings are the sum of all three counts, 30 + 10 + 10 = 50, since hits leaves criticals out.
  const analyzer::Tally tally = tallyOf(30, 10, 10, {400.5f});
  analyzer::CombatStats stats{80, 33.333332f, 8.01f, 10.0125f, 24.03f};
  EXPECT_EQ("{\"version\": 1, \"capture\": \"COMBAT.LOG\", \"lines\": 16777216, \"swings\": 50, \"hits\": 30, \"criticals\": 10, "
            "\"misses\": 10, \"damage\": 400.5, \"accuracy\": 80.00, \"critPercent\": 33.33, \"damagePerSwing\": 8.01, "
            "\"damagePerHit\": 10.01, \"damagePerRound\": 24.03}",
            analyzer::figuresAsJson("COMBAT.LOG", 16777216, tally, stats));
  // Counts of any size in plain digits, exactly; the damage total exactly,
  // every decimal of it.
  const std::string big = analyzer::figuresAsJson(
      "X", 16777217, tallyOf(UINT64_MAX - 1, 1, 0, {16777216.0f, 1.0f, 0.125f}), stats);
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold; a count passed through one
  // would print 16777216.
  EXPECT_NE(std::string::npos, big.find("\"lines\": 16777217,")) << big;
  // (UINT64_MAX - 1) + 1 + 0 is the largest sum that does not wrap.
  EXPECT_NE(std::string::npos, big.find("\"swings\": 18446744073709551615,")) << big;
  EXPECT_NE(std::string::npos, big.find("\"hits\": 18446744073709551614,")) << big;
  EXPECT_NE(std::string::npos, big.find("\"damage\": 16777217.125,")) << big;
}

}  // namespace

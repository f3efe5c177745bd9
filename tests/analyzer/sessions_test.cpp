#include "analyzer/sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string lineOf(const std::string& capture, int swings, const std::string& perRound, const std::string& session) {
  std::string line = "{\"time\": \"2027-01-03T09:08:05Z\", \"capture\": \"" + capture + "\", \"lines\": 9, \"swings\": " +
                     std::to_string(swings) + ", \"hits\": 1, \"criticals\": 0, \"misses\": 0, \"damage\": 5, "
                     "\"accuracy\": 100.00, \"damagePerRound\": " + perRound + ", \"keptBytes\": 10";
  if (!session.empty()) line += ", \"session\": " + session;
  return line + ", \"rotation\": \"00\"}";
}

// The session is the entry's counts and exact damage taken from the run's;
// an entry of more than the run counted, or without its counts, gives none.
TEST(SessionsTest, SessionIsTheDifference) {
  analyzer::Tally now{10, 4, 3};
  for (const float damage : {100.0f, 0.1f, 16777216.0f, 1.0f}) now.damageTotal.add(damage);
  const std::optional<analyzer::HistoryEntry> before = analyzer::parseHistoryLine(
      "{\"capture\": \"telix.cap\", \"keptBytes\": 3, \"hits\": 7, \"criticals\": 4, \"misses\": 0, "
      "\"damage\": 100.100000001490116119384765625}");
  ASSERT_TRUE(before);
  const std::optional<analyzer::Tally> session = analyzer::sessionTallyOf(now, *before);
  ASSERT_TRUE(session);
  EXPECT_EQ(3u, session->hits);
  EXPECT_EQ(0u, session->crits);
  EXPECT_EQ(3u, session->misses);
  EXPECT_EQ("16777217", session->damageTotal.text());
  for (const char* line : {"{\"capture\": \"x\", \"keptBytes\": 3, \"hits\": 11, \"criticals\": 0, \"misses\": 0, \"damage\": 1}",
                           "{\"capture\": \"x\", \"keptBytes\": 3, \"hits\": 1, \"criticals\": 0, \"damage\": 1}",
                           "{\"capture\": \"x\", \"keptBytes\": 3, \"hits\": 1, \"criticals\": 0, \"misses\": 0, \"damage\": 0.1}"}) {
    const std::optional<analyzer::HistoryEntry> entry = analyzer::parseHistoryLine(line);
    ASSERT_TRUE(entry) << line;
    EXPECT_FALSE(analyzer::sessionTallyOf(now, *entry)) << line;
  }
  // A session's figures that cannot be formed are null.
  analyzer::AnalyzerConfig config;
  config.swingsPerRound = 2;
  EXPECT_EQ("{\"swings\": 3, \"hits\": 0, \"criticals\": 0, \"misses\": 3, \"damage\": 0, \"accuracy\": 0.00, "
            "\"critPercent\": null, \"damagePerSwing\": 0.00, \"damagePerHit\": null, \"damagePerRound\": 0.00}",
            analyzer::sessionJson(analyzer::Tally{0, 0, 3}, config));
}

TEST(SessionsTest, LinesThatAreNoEntry) {
  for (const char* line : {"", "{}", "{\"capture\": \"x\"}", "{\"capture\": \"x\", \"keptBytes\": -1}",
                           "{\"capture\": \"x\", \"keptBytes\": 1", "2027-01-03T09:08:05+00:00 {\"capture\": \"x\", \"keptBytes\": 1}",
                           "{\"capture\": \"x\", \"keptBytes\": 1} x"})
    EXPECT_FALSE(analyzer::parseHistoryLine(line)) << line;
  EXPECT_TRUE(analyzer::parseHistoryLine("{\"capture\": \"x\\u0041\", \"keptBytes\": 1, \"s\": {\"a\": [1, \"}\"]}}"));
}

// The table: a row a line, the session's figures or all the lines' (*),
// a heading where the capture changes, null figures as "-", a bar scaled to
// the largest Damage/Round, no control byte, at most 79 columns, the last
// 40 lines.
TEST(SessionsTest, TableOfTheSessions) {
  std::vector<std::string> lines = {
      lineOf("telix.cap", 12, "20.00", ""),
      "not an entry",
      lineOf("telix.cap", 30, "30.00", "{\"swings\": 18, \"hits\": 1, \"accuracy\": 50.00, \"damagePerRound\": 40.00}"),
      lineOf("telix.cap", 30, "30.00", "{\"swings\": 0, \"hits\": 0, \"accuracy\": null, \"damagePerRound\": null}"),
      lineOf("other\x1b[2J.cap", 5, "10.00", ""),
  };
  const std::string table = analyzer::historyTableOf(lines);
  EXPECT_EQ("Sessions in quenfor.hist, one a rotating run; * all lines so far\n"
            "Time (UTC)         Swings   Hits Crits Misses  Acc %  Dmg/Rnd  Damage/Round\n"
            "Capture telix.cap\n"
            "2027-01-03 09:08*      12      1     0      0 100.00    20.00 #########\n"
            "2027-01-03 09:08       18      1     -      -  50.00    40.00 #################\n"
            "2027-01-03 09:08        0      0     -      -      -        -\n"
            "Capture other?[2J.cap\n"
            "2027-01-03 09:08*       5      1     0      0 100.00    10.00 ####\n",
            table);
  std::vector<std::string> many;
  for (int i = 0; i < 45; ++i) many.push_back(lineOf("telix.cap", i, "1.00", ""));
  const std::string last = analyzer::historyTableOf(many);
  EXPECT_EQ(0u, last.find("Sessions in quenfor.hist (the last 40 of 45); * all lines so far\n")) << last;
  // The heading of a long history within 80 columns too.
  std::vector<std::string> longer(12345, lineOf("telix.cap", 1, "1.00", ""));
  const std::string heading = analyzer::historyTableOf(longer);
  EXPECT_LE(heading.find('\n'), 80u) << heading.substr(0, heading.find('\n'));
  EXPECT_EQ(std::string::npos, last.find("*       4 ")) << "the first five are left out";
  EXPECT_NE(std::string::npos, last.find("*       5 "));
  EXPECT_EQ("No sessions in quenfor.hist yet: each run that rotates the capture adds one.\n",
            analyzer::historyTableOf({"x"}));
}

// Counts and figures wider than their columns (a session of 1,500,001
// swings, a damage per round of 3e+30) are fitted to them as the -t tables
// fit theirs: every row within 80 columns, each cell under its heading.
TEST(SessionsTest, WideNumbersKeepToTheirColumns) {
  const std::string table = analyzer::historyTableOf({
      lineOf("telix.cap", 1500001, "299996.78", ""),
      lineOf("telix.cap", 1500002, "30.00",
             "{\"swings\": 1, \"hits\": 1234567, \"criticals\": 123456, \"misses\": 1234567, \"accuracy\": 100.00, "
             "\"damagePerRound\": 3000000196258126000000000000000.00}"),
  });
  EXPECT_NE(std::string::npos, table.find("2027-01-03 09:08* 1500001      1     0      0 100.00   299997 #\n")) << table;
  EXPECT_NE(std::string::npos, table.find("2027-01-03 09:08        1  1235k  123k  1235k 100.00    3e+30 ")) << table;
  size_t start = 0;
  for (size_t end = table.find('\n'); end != std::string::npos; start = end + 1, end = table.find('\n', start))
    EXPECT_LE(end - start, 80u) << table.substr(start, end - start);
}

// Figures that no run writes, in a line edited by hand or torn: the bars
// are scaled without overflow (17 times the largest finite figure is no
// number) and an infinity draws none; a C1 control in a name, which a
// terminal may take as an escape, is shown as '?' like the others.
TEST(SessionsTest, TableOfFiguresNoRunWrites) {
  const std::string table = analyzer::historyTableOf({
      lineOf("telix.cap", 3, "1e308", ""),
      lineOf("telix.cap", 3, "5e307", ""),
      lineOf("telix.cap", 3, "1e-300", ""),
      lineOf("telix.cap", 3, "inf", ""),
      lineOf("other\\u009b2J.cap", 3, "1", ""),
  });
  EXPECT_NE(std::string::npos, table.find(" 1e308 " + std::string(17, '#') + "\n")) << table;
  EXPECT_NE(std::string::npos, table.find(" 5e307 " + std::string(9, '#') + "\n")) << table;
  EXPECT_NE(std::string::npos, table.find(" 1e-300 #\n")) << table;
  EXPECT_NE(std::string::npos, table.find("    inf\n")) << table;
  EXPECT_NE(std::string::npos, table.find("Capture other?2J.cap\n")) << table;
  EXPECT_EQ(std::string::npos, table.find("\xc2\x9b")) << table;
}

}  // namespace

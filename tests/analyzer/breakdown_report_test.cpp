#include "analyzer/breakdown_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "json_tree.h"

namespace {

using analyzer::AnalyzerConfig;
using analyzer::Breakdown;
using analyzer::LineKind;

TEST(BreakdownReportTest, NumbersFitTheirColumn) {
  struct Case {
    double value;
    size_t width;
    bool decimals;
    std::string_view want;
  };
  const Case cases[] = {
      {12, 6, false, "12"},
      {12, 6, true, "12.00"},
      {400.5, 9, false, "400.50"},
      {66.666666, 6, true, "66.67"},
      {-7.25, 8, false, "-7.25"},
      {123456.75, 6, false, "123457"},   // no room for the decimals
      {1234567, 6, false, "1235k"},
      {25943997, 6, false, "25944k"},
      {25943997, 5, false, "26M"},
      {16777216.0 * 16777216.0, 6, false, "281T"},
      {1e35, 6, false, "1e+35"},
      {-3e30, 6, false, "-3e+30"},
      {0, 6, true, "0.00"},
  };
  for (const Case& c : cases) {
    const std::string text = analyzer::fittedNumber(c.value, c.width, c.decimals);
    EXPECT_EQ(c.want, text) << c.value;
    EXPECT_LE(text.size(), c.width) << c.value;
  }
}

TEST(BreakdownReportTest, LongNamesAreCutVisibly) {
  EXPECT_EQ("the goblin", analyzer::cellText("the goblin", 12));
  EXPECT_EQ("the goblin k..", analyzer::cellText("the goblin king of the hills", 14));
  EXPECT_EQ("a?b", analyzer::cellText("a\x07" "b", 14));
  // DEL is a control byte too, as --history shows it.
  EXPECT_EQ("a?b", analyzer::cellText("a\x7f" "b", 14));
  EXPECT_EQ(std::string(1, '\xe9') + "lf", analyzer::cellText("\xe9lf", 14));
}

AnalyzerConfig targetConfig() {
  AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.moreHitMarkers = {"Your extraordinarily long lightning bolt"};
  config.critMarker = "You CRITICALLY hit";
  config.missMarker = "You miss";
  config.targetAfterTexts = {"the "};
  return config;
}

// Rows of every shape: counts and damages of any size, figures that cannot
// be formed, names long and odd.
Breakdown oddRows(const AnalyzerConfig& config) {
  Breakdown breakdown(config);
  const std::string names[] = {"goblin", std::string(300, 'x'), "\"quoted\\\" \x01\x1f\x7f",
                               "caf\xc3\xa9",  // UTF-8
                               "\xe9lf \xff\xfe", "(unknown)"};
  const float damages[] = {1, -1e9f, 1e18f, -1e27f, 1e30f, 5};
  for (size_t i = 0; i < std::size(names); ++i) {
    analyzer::BreakdownCounts& counts = breakdown.opponents.countsOf(names[i]);
    counts.hits = uint64_t{1} << 40;
    counts.misses = 123456789;
    counts.damage.add(damages[i] * 1e6f);
    counts.largestDamage = damages[i];
  }
  // Only criticals (no critical percentage), only misses (no damage per hit).
  breakdown.opponents.countsOf("crit only").add(LineKind::Critical, 5);
  breakdown.opponents.countsOf("miss only").add(LineKind::Miss, 0);
  // Two hits of 1e38 by the long attack, a subnormal critical, a miss.
  breakdown.attacks[breakdown.firstAttack[0] + 1].add(LineKind::Hit, 1e38f);
  breakdown.attacks[breakdown.firstAttack[0] + 1].add(LineKind::Hit, 1e38f);
  breakdown.attacks[breakdown.firstAttack[1]].add(LineKind::Critical, 1e-40f);
  breakdown.attacks[breakdown.firstAttack[2]].add(LineKind::Miss, 0);
  return breakdown;
}

TEST(BreakdownReportTest, TablesFitEightyColumns) {
  const AnalyzerConfig config = targetConfig();
  const std::vector<std::string> lines = analyzer::breakdownLines(oddRows(config), config);
  ASSERT_EQ(1u + 8u + 1u + 1u + 3u, lines.size());
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(0u, lines[0].find("Opponent"));
  EXPECT_NE(std::string::npos, lines[0].find("Dmg/Swing"));
  // A figure that cannot be formed shows as "-": the critical percentage
  // is not a column, but the largest damage of a miss attack is.
  EXPECT_EQ('-', lines.back().back()) << lines.back();
  EXPECT_EQ(0u, lines[lines.size() - 4].find("Attack"));
  EXPECT_NE(std::string::npos, lines[lines.size() - 4].find("Largest"));
  // The long attack's name is cut, and the widest numbers are compact.
  EXPECT_NE(std::string::npos, lines[lines.size() - 3].find("Your extraordinar.."));
  for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find('\x01')) << line;
}

TEST(BreakdownReportTest, TheOpponentsLineWithoutTargets) {
  AnalyzerConfig config = targetConfig();
  config.targetAfterTexts.clear();
  const Breakdown breakdown(config);
  const std::vector<std::string> lines = analyzer::breakdownLines(breakdown, config);
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("Target after:"));
  EXPECT_EQ("", lines[1]);
  EXPECT_EQ(0u, lines[2].find("Attack"));
  EXPECT_EQ(", \"attacks\": []", analyzer::breakdownJsonKeys(breakdown, config));
}

TEST(BreakdownReportTest, JsonIsValidWhateverTheNames) {
  const AnalyzerConfig config = targetConfig();
  const Breakdown breakdown = oddRows(config);
  const std::string json = "{" + analyzer::breakdownJsonKeys(breakdown, config).substr(2) + "}";
  const std::optional<JsonNode> tree = readJsonTree(json);
  ASSERT_TRUE(tree.has_value()) << json;
  const JsonNode& opponents = (*tree)["opponents"];
  ASSERT_EQ(8u, opponents.items.size());
  std::vector<std::string> names;
  for (const JsonNode& row : opponents.items) names.push_back(row["name"].text);
  // Every name comes back: UTF-8 as it stands, other bytes above 127 as
  // the characters of the same numbers.
  for (const std::string_view want : {"goblin", "\"quoted\\\" \x01\x1f\x7f", "caf\xc3\xa9",
                                      "\xc3\xa9lf \xc3\xbf\xc3\xbe", "(unknown)", "crit only", "miss only"})
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), want)) << want;
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), std::string(300, 'x')));
  for (const JsonNode& row : opponents.items) {
    for (const char* key : {"swings", "hits", "criticals", "misses", "damage", "largestDamage", "accuracy",
                            "critPercent", "damagePerSwing", "damagePerHit"})
      EXPECT_TRUE(row.has(key)) << key;
    EXPECT_EQ(row["hits"].number + row["criticals"].number + row["misses"].number, row["swings"].number);
  }
  // The most damaged first.
  for (size_t i = 1; i < opponents.items.size(); ++i)
    EXPECT_GE(opponents.items[i - 1]["damage"].number, opponents.items[i]["damage"].number) << i;
  auto rowNamed = [&](std::string_view name) -> const JsonNode& {
    static const JsonNode none;
    for (const JsonNode& row : opponents.items)
      if (row["name"].text == name) return row;
    return none;
  };
  const JsonNode& goblin = rowNamed("goblin");
  EXPECT_EQ("1099511627776", goblin["hits"].text);
  EXPECT_EQ("1000000", goblin["damage"].text);
  EXPECT_EQ("1", goblin["largestDamage"].text);
  // Every damage exact, in plain digits.
  EXPECT_EQ(static_cast<double>(-1e27f * 1e6f), rowNamed("caf\xc3\xa9")["damage"].number);
  EXPECT_EQ(std::string::npos, rowNamed("caf\xc3\xa9")["damage"].text.find('e'));
  const JsonNode& critOnly = rowNamed("crit only");
  EXPECT_TRUE(critOnly["critPercent"].isNull());
  EXPECT_EQ("100.00", critOnly["accuracy"].text);
  const JsonNode& missOnly = rowNamed("miss only");
  EXPECT_TRUE(missOnly["damagePerHit"].isNull());
  EXPECT_TRUE(missOnly["largestDamage"].isNull());
  EXPECT_EQ("0.00", missOnly["damagePerSwing"].text);

  const JsonNode& attacks = (*tree)["attacks"];
  ASSERT_EQ(3u, attacks.items.size());
  EXPECT_EQ("Your extraordinarily long lightning bolt", attacks.items[0]["name"].text);
  EXPECT_EQ("hit", attacks.items[0]["kind"].text);
  // A damage beyond the single range, summed in binary64; its damage per
  // swing is back within it.
  EXPECT_EQ(static_cast<double>(1e38f) * 2, attacks.items[0]["damage"].number);
  EXPECT_FLOAT_EQ(1e38f, static_cast<float>(attacks.items[0]["damagePerSwing"].number));
  EXPECT_EQ(1e38f, static_cast<float>(attacks.items[0]["largestDamage"].number));
  // The largest damage is the single's exact value, as the damage is.
  EXPECT_EQ(static_cast<double>(1e38f), attacks.items[0]["largestDamage"].number);
  EXPECT_EQ("critical", attacks.items[1]["kind"].text);
  // A subnormal, in plain digits that give it back.
  EXPECT_EQ(1e-40f, static_cast<float>(attacks.items[1]["largestDamage"].number));
  EXPECT_EQ(static_cast<double>(1e-40f), attacks.items[1]["largestDamage"].number);
  EXPECT_EQ(std::string::npos, attacks.items[1]["largestDamage"].text.find('e'));
  EXPECT_EQ("miss", attacks.items[2]["kind"].text);
}

}  // namespace

namespace {

// The tests' JSON reader refuses what JSON does not allow, so that the
// tests above cannot pass on output that is not JSON.
TEST(BreakdownReportTest, TheTestsJsonReaderIsStrict) {
  for (const std::string_view bad : {"\"\xff\"", "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"",
                                     "\"\xf4\x90\x80\x80\"", "\"\xc3\"", "\"a\x01\"", "\"\\x41\"", "{\"a\": 1, \"a\": 2}",
                                     "[1,]", "01", "1.", "{\"a\": 1} x", "nul"})
    EXPECT_FALSE(readJsonTree(bad).has_value()) << bad;
  for (const std::string_view good : {"\"\xc3\xa9\"", "\"\xf0\x9f\x98\x80\"", "\"\\u00e9\\ud83d\\ude00\"",
                                      "{\"a\": [1, -2.5e3, null, true, {}]}", "0"})
    EXPECT_TRUE(readJsonTree(good).has_value()) << good;
}

}  // namespace

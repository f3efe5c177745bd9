// The real program with -t / --targets and -j on a capture of several
// wordings: the opponents named by different texts in hit and miss lines,
// colour codes around a name, a line with no opponent, attacks by several
// markers of a kind. -t's tables are read from its screen text (standard
// output), -j's keys are parsed as JSON.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "e2e/tmux_harness.h"
#include "json_tree.h"
#include "temp_dir.h"

namespace {

const std::string kTargetExtensions =
    "\r\nMore markers:\r\nHit marker: You stab\r\nHit marker: Your lightning bolt\r\n"
    "Miss marker: Your swing misses\r\n"
    "\r\nOpponents:\r\nTarget after: hit the \r\nTarget after: stab the \r\nTarget after: strikes the \r\n"
    "Target after: miss the \r\nTarget after: misses \r\n"
    "Target before:  for \r\nTarget before: .\r\nTarget before:  completely\r\n";

const std::string kCapture =
    "You hit the goblin for 10 damage!\r\n"
    "\x1b[1;31mYou hit\x1b[0m the \x1b[33mcave troll\x1b[0m for \x1b[1m12\x1b[0m damage!\r\n"
    "You miss the goblin.\r\n"
    "Your swing misses goblin completely.\r\n"
    "Gandor says hello.\r\n"
    "You stab the cave troll for 7 damage!\r\n"
    "<312hp> You CRITICALLY hit the goblin for 40 damage!\r\n"
    "You hit something for 3 damage!\r\n"
    "Your lightning bolt strikes the goblin for 25 damage!\r\n"
    "You miss the cave troll.\r\n";

class TargetsRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig + kTargetExtensions);
    writeFile("combat.log", kCapture);
  }
};

// The lines of the screen text (CR LF or LF ends) after the line that
// begins with `heading`, up to the next empty line; the heading first.
std::vector<std::string> tableAt(const std::string& output, std::string_view heading) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inTable && line.starts_with(heading)) inTable = true;
    if (!inTable) continue;
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

// A row's words after its name: the name takes the first `nameWidth`
// characters.
std::string cellsOf(const std::string& row, size_t nameWidth) {
  std::istringstream in(row.substr(nameWidth));
  std::string cell, cells;
  while (in >> cell) cells += (cells.empty() ? "" : " ") + cell;
  return cells;
}

// The table under `heading` in `output`: that heading, then a row for each
// of `rows` in order, its name in the first `nameWidth` characters and its
// cells after them.
void expectTable(const std::string& output, const std::string& heading, size_t nameWidth,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
  const std::vector<std::string> table = tableAt(output, heading.substr(0, heading.find(' ') + 1));
  ASSERT_EQ(rows.size() + 1, table.size()) << output;
  EXPECT_EQ(heading, table[0]);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, cellsOf(table[i + 1].substr(0, nameWidth), 0)) << table[i + 1];
    EXPECT_EQ(rows[i].second, cellsOf(table[i + 1], nameWidth)) << table[i + 1];
  }
}

TEST_F(TargetsRunTest, TablesOnTheScreen) {
  for (const char* option : {"-t", "--Targets"}) {
    SCOPED_TRACE(option);
    RunResult run = runQuenfor({option, "combat.log"}, dir, "");
    EXPECT_EQ(0, run.status) << run.output;
    // The report as -n shows it comes first.
    ASSERT_NE(std::string::npos, run.output.find("Kestrel's stats:")) << run.output;
    ASSERT_LT(run.output.find("Damage/Round = "), run.output.find("Opponent ")) << run.output;
    // Swings, hits, criticals, misses, damage, accuracy, damage per swing;
    // the most damaged first.
    expectTable(run.output, "Opponent                    Swings  Hits Crits Misses   Damage  Acc % Dmg/Swing", 27,
                {
                    {"goblin", "5 2 1 2 75 60.00 15.00"},
                    {"cave troll", "3 2 0 1 19 66.67 6.33"},
                    {"(unknown)", "1 1 0 0 3 100.00 3.00"},
                });
    // The same and the largest damage.
    expectTable(run.output, "Attack              Swings  Hits Crits Misses   Damage  Acc % Dmg/Swing Largest", 19,
                {
                    {"You CRITICALLY hit", "1 0 1 0 40 100.00 40.00 40"},
                    {"You hit", "3 3 0 0 25 100.00 8.33 12"},
                    {"Your lightning bolt", "1 1 0 0 25 100.00 25.00 25"},
                    {"You stab", "1 1 0 0 7 100.00 7.00 7"},
                    {"You miss", "2 0 0 2 0 0.00 0.00 -"},
                    {"Your swing misses", "1 0 0 1 0 0.00 0.00 -"},
                });
    // Every line of the run fits an 80-column screen.
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 79u) << line;
    }
    // As -n: nothing rotated, the work file gone.
    EXPECT_EQ(kCapture, readFile("combat.log"));
    EXPECT_FALSE(std::filesystem::exists("capture.old"));
    EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  }
}

// On an 80 x 25 terminal, each row of the tables stands on a row of the
// screen of its own, whole, and the shell's prompt follows below them.
TEST_F(TargetsRunTest, TablesFitAnEightyColumnTerminal) {
  if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TmuxSession session({QUENFOR_BINARY, "-t", "combat.log"}, dir, 80, 25);
  ASSERT_TRUE(session.waitForText("PROMPT$")) << session.screenText();
  EXPECT_EQ(0, session.waitForExit());
  const std::vector<std::string> rows = session.capturePane();
  for (const std::string_view want :
       {"Opponent                    Swings  Hits Crits Misses   Damage  Acc % Dmg/Swing",
        "goblin                           5     2     1      2       75  60.00     15.00",
        "Attack              Swings  Hits Crits Misses   Damage  Acc % Dmg/Swing Largest",
        "Your swing misses        1     0     0      1        0   0.00      0.00       -"})
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), want)) << want << "\n" << session.screenText();
  EXPECT_TRUE(session.terminalWasRestored());
}

const JsonNode& rowNamed(const JsonNode& rows, std::string_view name) {
  static const JsonNode none;
  for (const JsonNode& row : rows.items)
    if (row["name"].text == name) return row;
  return none;
}

TEST_F(TargetsRunTest, OpponentsAndAttacksInJson) {
  RunResult run = runQuenfor({"-j", "combat.log"}, dir, "");
  EXPECT_EQ(0, run.status);
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ('\n', run.output.back());
  const std::optional<JsonNode> json = readJsonTree(run.output);
  ASSERT_TRUE(json.has_value()) << run.output;
  const JsonNode& opponents = (*json)["opponents"];
  ASSERT_EQ(JsonNode::Type::Array, opponents.type) << run.output;
  ASSERT_EQ(3u, opponents.items.size());
  EXPECT_EQ("goblin", opponents.items[0]["name"].text);
  const JsonNode& goblin = rowNamed(opponents, "goblin");
  const std::pair<const char*, std::string_view> goblinKeys[] = {
      {"swings", "5"},         {"hits", "2"},        {"criticals", "1"},      {"misses", "2"},
      {"damage", "75"},        {"accuracy", "60.00"}, {"critPercent", "50.00"}, {"damagePerSwing", "15.00"},
      {"damagePerHit", "25.00"}, {"largestDamage", "40"},
  };
  for (const auto& [key, want] : goblinKeys) EXPECT_EQ(want, goblin[key].text) << key;
  EXPECT_EQ("19", rowNamed(opponents, "cave troll")["damage"].text);
  // No critical against the troll: no critical percentage... of 2 hits, 0.
  EXPECT_EQ("0.00", rowNamed(opponents, "cave troll")["critPercent"].text);
  const JsonNode& unknown = rowNamed(opponents, "(unknown)");
  EXPECT_EQ("3", unknown["damage"].text);

  const JsonNode& attacks = (*json)["attacks"];
  ASSERT_EQ(6u, attacks.items.size());
  const JsonNode& bolt = rowNamed(attacks, "Your lightning bolt");
  EXPECT_EQ("hit", bolt["kind"].text);
  EXPECT_EQ("25", bolt["largestDamage"].text);
  const JsonNode& crit = rowNamed(attacks, "You CRITICALLY hit");
  EXPECT_EQ("critical", crit["kind"].text);
  EXPECT_TRUE(crit["critPercent"].isNull());  // no ordinary hit by it
  const JsonNode& swingMisses = rowNamed(attacks, "Your swing misses");
  EXPECT_EQ("miss", swingMisses["kind"].text);
  EXPECT_TRUE(swingMisses["largestDamage"].isNull());
  EXPECT_TRUE(swingMisses["damagePerHit"].isNull());

  // Each table adds up to the run's counts and damage.
  for (const JsonNode* rows : {&opponents, &attacks}) {
    double sums[4] = {0, 0, 0, 0};
    for (const JsonNode& row : rows->items) {
      sums[0] += row["hits"].number;
      sums[1] += row["criticals"].number;
      sums[2] += row["misses"].number;
      sums[3] += row["damage"].number;
    }
    EXPECT_EQ((*json)["hits"].number, sums[0]);
    EXPECT_EQ((*json)["criticals"].number, sums[1]);
    EXPECT_EQ((*json)["misses"].number, sums[2]);
    EXPECT_EQ((*json)["damage"].number, sums[3]);
  }
}

// Without Target lines, -j has no opponents but still the attacks, and -t
// says why there is no table of opponents.
TEST_F(TargetsRunTest, WithoutTargetLines) {
  writeFile("quenfor.cfg", kConfig);
  RunResult json = runQuenfor({"-j", "combat.log"}, dir, "");
  const std::optional<JsonNode> tree = readJsonTree(json.output);
  ASSERT_TRUE(tree.has_value()) << json.output;
  EXPECT_FALSE(tree->has("opponents"));
  ASSERT_EQ(3u, (*tree)["attacks"].items.size()) << json.output;
  RunResult targets = runQuenfor({"-t", "combat.log"}, dir, "");
  EXPECT_EQ(0, targets.status);
  EXPECT_NE(std::string::npos, targets.output.find("No opponents: quenfor.cfg has no Target after: line."));
  EXPECT_EQ(4u, tableAt(targets.output, "Attack ").size()) << targets.output;
}

// A damage beyond the single range ends -t as it ends -n: error 6, no
// tables; -j gives the failure's object.
TEST_F(TargetsRunTest, AFailingDamageEndsTheRun) {
  writeFile("combat.log", kCapture + "You hit the goblin!      9E99\r\n");
  RunResult run = runQuenfor({"-t", "combat.log"}, dir, "k");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Overflow")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("Opponent ")) << run.output;
  RunResult json = runQuenfor({"-j", "combat.log"}, dir, "");
  EXPECT_EQ(1, json.status);
  const std::optional<JsonNode> tree = readJsonTree(json.output);
  ASSERT_TRUE(tree.has_value()) << json.output;
  EXPECT_EQ("6", (*tree)["error"].text);
  EXPECT_FALSE(tree->has("opponents"));
}

// A capture that names 100,000 opponents, each once, among three fought
// all along: the table keeps the three, at most 512 rows in all, and counts
// the rest as "(others)"; nothing is lost from the sums. Names of odd bytes
// come back as valid JSON.
TEST_F(TargetsRunTest, AHundredThousandOpponents) {
  std::string capture;
  capture.reserve(5'000'000);
  for (int i = 0; i < 100000; ++i) {
    if (i % 10 == 0) capture += "You hit the dragon " + std::to_string(i % 3) + " for 50 damage!\r\n";
    capture += "You hit the rat \"" + std::to_string(i) + "\\\xff\x01 for 1 damage!\r\n";
  }
  writeFile("combat.log", capture);
  RunResult run = runQuenfor({"-j", "combat.log"}, dir, "");
  EXPECT_EQ(0, run.status);
  const std::optional<JsonNode> json = readJsonTree(run.output);
  ASSERT_TRUE(json.has_value()) << run.output.substr(0, 2000);
  const JsonNode& opponents = (*json)["opponents"];
  ASSERT_GE(opponents.items.size(), 4u);
  EXPECT_LE(opponents.items.size(), 513u);
  for (int d = 0; d < 3; ++d) {
    const JsonNode& dragon = opponents.items[static_cast<size_t>(d)];
    EXPECT_TRUE(dragon["name"].text.starts_with("dragon ")) << dragon["name"].text;
    EXPECT_NEAR(10000.0 / 3, dragon["hits"].number, 1);
  }
  EXPECT_EQ("(others)", opponents.items.back()["name"].text);
  // The other rows are rats, their byte 255 (not UTF-8) as U+00FF.
  size_t rats = 0;
  for (const JsonNode& row : opponents.items) {
    const std::string& name = row["name"].text;
    if (!name.starts_with("rat ")) continue;
    ++rats;
    EXPECT_TRUE(name.starts_with("rat \"") && name.ends_with("\\\xc3\xbf\x01")) << name;
  }
  EXPECT_EQ(opponents.items.size() - 4, rats);
  double hits = 0, damage = 0;
  for (const JsonNode& row : opponents.items) {
    hits += row["hits"].number;
    damage += row["damage"].number;
  }
  EXPECT_EQ(110000, hits);
  EXPECT_EQ(110000, (*json)["hits"].number);
  EXPECT_EQ(600000, damage);
}

}  // namespace

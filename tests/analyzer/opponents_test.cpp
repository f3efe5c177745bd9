#include "analyzer/opponents.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analyzer/line_search.h"
#include "analyzer/tally.h"
#include "host/failure.h"

namespace {

using analyzer::AnalyzerConfig;
using analyzer::Breakdown;
using analyzer::BreakdownCounts;
using analyzer::BreakdownRow;
using analyzer::KeptLine;
using analyzer::LineKind;
using analyzer::OpponentTable;

TEST(OpponentsTest, OpponentOfALine) {
  struct Case {
    std::string_view line;
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::string_view want;
  };
  const Case cases[] = {
      {"You hit the goblin for 5 damage!", {"the "}, {" for "}, "goblin"},
      // The leftmost after text decides, whichever line of the file gave it.
      {"You hit the goblin for 5 damage!", {"the ", "hit "}, {" for "}, "the goblin"},
      // Two after texts at one place: the longer.
      {"You hit the goblin for 5 damage!", {"hit ", "hit the "}, {" for "}, "goblin"},
      // The leftmost before text after the name, not one before it.
      {"You miss the orc. for good.", {"the "}, {" for ", "."}, "orc"},
      {"for you: You hit the orc for 5", {"the "}, {"for "}, "orc"},
      // No before text in the line: to its end; blanks around it go.
      {"You miss   the cave troll  ", {"the "}, {"."}, "cave troll"},
      {"You miss the cave troll.", {"the "}, {}, "cave troll."},
      // Colour codes are no part of the text, around the name or in it.
      {"\x1b[1mYou hit\x1b[0m the \x1b[31mcave\x1b[0m troll\x1b[0m for 5", {"the "}, {" for "}, "cave troll"},
      {"You hit t\x1b[0mhe orc for 5", {"the "}, {" for "}, "orc"},
      // No after text, or nothing but blanks after it: unknown.
      {"You hit nothing for 5 damage!", {"the "}, {" for "}, "(unknown)"},
      {"You hit the  for 5 damage!", {"the "}, {"for "}, "(unknown)"},
      {"You hit the goblin", {}, {" for "}, "(unknown)"},
      // Bytes of any value stand in the name as they are.
      {"You hit the \xe9lf\x07 for 5", {"the "}, {" for "}, "\xe9lf\x07"},
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(c.want, analyzer::opponentOf(c.line, analyzer::targetTextsOf(c.after),
                                           analyzer::targetTextsOf(c.before), scratch))
        << c.line;
  }
}

// The search by blocks of 16 places gives what a plain search gives, for
// lines and texts of every length around a block, from every place.
TEST(OpponentsTest, TargetTextSearchIsAPlainSearch) {
  std::mt19937 random(23);
  for (int round = 0; round < 3000; ++round) {
    std::string line(random() % 70, ' ');
    for (char& c : line) c = "ab "[random() % 3];
    std::string text(random() % 6, ' ');
    for (char& c : text) c = "ab "[random() % 3];
    if (random() % 4 == 0 && !line.empty()) {
      const size_t at = random() % line.size();
      text = line.substr(at, random() % 20);
    }
    const analyzer::TargetText target = analyzer::targetTextsOf(std::vector{text})[0];
    for (size_t from = 0; from <= line.size() + 1; ++from)
      ASSERT_EQ(std::string_view(line).find(text, from), analyzer::findTargetText(line, from, target))
          << "\"" << line << "\" \"" << text << "\" from " << from;
  }
}

TEST(OpponentsTest, AttackIsTheMarkerTheKeptLineBeginsWith) {
  AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.moreHitMarkers = {"You stab", "You hit hard", "Your lightning bolt"};
  config.critMarker = "CRITICAL";
  config.missMarker = "You miss";
  EXPECT_EQ(0u, analyzer::attackOf("You hit the orc", LineKind::Hit, config));
  EXPECT_EQ(1u, analyzer::attackOf("You stab the orc", LineKind::Hit, config));
  // Two markers at the same place: the first in the file's order.
  EXPECT_EQ(0u, analyzer::attackOf("You hit hard the orc", LineKind::Hit, config));
  EXPECT_EQ(3u, analyzer::attackOf("Your lightning bolt hits", LineKind::Hit, config));
  EXPECT_EQ(0u, analyzer::attackOf("CRITICAL! You hit", LineKind::Critical, config));
  // Through the classification: the leftmost marker of the kind cuts the
  // line, and names its attack.
  const std::string line = "<hp> You stab the orc, then You hit it for 5 damage!";
  const analyzer::Classification decided = analyzer::classifyLine(line, config);
  ASSERT_EQ(LineKind::Hit, decided.kind);
  EXPECT_EQ(1u, analyzer::attackOf(std::string_view(line).substr(static_cast<size_t>(decided.position - 1)),
                                   LineKind::Hit, config));
}

AnalyzerConfig targetConfig() {
  AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.moreHitMarkers = {"Your lightning bolt"};
  config.critMarker = "You CRITICALLY hit";
  config.missMarker = "You miss";
  config.targetAfterTexts = {"hit the ", "bolt strikes ", "miss "};
  config.targetBeforeTexts = {" for ", "."};
  return config;
}

KeptLine keptLine(const std::string& text, const AnalyzerConfig& config, bool cut = true) {
  const analyzer::Classification decided = analyzer::classifyLine(text, config);
  return {text.data(), static_cast<uint32_t>(text.size()), decided.kind, cut};
}

// Every line goes to one attack and one opponent, with the kind and damage
// the tally gives it: the rows add up to the tally's counts and damage.
TEST(OpponentsTest, RowsAddUpToTheTally) {
  const AnalyzerConfig config = targetConfig();
  const std::vector<std::string> texts = {
      "You hit the goblin for 10 damage!",
      "You CRITICALLY hit the goblin for 40 damage!",
      "You miss the goblin.",
      "Your lightning bolt strikes \x1b[31mthe cave troll\x1b[0m for 25 damage!",
      "You miss the cave troll.",
      "You hit something for 3 damage!",
      "You hit the goblin for 7 damage!",
  };
  std::vector<KeptLine> lines;
  for (const std::string& text : texts) lines.push_back(keptLine(text, config, &text != &texts[5]));
  Breakdown breakdown(config);
  analyzer::KeptTally counted = analyzer::keptTallyFor(config);
  std::vector<float> damages(lines.size());
  analyzer::countKeptLines(counted, config, lines, damages.data());
  analyzer::countBreakdown(breakdown, config, lines, damages.data());
  ASSERT_EQ(0, breakdown.failure);
  // The tally hands out the damage of each hit and critical line in turn.
  EXPECT_EQ((std::vector<float>{10, 40, 25, 3, 7, 0, 0}), damages);

  const std::vector<BreakdownRow> opponents = breakdown.opponents.rows();
  ASSERT_EQ(4u, opponents.size());
  EXPECT_EQ("goblin", opponents[0].name);
  EXPECT_EQ(3u, opponents[0].counts.swings());
  EXPECT_EQ(57, opponents[0].counts.damage.toReal());
  EXPECT_EQ("the cave troll", opponents[1].name);
  EXPECT_EQ("(unknown)", opponents[2].name);
  EXPECT_EQ(3, opponents[2].counts.damage.toReal());
  EXPECT_EQ("the goblin", opponents[3].name);  // "miss " stands before "the"
  const std::vector<BreakdownRow> attacks = breakdown.attackRows(config);
  ASSERT_EQ(4u, attacks.size());
  EXPECT_EQ("You CRITICALLY hit", attacks[0].name);
  EXPECT_EQ("Your lightning bolt", attacks[1].name);
  EXPECT_EQ(25, *attacks[1].counts.largest());
  EXPECT_EQ("You hit", attacks[2].name);
  EXPECT_EQ(3u, attacks[2].counts.hits);
  EXPECT_EQ(10, *attacks[2].counts.largest());
  EXPECT_EQ("You miss", attacks[3].name);
  EXPECT_FALSE(attacks[3].counts.largest().has_value());

  for (const auto& rows : {opponents, attacks}) {
    BreakdownCounts sum;
    for (const BreakdownRow& row : rows) sum.addAll(row.counts);
    EXPECT_EQ(counted.tally.hits, sum.hits);
    EXPECT_EQ(counted.tally.crits, sum.crits);
    EXPECT_EQ(counted.tally.misses, sum.misses);
    EXPECT_EQ(counted.tally.damageTotal, sum.damage);
  }
}

// However many opponents a capture names, the table holds at most its rows
// and its bytes of names; the most damaged keep their rows, with every line
// they had, and the rest are counted together: nothing is lost from the
// sums.
TEST(OpponentsTest, TheTableStaysBounded) {
  struct Case {
    size_t rows;
    size_t nameBytes;
    size_t nameLength;
  };
  for (const Case c : {Case{512, 64 * 1024, 8}, Case{64, 64 * 1024, 8}, Case{512, 4096, 200}}) {
    OpponentTable table(c.rows, c.nameBytes);
    uint64_t lines = 0;
    double damage = 0;
    size_t largest = 0;
    for (int i = 0; i < 100000; ++i) {
      // A few opponents fought all along, among names met once each.
      if (i % 10 == 0) {
        table.countsOf("dragon " + std::to_string(i % 30)).add(LineKind::Hit, 50);
        ++lines;
        damage += 50;
      }
      std::string name = std::to_string(i);
      name.resize(std::max(name.size(), c.nameLength), 'x');
      table.countsOf(name).add(i % 3 == 0 ? LineKind::Miss : LineKind::Hit, i % 3 == 0 ? 0.0f : 1.0f);
      ++lines;
      damage += i % 3 == 0 ? 0 : 1;
      largest = std::max(largest, table.size());
    }
    EXPECT_LE(largest, c.rows);
    const std::vector<BreakdownRow> rows = table.rows();
    ASSERT_GE(rows.size(), 4u);
    size_t nameBytes = 0;
    for (const BreakdownRow& row : rows) nameBytes += row.name.size();
    EXPECT_LE(nameBytes, c.nameBytes + std::string_view(analyzer::kOtherOpponents).size());
    // Hit 3334, 3333 and 3333 times.
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ("dragon " + std::to_string(d * 10), rows[static_cast<size_t>(d)].name);
      EXPECT_EQ(d == 0 ? 3334u : 3333u, rows[static_cast<size_t>(d)].counts.hits);
    }
    EXPECT_EQ(analyzer::kOtherOpponents, rows.back().name);
    BreakdownCounts sum;
    for (const BreakdownRow& row : rows) sum.addAll(row.counts);
    EXPECT_EQ(lines, sum.swings());
    EXPECT_EQ(damage, sum.damage.toReal());
  }
}

// A row's counts stay where they are while other names come and go, also
// through the recent opponents the table finds first, which are forgotten
// when names leave it.
TEST(OpponentsTest, TheSameOpponentInARowAndBack) {
  OpponentTable table(4, 1024);
  for (const char* name : {"rat", "rat", "orc", "rat", "a", "b", "c", "d", "rat", "rat"})
    table.countsOf(name).add(LineKind::Hit, name == std::string_view("rat") ? 10.0f : 1.0f);
  const std::vector<BreakdownRow> rows = table.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ("rat", rows[0].name);
  EXPECT_EQ(5u, rows[0].counts.hits);
  EXPECT_EQ(50, rows[0].counts.damage.toReal());
}

}  // namespace

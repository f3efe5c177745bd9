#include "analyzer/tally.h"

#include <gtest/gtest.h>

#include "failure_of.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analyzer/filter_pass.h"
#include "analyzer/line_search.h"
#include "host/failure.h"
#include "numbers/number_parse.h"
#include "numbers/real_math.h"
#include "files/text_channel.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;
using analyzer::CombatStats;
using analyzer::Tally;

TEST(TallyTest, DamageComesFromTheLastTenCharacters) {
  struct Case {
    std::string_view line;
    float want;
  };
  const Case cases[] = {
      {"You hit the rat for 12 damage!", 12},    // "12 damage!" is exactly ten
      {"You hit the rat for 123 xxxxxxx", 23},   // only the digits within the ten count
      {"You hit him for 2d6abcdefg", 2000000},   // 2d6 is 2 times ten to the 6th
      {"You hit the rat, oh my!", 0},            // ten characters that begin with a letter
      {"You hit 7", 0},                          // shorter than ten: the whole line
      {"You hit \t 4 2 points", 42},             // blanks inside the number are skipped
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, analyzer::damageOf(c.line)) << c.line;
}

// The line with every escape sequence taken out, as the rule states it,
// read forward.
std::string forwardWithoutEscapes(std::string_view line) {
  std::string text;
  for (size_t at = 0; at < line.size();) {
    if (line[at] != '\x1b') {
      text.push_back(line[at++]);
      continue;
    }
    auto within = [&](size_t i, int low, int high) {
      return i < line.size() && static_cast<unsigned char>(line[i]) >= low && static_cast<unsigned char>(line[i]) <= high;
    };
    size_t end = at + 1;
    if (end < line.size() && line[end] == '[') {
      for (++end; within(end, 48, 63);) ++end;
      while (within(end, 32, 47)) ++end;
      if (within(end, 64, 126)) ++end;
    } else {
      while (within(end, 32, 47)) ++end;
      if (within(end, 48, 126)) ++end;
    }
    at = end;
  }
  return text;
}

// The damage text of a line as the rule states it: the line without its
// escape sequences, then its last ten characters.
std::string lastTenWithoutEscapes(std::string_view line) {
  const std::string text = forwardWithoutEscapes(line);
  return text.size() > 10 ? text.substr(text.size() - 10) : text;
}

// Lines made of digits, blanks, letters and escape sequences of every shape
// (cut short too), so that sequences stand inside, around and far before
// the last ten characters.
std::string randomColouredLine(std::mt19937& random) {
  const std::string_view pieces[] = {"1", "23", " ", "dmg", "e", "\x1b[0m", "\x1b[1;31m", "\x1b[", "\x1b",
                                     "\x1b(B", "\x1b[12", "\x1b[?25h", "\x1b[1 q", "\x1b]", "[", "\x1b\x1b"};
  std::string line;
  const size_t count = random() % 14;
  for (size_t i = 0; i < count; ++i) line += pieces[random() % std::size(pieces)];
  return line;
}

TEST(TallyTest, WithoutEscapesMatchesTheForwardRuleOnRandomLines) {
  std::mt19937 random(2026);
  std::string reused;  // the room of the lines before, longer and shorter
  for (int n = 0; n < 20000; ++n) {
    const std::string line = randomColouredLine(random);
    EXPECT_EQ(forwardWithoutEscapes(line), analyzer::withoutEscapes(line)) << testing::PrintToString(line);
    analyzer::withoutEscapesInto(line, reused);
    EXPECT_EQ(forwardWithoutEscapes(line), reused) << testing::PrintToString(line);
  }
}

TEST(TallyTest, ColouredDamageMatchesTheForwardRuleOnRandomLines) {
  std::mt19937 random(2027);
  for (int n = 0; n < 20000; ++n) {
    const std::string line = randomColouredLine(random);
    services::Single want = 0;
    try {
      want = services::toSingle(services::parseNumber(lastTenWithoutEscapes(line)));
    } catch (const services::Failure&) {
      continue;  // a number too large for a single: the failure is tested elsewhere
    }
    EXPECT_EQ(want, analyzer::damageOf(line)) << testing::PrintToString(line);
  }
}

TEST(TallyTest, ColourCodesAreNoCharactersOfTheDamageText) {
  struct Case {
    std::string_view line;
    float want;
  };
  const Case cases[] = {
      {"\x1b[1;31mYou hit the goblin for 15 damage!\x1b[0m", 15},
      {"You CRITICALLY hit the troll for 42 damage!\x1b[0m", 42},
      {"You hit the goblin for 1\x1b[32m5 damage!", 15},             // inside the number
      {"You hit the goblin for 12 dam\x1b[0mage!", 12},              // earlier bytes move into the ten
      {"You hit the goblin for 7\x1b[0m\x1b[1m\x1b[22m damage!", 7},  // one after another
      // Cut off by the line end: the rest of the line is the sequence, also
      // where its start lies before the last ten bytes.
      {"You hit the goblin for 12 damage!\x1b[1;3", 12},
      {"You hit the goblin for 12 damage!\x1b[", 12},
      {"You hit the goblin for 12 damage!\x1b", 12},
      {"You hit the goblin for 12 damage!\x1b[0;1;2;3;4;5;6;7;8;9", 12},
      {"\x1b[1111111111111111111111111111111111111111", 0},  // one sequence, first byte to last
      {"You hit for 9\x1b[?25h damage!", 9},    // '?' is a parameter byte
      {"You hit for 9\x1b[1 q damage!", 9},     // an intermediate byte before the final one
      {"You hit for \x1b[3!47 damage!", 47},    // no parameter byte after an intermediate one
      {"You hit for 3 \x1b(B damage!", 3},      // ESC, an intermediate byte, a final byte
      {"You hit for 3 \x1b" "7 damage!", 3},     // ESC and a final byte
      {"You hit for 8\x1b]2 damage!", 82},      // ']' is a final byte: the 2 stays
      {"You hit for 3 \x1b\x1b[0m damage!", 3},  // ESC cannot continue a sequence
      // A byte that cannot continue a sequence ends it and stays in the text.
      {"You hit for 64\x1b\x01 damage!", 4},
      {"You hit for 64\x1b[2\x01 damage!", 4},
      {"You hit for 64\x1b[2\xc3 damage!", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, analyzer::damageOf(c.line)) << testing::PrintToString(c.line);
}

// A whole sequence put anywhere in a line, short or long, leaves its damage
// as it is.
TEST(TallyTest, ColourCodesAnywhereLeaveTheDamage) {
  struct Case {
    std::string_view line;
    float want;
  };
  const Case bases[] = {{"4 hp", 4}, {"7 dmg", 7}, {"12 damage!", 12}, {"for 12 damage!", 12},
                        {"You hit the goblin for 123 damage!", 23}, {"You hit the rat, oh my!", 0}};
  for (const Case& base : bases) {
    ASSERT_EQ(base.want, analyzer::damageOf(base.line)) << base.line;
    for (std::string_view code : {"\x1b[m"sv, "\x1b[0m"sv, "\x1b[1;31m"sv, "\x1b(B"sv}) {
      for (size_t at = 0; at <= base.line.size(); ++at) {
        std::string line(base.line);
        line.insert(at, code);
        EXPECT_EQ(base.want, analyzer::damageOf(line)) << testing::PrintToString(line);
      }
    }
  }
}

TEST(TallyTest, DamageTextFailures) {
  EXPECT_EQ(6, failureOf([] { analyzer::damageOf("You hit for 1E39 dmg!"); }));
  EXPECT_EQ(13, failureOf([] { analyzer::damageOf("You hit 40000% dmg"); }));
  EXPECT_EQ(13, failureOf([] { analyzer::damageOf("You hit 1.5% dmg!!"); }));
}

// A tally of the counts given and a damage total of `damage`.
Tally countsOf(uint64_t hits, uint64_t crits, uint64_t misses, float damage) {
  Tally tally{hits, crits, misses};
  tally.damageTotal.add(damage);
  return tally;
}

TEST(TallyTest, FiguresOfTheWorkedExample) {
  Tally tally = countsOf(30, 10, 10, 400);
  CombatStats stats = analyzer::computeStats(tally);
  EXPECT_EQ(80.0f, stats.accuracy);
  EXPECT_EQ(33.333332f, stats.critPercent);
  EXPECT_EQ(8.0f, stats.damagePerSwing);
  EXPECT_EQ(10.0f, stats.damagePerHit);
  analyzer::AnalyzerConfig config;
  config.swingsPerRound = 3;
  EXPECT_EQ(24.0f, analyzer::damagePerRoundOf(stats, config));
}

TEST(TallyTest, FigureFailures) {
  struct Case {
    Tally tally;
    int16_t number;
  };
  const Case cases[] = {
      {countsOf(0, 0, 0, 0), 6},   // empty work file: 0 / 0
      {countsOf(0, 0, 5, 0), 6},   // only misses: crits / hits is 0 / 0
      {countsOf(0, 3, 1, 30), 11}, // criticals without ordinary hits
  };
  for (const Case& c : cases) EXPECT_EQ(c.number, failureOf([&] { analyzer::computeStats(c.tally); }));
  CombatStats huge;
  huge.damagePerSwing = 3e38f;
  analyzer::AnalyzerConfig config;
  config.swingsPerRound = 3;
  EXPECT_EQ(6, failureOf([&] { analyzer::damagePerRoundOf(huge, config); }));
}

TEST(TallyTest, FiguresUseWorkingPrecisionThenRoundOnce) {
  // 1/3 of 100 in working precision rounds to 33.333332 once; forming it in
  // single steps would give 33.333336.
  Tally tally = countsOf(3, 1, 0, 10);
  CombatStats stats = analyzer::computeStats(tally);
  EXPECT_EQ(33.333332f, stats.critPercent);
  EXPECT_EQ(100.0f, stats.accuracy);
  EXPECT_EQ(2.5f, stats.damagePerHit);
}

// Wherever a single sum of the damages was exact (whole damages, every
// partial total below 2^24) the figures are bit for bit those formed from
// the single sums and counts as before; where it was not (non-whole
// damages) they are those of the true total: ten hits of 0.1 give 0.1 a
// hit, where the single sum's 1.0000001 gave 0.10000001.
TEST(TallyTest, FiguresAsFromSingleSumsWhereTheseWereExact) {
  std::mt19937 random(24);
  for (int round = 0; round < 2000; ++round) {
    const uint64_t hits = 1 + random() % 3000, crits = random() % 800, misses = random() % 2000;
    Tally tally{hits, crits, misses};
    services::Single single = 0;
    for (uint64_t i = 0; i < hits + crits; ++i) {
      const services::Single damage = static_cast<services::Single>(static_cast<int>(random() % 4000) - 200);
      single = services::addSingles(single, damage);
      tally.damageTotal.add(damage);
    }
    // The figures as they were formed from singles.
    using services::WorkReal;
    const WorkReal h = static_cast<services::Single>(hits), c = static_cast<services::Single>(crits),
                   m = static_cast<services::Single>(misses), d = single;
    const CombatStats stats = analyzer::computeStats(tally);
    EXPECT_EQ(services::toSingle(services::divideReal((h + c) * 100, (h + c) + m)), stats.accuracy);
    EXPECT_EQ(services::toSingle(services::divideReal(c, h) * 100), stats.critPercent);
    EXPECT_EQ(services::toSingle(services::divideReal(d, (h + c) + m)), stats.damagePerSwing);
    EXPECT_EQ(services::toSingle(services::divideReal(d, h + c)), stats.damagePerHit);
  }
  Tally tenths{10, 0, 0};
  services::Single single = 0;
  for (int i = 0; i < 10; ++i) {
    tenths.damageTotal.add(0.1f);
    single = services::addSingles(single, 0.1f);
  }
  EXPECT_EQ(1.00000012f, single);
  EXPECT_EQ(0.1f, analyzer::computeStats(tenths).damagePerHit);
}

// "Damage after:": the number of any width after the first of the texts
// that the line holds, colour codes taken out first, read by the number
// rules.
TEST(TallyTest, DamageAfterATextTakesTheWholeNumber) {
  const std::vector<analyzer::DamageText> texts = {{"for ", 16}, {"[", 17}, {"(", 18}};
  struct Case {
    std::string_view line;
    float want;
    int used;  // the index of the text that gave it, -1 for none
    bool number = true;  // a number followed the text
  };
  const Case cases[] = {
      {"You slash the orc for 105 damage!", 105, 0},
      {"You pierce the orc for 12345 damage!", 12345, 0},
      {"Your slash *** DEVASTATES *** the orc! [123]", 123, 1},
      {"You hit the rat. (45)", 45, 2},
      {"You hit the rat for  7 hp", 7, 0},                         // blanks before the number skipped
      {"You hit the rat for\x1b[1;31m 105\x1b[0m damage!", 105, 0},  // colour codes are no characters
      {"You hit the rat [12] for 5 damage", 5, 0},                 // the first text in file order decides
      {"You hit the rat for some damage", 0, 0, false},            // no number after it
      {"You hit the rat for 0 damage", 0, 0},                      // a number, of 0
      {"You hit the rat for -.5 damage", -0.5f, 0},
      {"You hit the rat for . damage", 0, 0, false},
      {"You hit the rat (", 0, 2, false},                          // the text at the line's end
      {"You hit the rat!", 0, -1},                                 // none of the texts
      {"You hit for 1.5e2 damage", 150, 0},                        // the program's own number rules
  };
  for (const Case& c : cases) {
    std::vector<bool> used(texts.size());
    analyzer::DamageGaps gaps;
    EXPECT_EQ(c.want, analyzer::damageAfter(c.line, texts, &used, &gaps)) << c.line;
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) EXPECT_EQ(i == c.used, used[i]) << c.line << " " << i;
    EXPECT_EQ(c.used < 0 ? 1u : 0u, gaps.withoutText) << c.line;
    EXPECT_EQ(c.used >= 0 && !c.number ? 1u : 0u, gaps.withoutNumber) << c.line;
  }
  EXPECT_EQ(6, failureOf([&] { analyzer::damageAfter("You hit for 1E39 damage", texts); }));
  EXPECT_EQ(13, failureOf([&] { analyzer::damageAfter("You hit for 1.5% damage", texts); }));
}

class TallyPassTest : public TempDirTest {
 protected:
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);

  // The tally of `workFile` as mudtemp, with the markers "You hit",
  // "You CRIT" and "You miss".
  Tally tallyOf(const std::string& workFile) {
    writeFile("mudtemp", workFile);
    analyzer::AnalyzerConfig config;
    config.hitMarker = "You hit";
    config.critMarker = "You CRIT";
    config.missMarker = "You miss";
    Tally tally;
    analyzer::tallyReadBack(console, config, tally);
    return tally;
  }
};

TEST_F(TallyPassTest, CountsKindsAndSumsHitDamage) {
  const Tally tally = tallyOf(
      "You hit the rat for 10 damage!\r\n"
      "You CRIT the rat for 30 damage!\r\n"
      "You miss the rat for 99 damage!\r\n"
      "You hit the rat, oh my!\r\n"
      "nothing here\r\n");
  EXPECT_EQ(2u, tally.hits);
  EXPECT_EQ(1u, tally.crits);
  EXPECT_EQ(1u, tally.misses);
  EXPECT_EQ("40", tally.damageTotal.text());
}

TEST_F(TallyPassTest, ColouredLinesCountTheirTrueDamage) {
  // The work file keeps the colour codes; a coloured miss line's damage text
  // (which would overflow) is never read.
  const Tally tally = tallyOf(
      "You hit the rat for 10 damage!\x1b[0m\r\n"
      "You CRIT the rat for 3\x1b[1m0 damage!\x1b[0m\r\n"
      "You miss the rat for 1E99 dmg!\x1b[0m\r\n");
  EXPECT_EQ(1u, tally.hits);
  EXPECT_EQ(1u, tally.crits);
  EXPECT_EQ(1u, tally.misses);
  EXPECT_EQ("40", tally.damageTotal.text());
}

// With damage texts the last ten characters no longer count; a text that
// gave no hit line's damage is refused once the pass has counted hits.
// A damage text that no kept line held is no failure: a capture may have
// had no critical yet. What each text gave, and the lines that no text gave
// a number, are counted for the run's notes.
TEST_F(TallyPassTest, DamageTextsGiveTheDamageAndTheGapsAreCounted) {
  writeFile("mudtemp",
            "You hit the orc for 105 damage!\r\n"
            "You CRIT the orc! [1234]\r\n"
            "You miss the orc for 99 damage!\r\n"
            "You hit the orc, for 12 damage!\r\n"
            "You hit the orc, for a scratch!\r\n"
            "You hit the orc!\r\n");
  analyzer::AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.critMarker = "You CRIT";
  config.missMarker = "You miss";
  config.damageTexts = {{"for ", 15}, {"[", 16}, {"(", 17}};
  Tally tally;
  EXPECT_EQ(std::nullopt, failureOf([&] { analyzer::tallyReadBack(console, config, tally); }));
  EXPECT_EQ(4u, tally.hits);
  EXPECT_EQ(1u, tally.crits);
  EXPECT_EQ(1u, tally.misses);
  EXPECT_EQ("1351", tally.damageTotal.text());
  EXPECT_EQ((std::vector<bool>{true, true, false}), tally.damageTextsUsed);
  EXPECT_EQ(1u, tally.damageGaps.withoutText);
  EXPECT_EQ(1u, tally.damageGaps.withoutNumber);
}

// The counts go on past 2^24, where a single would stop, and the damage
// total is exact past it.
TEST_F(TallyPassTest, CountsAndDamageGoOnPastTheSingleLimit) {
  writeFile("mudtemp", "You hit          1\r\n");
  analyzer::AnalyzerConfig config;
  config.hitMarker = "You hit";
  Tally tally = countsOf(16777216, 0, 0, 16777216.0f);
  analyzer::tallyReadBack(console, config, tally);
  EXPECT_EQ(16777217u, tally.hits);
  EXPECT_EQ("16777217", tally.damageTotal.text());
}

// The tally that the filtering pass forms of the lines it keeps against the
// tally pass reading the work file back: the same counts and damage, bit
// for bit, the same damage texts met, and the same failure (the first line
// that fails), for each configuration and capture.
class KeptTallyTest : public TallyPassTest {
 protected:
  void expectTheTallyReadBack(const analyzer::AnalyzerConfig& config, const std::string& capture,
                              const std::string& what) {
    writeFile("cap", capture);
    analyzer::KeptTally counted;
    const std::optional<int16_t> passFailure = failureOf([&] {
      analyzer::filterCapture(console, "cap", config, {}, nullptr, &counted);
    });
    services::closeAllChannels();
    if (passFailure) return;  // the pass fails first, whatever the lines counted
    Tally kept, readBack;
    const std::optional<int16_t> keptFailure =
        failureOf([&] { analyzer::tallyKeptLines(console, config, counted, kept); });
    services::closeAllChannels();
    const std::optional<int16_t> readBackFailure =
        failureOf([&] { analyzer::tallyReadBack(console, config, readBack); });
    services::closeAllChannels();
    ASSERT_EQ(readBackFailure, keptFailure) << what;
    EXPECT_EQ(readBack.hits, kept.hits) << what;
    EXPECT_EQ(readBack.crits, kept.crits) << what;
    EXPECT_EQ(readBack.misses, kept.misses) << what;
    EXPECT_EQ(readBack.damageTotal.text(), kept.damageTotal.text()) << what;
    EXPECT_EQ(readBack.damageTextsUsed, kept.damageTextsUsed) << what;
    EXPECT_EQ(readBack.damageGaps.withoutText, kept.damageGaps.withoutText) << what;
    EXPECT_EQ(readBack.damageGaps.withoutNumber, kept.damageGaps.withoutNumber) << what;
  }

  // The configurations: the usual markers; several of each kind and damage
  // texts; an empty critical marker; markers that end in a line feed, which
  // the work file does not keep at a line's end; and each of them for a
  // client log (`Line ends: LF`), whose kept lines may hold and end in CRs
  // that the work file's CR LF must not join.
  static std::vector<analyzer::AnalyzerConfig> configs() {
    std::vector<analyzer::AnalyzerConfig> all;
    analyzer::AnalyzerConfig config;
    config.hitMarker = "You hit";
    config.critMarker = "You CRIT";
    config.missMarker = "You miss";
    all.push_back(config);
    config.moreHitMarkers = {"You slash", "You pierce"};
    config.moreMissMarkers = {"misses you"};
    config.damageTexts = {{"for ", 15}, {"[", 16}};
    all.push_back(config);
    analyzer::AnalyzerConfig empty = all[0];
    empty.critMarker = "";
    all.push_back(empty);
    analyzer::AnalyzerConfig feeds = all[0];
    feeds.hitMarker = "hit\n";
    feeds.critMarker = "\n";
    all.push_back(feeds);
    for (size_t i = 0, count = all.size(); i < count; ++i) {
      all.push_back(all[i]);
      all.back().lineEndsLf = true;
    }
    return all;
  }
};

TEST_F(KeptTallyTest, TheTallyOfTheWorkFileReadBackOnTables) {
  const std::string cases[] = {
      "You hit the rat for 10 damage!\r\nYou CRIT it for 30 damage!\r\nYou miss.\r\nnoise\r\n",
      "You hit the rat for 1E39 dmg!\r\nYou hit the rat for 2 damage!\r\n",         // 6 at the first line
      "You hit the rat for 5 damage!\r\nYou hit for 40000%\r\nYou hit for 1E39\r\n",  // 13 before 6
      "You hit the rat for 3.5% dmg!\r\n",
      "You miss for 1E39 damage!!\r\n",  // a miss's damage is never read
      "You hit the rat\n\r\nYou hit it hit\n\n\r\nhit\n\r\n\n\r\nx\n\r\n",  // line feeds at the ends
      "You slash the orc for 105 damage!\r\nThe orc misses you [7]\r\nYou pierce it! [12]\r\n",
      "\x1b[31mYou hit the rat for 1\x1b[0m2 damage!\r\nYou CRIT for \x1b[1m9\r\n",
      "You hit 1\r\nYou hit 2\rYou hit 3\r\n\0You hit 4\r\n"s,
      "You hit 1\nYou hit 2\rfor 3\nYou hit 4\r\r\nYou miss\r\0\nYou CRIT 5\r"s,  // CRs in and at the ends of LF lines
      "",
      "noise only\r\n",
  };
  for (const analyzer::AnalyzerConfig& config : configs())
    for (const std::string& capture : cases) expectTheTallyReadBack(config, capture, testing::PrintToString(capture));
}

TEST_F(KeptTallyTest, TheTallyOfTheWorkFileReadBackOnRandomCaptures) {
  const std::string_view pieces[] = {
      "You hit ", "You CRIT ", "You miss ", "You slash ", "misses you ", "the rat ", "for ", "[", "hit\n", "\n",
      "12 ", "105 damage!", "3.5%", "40000%", "7&", "1E39", "2d6", "-4", "\x1b[1;31m", "\x1b[0m", "\x1b", " ", "\t",
      "\r\n", "\r\n", "\r\n", "\r", "\n\r", "\0"sv, "x",
  };
  std::mt19937 random(31337);
  for (int round = 0; round < 40; ++round) {
    std::string capture;
    const int count = 20 + static_cast<int>(random() % 400);
    for (int i = 0; i < count; ++i) capture += pieces[random() % std::size(pieces)];
    capture += "\r\n";
    for (const analyzer::AnalyzerConfig& config : configs())
      expectTheTallyReadBack(config, capture, "round " + std::to_string(round));
  }
}

// A failure that counting a kept line raises waits for the tally's turn: a
// line too long to be read later in the capture fails the pass first, as
// it does when the tally reads the work file back.
TEST_F(KeptTallyTest, APassFailureComesBeforeACountingFailure) {
  writeFile("cap", "You hit the rat for 1E39 dmg!\r\n" + std::string(services::kLongestLine + 1, 'z') + "\r\n");
  analyzer::KeptTally counted;
  EXPECT_EQ(5, failureOf([&] { analyzer::filterCapture(console, "cap", configs()[0], {}, nullptr, &counted); }));

  // Held: the line that failed is counted, the lines after it are not.
  const analyzer::AnalyzerConfig config = configs()[0];
  counted = analyzer::keptTallyFor(config);
  for (std::string_view kept : {"You hit the rat for 1E39 dmg!"sv, "You hit the rat for 2 damage!"sv}) {
    const analyzer::KeptLine line{kept.data(), static_cast<uint32_t>(kept.size()), analyzer::LineKind::Hit, true};
    analyzer::countKeptLines(counted, config, std::span(&line, 1));
  }
  EXPECT_EQ(6, counted.failure);
  EXPECT_EQ(1u, counted.tally.hits);
  EXPECT_TRUE(counted.tally.damageTotal.isZero());
}

}  // namespace

namespace {

using services::Single;

// countKeptLines against the rule stated line by line: each line's kind
// (taken anew where it was not cut at its marker) adds 1 to its count, then
// a hit's or critical's damage is added to the exact total; the first
// failure of a damage is held and stops the counting. Random kept lines,
// given in batches of random sizes, from a tally that starts at 0 or just
// below 2^24, with and without damage texts.
TEST(KeptLinesTest, BatchesCountAsEachLineInTurn) {
  analyzer::AnalyzerConfig plain;
  plain.hitMarker = "You hit";
  plain.critMarker = "You CRIT";
  plain.missMarker = "You miss";
  analyzer::AnalyzerConfig texts = plain;
  texts.damageTexts = {{"for ", 15}, {"[", 16}};
  // The pieces from "3.5%" on can fail a line's damage or be large; they are
  // taken in one round of four, so that the other rounds count every line.
  const std::string_view pieces[] = {
      "You hit ", "You CRIT ", "You miss ", "the rat ", "for ", "[", "12 ", "105 damage!", "-4", "\x1b[1;31m",
      "\x1b[0m", " ", "x", "hit", "You ", "3.5%", "40000%", "1E39", "3E38",
  };
  const size_t safePieces = std::size(pieces) - 4;
  const analyzer::LineKind kinds[] = {analyzer::LineKind::Hit, analyzer::LineKind::Critical,
                                      analyzer::LineKind::Miss};
  std::mt19937 random(5150);
  for (int round = 0; round < 300; ++round) {
    const analyzer::AnalyzerConfig& config = round % 2 == 0 ? plain : texts;
    std::vector<std::string> lineTexts(1 + random() % 1200);
    std::vector<analyzer::KeptLine> lines;
    for (std::string& text : lineTexts) {
      const size_t count = 1 + random() % 6;
      for (size_t i = 0; i < count; ++i)
        text += pieces[random() % (round % 4 == 3 ? std::size(pieces) : safePieces)];
    }
    for (const std::string& text : lineTexts)
      lines.push_back({text.data(), static_cast<uint32_t>(text.size()), kinds[random() % 3], random() % 8 != 0});

    analyzer::KeptTally reference = analyzer::keptTallyFor(config);
    if (round % 3 == 1) reference.tally.hits = reference.tally.misses = 16777216 - 50;
    analyzer::KeptTally batched = reference;
    for (const analyzer::KeptLine& line : lines) {
      if (reference.failure != 0) break;
      const std::string_view text(line.text, line.size);
      const analyzer::LineKind kind = line.cutAtMarker ? line.kind : analyzer::classifyLine(text, config).kind;
      if (kind == analyzer::LineKind::None) continue;
      uint64_t* const counts[] = {&reference.tally.hits, &reference.tally.crits, &reference.tally.misses};
      ++*counts[static_cast<int>(kind)];
      if (kind == analyzer::LineKind::Miss) continue;
      const std::optional<int16_t> failure = failureOf([&] {
        const Single damage = config.damageTexts.empty()
                                  ? analyzer::damageOf(text)
                                  : analyzer::damageAfter(text, config.damageTexts,
                                                          &reference.tally.damageTextsUsed,
                                                          &reference.tally.damageGaps);
        reference.tally.damageTotal.add(damage);
      });
      if (failure) reference.failure = *failure;
    }
    for (size_t at = 0; at < lines.size();) {
      const size_t count = std::min<size_t>(lines.size() - at, random() % 600);
      analyzer::countKeptLines(batched, config, std::span(lines).subspan(at, count));
      at += count;
    }
    SCOPED_TRACE(round);
    if (round % 4 != 3) {
      ASSERT_EQ(0, reference.failure);
    }
    EXPECT_EQ(reference.failure, batched.failure);
    EXPECT_EQ(reference.tally.hits, batched.tally.hits);
    EXPECT_EQ(reference.tally.crits, batched.tally.crits);
    EXPECT_EQ(reference.tally.misses, batched.tally.misses);
    EXPECT_EQ(reference.tally.damageTotal.text(), batched.tally.damageTotal.text());
    EXPECT_EQ(reference.tally.damageTextsUsed, batched.tally.damageTextsUsed);
    EXPECT_EQ(reference.tally.damageGaps.withoutText, batched.tally.damageGaps.withoutText);
    EXPECT_EQ(reference.tally.damageGaps.withoutNumber, batched.tally.damageGaps.withoutNumber);
  }
}

// The damage of the last ten characters is kept for the texts met (a slot
// each): texts that differ in one byte anywhere, of damages that differ,
// met again and again in random order and more of them than there are
// slots, give each its own damage, as damageOf reads it; so do lines
// shorter than ten characters and lines with colour codes.
TEST(KeptLinesTest, TheDamageOfTextsMetBeforeIsTheirOwn) {
  analyzer::AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.critMarker = "You CRIT";
  config.missMarker = "You miss";
  std::vector<std::string> texts;
  for (size_t at = 0; at < 10; ++at)
    for (char c : std::string_view("0123456789 x")) {
      std::string text = "You hit for 1234567890";
      text[text.size() - 10 + at] = c;
      texts.push_back(text);
    }
  for (int n = 0; n < 400; ++n) texts.push_back("You hit for " + std::to_string(n) + " damage!");
  texts.push_back("You hit 7");
  texts.push_back("You hit for 12\x1b[0m3 dmg");
  texts.push_back("You hit for 12 \x1b[0m3 dmg");
  // Coloured texts whose last ten visible characters are alike while their
  // bytes differ, and the other way round.
  for (int n = 0; n < 300; ++n) {
    texts.push_back("You hit\x1b[0m for \x1b[1;31m\x1b[1m" + std::to_string(n) + "\x1b[0m \x1b[0;33mdamage!\x1b[0m");
    texts.push_back("You hit for \x1b[1;31m" + std::to_string(n) + "\x1b[0m damage!");
    texts.push_back("You hit for 9" + std::string(static_cast<size_t>(n % 7), '1') + "\x1b[" + std::to_string(n) + "m damage!");
  }
  // Coloured texts alike in their last 48 bytes, where in one of each pair
  // an escape sequence that begins before those bytes reaches into them.
  for (int n = 0; n < 20; ++n) {
    const std::string tail = std::string(60, '3') + "m " + std::to_string(n) + " dmg";
    texts.push_back("You hit \x1b[" + tail);
    texts.push_back("You hit \x1b[0m" + tail);
  }
  // A coloured text of 48 bytes whose few visible characters begin it, and
  // the same behind one more digit.
  const std::string fortyEight = "7\x1b[" + std::string(44, '1') + "m";
  texts.push_back(fortyEight);
  texts.push_back("9" + fortyEight);
  std::mt19937 random(8086);
  for (int round = 0; round < 4; ++round) {
    // Each text four times over, in random order.
    std::vector<const std::string*> order;
    for (const std::string& text : texts) order.insert(order.end(), 4, &text);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<analyzer::KeptLine> lines;
    services::ExactSum expected;
    for (const std::string* text : order) {
      lines.push_back({text->data(), static_cast<uint32_t>(text->size()), analyzer::LineKind::Hit, true});
      expected.add(analyzer::damageOf(*text));
    }
    analyzer::KeptTally counted = analyzer::keptTallyFor(config);
    for (size_t at = 0; at < lines.size(); at += 300)
      analyzer::countKeptLines(counted, config, std::span(lines).subspan(at, std::min<size_t>(300, lines.size() - at)));
    EXPECT_EQ(0, counted.failure);
    EXPECT_EQ(expected.text(), counted.tally.damageTotal.text()) << round;
    EXPECT_EQ(lines.size(), counted.tally.hits);
  }
}

}  // namespace

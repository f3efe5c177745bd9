#include "analyzer/config_notes.h"

#include <gtest/gtest.h>

namespace {

using analyzer::AnalyzerConfig;
using analyzer::Tally;

// The damage notes by what the tally met: a text that gave no line's
// damage, lines that held no text, lines without a number after theirs.
TEST(ConfigNotesTest, DamageNotesSayWhatTheTallyMet) {
  AnalyzerConfig config;
  config.damageTexts = {{"for ", 16}, {"[", 17}, {"(", 19}};
  struct Case {
    std::vector<bool> used;
    analyzer::DamageGaps gaps;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{true, true, true}, {0, 0}, {}},
      {{true, false, true},
       {0, 0},
       {"Note: \"Damage after: [\" (quenfor.cfg line 17) gave no kept line's damage"}},
      {{false, true, false},
       {1, 3},
       {"Note: \"Damage after: for \" (quenfor.cfg line 16) gave no kept line's damage",
        "Note: \"Damage after: (\" (quenfor.cfg line 19) gave no kept line's damage",
        "Note: 1 hit or critical line held no \"Damage after:\" text (damage 0)",
        "Note: 3 hit or critical lines had no number after \"Damage after:\" (damage 0)"}},
      {{}, {2, 0},  // a tally that met no line at all
       {"Note: \"Damage after: for \" (quenfor.cfg line 16) gave no kept line's damage",
        "Note: \"Damage after: [\" (quenfor.cfg line 17) gave no kept line's damage",
        "Note: \"Damage after: (\" (quenfor.cfg line 19) gave no kept line's damage",
        "Note: 2 hit or critical lines held no \"Damage after:\" text (damage 0)"}},
  };
  for (const Case& c : cases) {
    Tally tally;
    tally.damageTextsUsed = c.used;
    tally.damageGaps = c.gaps;
    EXPECT_EQ(c.notes, analyzer::damageNotes(config, tally));
  }
  // Without damage texts the last-ten-characters rule gives every damage.
  Tally gaps;
  gaps.damageGaps = {5, 5};
  EXPECT_TRUE(analyzer::damageNotes(AnalyzerConfig{}, gaps).empty());
}

TEST(ConfigNotesTest, NotesAreTheLastKeyOfTheObject) {
  EXPECT_EQ("{\"hits\": 1, \"notes\": []}", analyzer::withNotes("{\"hits\": 1}", {}));
  const std::vector<std::string> notes = {"Note: \"a\"", "Note: b\\c"};
  EXPECT_EQ("{\"hits\": 1, \"notes\": [\"Note: \\\"a\\\"\", \"Note: b\\\\c\"]}",
            analyzer::withNotes("{\"hits\": 1}", notes));
}

}  // namespace

// The real program with the extension lines of quenfor.cfg that decide what
// a combat line is: the order in which the kinds are tried, the lines that
// are no combat, the notes after the report, and the near misses of a name
// refused before anything is read.

#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "temp_dir.h"

namespace {

// A MUD whose critical line holds the hit wording.
const std::string kCriticalConfig =
    "Character name:\r\nKestrel\r\n\r\nHit marker:\r\nYou hit\r\n\r\nCritical hit marker:\r\n"
    "CRITICAL!\r\n\r\nMiss marker:\r\nYou miss\r\n\r\nSwings per round:\r\n3\r\n";

const std::string kCriticalCapture =
    "The orc snarls.\r\n"
    "CRITICAL! You hit the orc for 12 damage.\r\n"
    "You hit the orc for 6 damage.\r\n"
    "You miss the orc.\r\n";

std::string reportOf(std::string_view figures) { return "Kestrel's stats:\r\n\r\n" + std::string(figures); }

class ConfigLinesRunTest : public TempDirTest {};

// The kinds in the MUD's order, and lines that hold an ignore text: what
// is counted, and what the rotation keeps, run after run.
TEST_F(ConfigLinesRunTest, KindsInOrderAndIgnoredLinesDecideWhatIsCountedAndKept) {
  struct Case {
    std::string name, config, capture, rotated, figures;
  };
  const Case cases[] = {
      {"hit first: the critical line counts as a hit, cut at the hit marker", kCriticalConfig, kCriticalCapture,
       "You hit the orc for 12 damage.\r\nYou hit the orc for 6 damage.\r\nYou miss the orc.\r\n",
       "    Accuracy = 66.67 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing =  6.00\r\n"
       "  Damage/Hit =  9.00\r\nDamage/Round = 18.00\r\n"},
      {"critical first: a critical, cut at its marker, the tag kept",
       kCriticalConfig + "\r\nKinds in order: critical, hit, miss\r\n", kCriticalCapture,
       "CRITICAL! You hit the orc for 12 damage.\r\nYou hit the orc for 6 damage.\r\nYou miss the orc.\r\n",
       "    Accuracy = 66.67 %\r\n    Crit Pct = %100.00 %\r\nDamage/Swing =  6.00\r\n"
       "  Damage/Hit =  9.00\r\nDamage/Round = 18.00\r\n"},
      {"chat that quotes every marker: neither counted nor kept",
       kConfig + "Ignore lines holding: tells you,\r\nIgnore lines holding: [newbie]\r\n",
       "You hit the goblin for 10 damage!\r\n"
       "Gandor tells you, 'You hit, You CRITICALLY hit, You miss.'\r\n"
       "[newbie] Sparrow: You miss a lot\r\n"
       "You CRITICALLY hit the goblin for 30 damage!\r\n"
       "You miss the goblin.\r\n",
       "You hit the goblin for 10 damage!\r\nYou CRITICALLY hit the goblin for 30 damage!\r\nYou miss the goblin.\r\n",
       "    Accuracy = 66.67 %\r\n    Crit Pct = %100.00 %\r\nDamage/Swing = 13.33\r\n"
       "  Damage/Hit = 20.00\r\nDamage/Round = 40.00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(dir / "quenfor.cfg", c.config);
    writeFile(dir / "telix.cap", c.capture);
    RunResult run = runQuenfor({}, dir);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(reportOf(c.figures), readFile(dir / "quenfor.dat"));
    EXPECT_EQ(c.rotated, readCapture(dir / "telix.cap"));
    EXPECT_EQ(c.capture, readFile(dir / "capture.old"));
    // The rotated capture reads back as the same lines.
    RunResult again = runQuenfor({}, dir);
    ASSERT_EQ(0, again.status) << again.output;
    EXPECT_EQ(reportOf(c.figures), readFile(dir / "quenfor.dat"));
    EXPECT_EQ(c.rotated, readCapture(dir / "telix.cap"));
  }
}

// A damage text that no line has held yet is no error: the run goes on and
// says so after the report, on the screen only, as it does for the hit
// lines that gave no number.
TEST_F(ConfigLinesRunTest, NotesFollowTheReportOnTheScreenOnly) {
  writeFile("quenfor.cfg", kConfig + "\r\nDamage after: for \r\nDamage after: [\r\n");
  const std::string capture =
      "You hit the orc for 10 damage!\r\n"
      "You hit the orc, dealing great damage!\r\n"
      "You hit the orc for a scratch!\r\n"
      "You CRITICALLY hit the orc for 30 damage!\r\n"
      "You miss the orc.\r\n";
  writeFile("telix.cap", capture);
  const std::string figures =
      "    Accuracy = 80.00 %\r\n    Crit Pct = 33.33 %\r\nDamage/Swing =  8.00\r\n"
      "  Damage/Hit = 10.00\r\nDamage/Round = 24.00\r\n";
  const std::string notes =
      "Note: \"Damage after: [\" (quenfor.cfg line 17) gave no kept line's damage\r\n"
      "Note: 1 hit or critical line held no \"Damage after:\" text (damage 0)\r\n"
      "Note: 1 hit or critical line had no number after \"Damage after:\" (damage 0)\r\n";
  for (const char* option : {"-n", "-t", ""}) {
    SCOPED_TRACE(option);
    RunResult run = runQuenfor(*option == '\0' ? std::vector<std::string>{} : std::vector<std::string>{option}, dir);
    ASSERT_EQ(0, run.status) << run.output;
    const std::string report = reportOf(figures);
    const size_t at = run.output.find(report);
    ASSERT_NE(std::string::npos, at) << run.output;
    const std::string after = run.output.substr(at + report.size());
    EXPECT_EQ(notes + "\r\n", after.substr(0, notes.size() + 2)) << after;
    EXPECT_EQ(report, readFile("quenfor.dat"));
  }
}

// A name that is meant as an extension line but spelt otherwise is refused
// naming its line, before the capture is read or anything written.
TEST_F(ConfigLinesRunTest, NearMissesOfANameAreRefusedBeforeAnythingIsRead) {
  const std::string_view lines[] = {"Dmg after: for ", "Miss: evades your blow.", "Hit markers: You slash",
                                    "Critical hit marker: You CRIT", "Kinds in order: crit, hit, miss",
                                    "Line ends: CR"};
  for (const std::string_view line : lines) {
    SCOPED_TRACE(line);
    writeFile("quenfor.cfg", kConfig + "\r\n" + std::string(line) + "\r\n");
    writeFile("telix.cap", "You hit the orc for 10 damage!\r\n");
    writeFile("quenfor.dat", "old report\r\n");
    RunResult run = runQuenfor({}, dir);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.output.find("Unrecoverable error # 5 \r\n")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("quenfor.cfg line 16: ")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Processing Line")) << run.output;
    EXPECT_EQ("You hit the orc for 10 damage!\r\n", readFile("telix.cap"));
    EXPECT_EQ("old report\r\n", readFile("quenfor.dat"));
    EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  }
}

// A marker changed after a rotation (to begin with its colour code, which
// the lines cut at the old marker have lost): the lines that rotation kept
// and this configuration no longer keeps are counted before the key
// prompt, in -n and -j too, and never while the configuration is the one of
// the last rotation.
TEST_F(ConfigLinesRunTest, LinesTheLastRotationKeptAndThisConfigurationDropsAreNoted) {
  const std::string hit = "\x1b[1;31mYou hit the goblin for 10 damage!\x1b[0m\r\n";
  writeFile("quenfor.cfg", kConfig);
  writeFile("telix.cap", hit + hit + "You miss the goblin.\r\n");
  RunResult first = runQuenfor({}, dir);
  ASSERT_EQ(0, first.status) << first.output;
  EXPECT_EQ(std::string::npos, first.output.find("Note: ")) << first.output;
  // Played on; the same configuration notes nothing.
  writeFile("telix.cap", readFile("telix.cap") + hit);
  RunResult same = runQuenfor({"-n"}, dir);
  ASSERT_EQ(0, same.status) << same.output;
  EXPECT_EQ(std::string::npos, same.output.find("Note: ")) << same.output;
  // Another line that changes nothing the lines kept: the checksum differs,
  // but no line is dropped, so nothing is noted.
  writeFile("quenfor.cfg", kConfig + "\r\nMy notes: none\r\n");
  RunResult harmless = runQuenfor({"-n"}, dir);
  ASSERT_EQ(0, harmless.status) << harmless.output;
  EXPECT_EQ(std::string::npos, harmless.output.find("Note: ")) << harmless.output;

  const std::string coloured = "Character name:\r\nKestrel\r\n\r\nHit marker:\r\n\x1b[1;31mYou hit\r\n\r\n"
                               "Critical hit marker:\r\nYou CRITICALLY hit\r\n\r\nMiss marker:\r\nYou miss\r\n\r\n"
                               "Swings per round:\r\n3\r\n";
  writeFile("quenfor.cfg", coloured);
  const std::string note = "Note: 2 lines the last rotation kept are no longer kept; rotating drops them\r\n";
  RunResult tried = runQuenfor({"-n"}, dir);
  ASSERT_EQ(0, tried.status) << tried.output;
  EXPECT_NE(std::string::npos, tried.output.find("Damage/Round = 15.00\r\n" + note + "\r\n")) << tried.output;
  EXPECT_EQ(std::string::npos, readFile("quenfor.dat").find("Note: "));
  RunResult json = runQuenfor({"-j"}, dir, "");
  ASSERT_EQ(0, json.status) << json.output;
  EXPECT_NE(std::string::npos, json.output.find("\"notes\": [\"" + note.substr(0, note.size() - 2) + "\"]"))
      << json.output;
  // The run that rotates says it before its key prompt; after it the lines
  // are gone, and the configuration is the one of the last rotation.
  RunResult rotating = runQuenfor({}, dir);
  ASSERT_EQ(0, rotating.status) << rotating.output;
  EXPECT_NE(std::string::npos, rotating.output.find(note + "\r\nHit any key to continue..")) << rotating.output;
  EXPECT_EQ("You miss the goblin.\r\n" + hit, readCapture("telix.cap"));
  RunResult after = runQuenfor({"-n"}, dir);
  ASSERT_EQ(0, after.status) << after.output;
  EXPECT_EQ(std::string::npos, after.output.find("Note: ")) << after.output;
}

}  // namespace

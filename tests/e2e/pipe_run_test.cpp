// The real program with pipes for its standard input and output: the bytes
// it prints, its exit status, and the files before and after.

#include <gtest/gtest.h>

#include <algorithm>

#include "analyzer/driver.h"
#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "temp_dir.h"

namespace {

// Six finished lines that between them cover the filter's choices: one with no marker, which is
// dropped; one with a prompt before its marker; a critical hit; and a chat line that counts as a
// miss because it quotes "You miss". Five lines are kept, and the tally is 2 hits, 1 critical and
// 2 misses, with damage 10 + 30 + 8 = 48.
const std::string kCapture =
    "The Great Hall stretches before you.\r\n"
    "<312hp 140m> You hit the goblin for 10 damage!\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n"
    "Gandor tells you, 'You miss the point.'\r\n"
    "You hit the goblin for 8 damage!\r\n"
    "You miss the goblin.\r\n";

// What the pass keeps of kCapture, each line cut to begin at its marker, so the prompt and "Gandor
// tells you, '" are gone but the closing quote stays. The tests expect this text in mudtemp before
// the rotation and in the capture after it, so a change to kCapture must be carried over here and
// into kReport.
const std::string kWorkLines =
    "You hit the goblin for 10 damage!\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n"
    "You miss the point.'\r\n"
    "You hit the goblin for 8 damage!\r\n"
    "You miss the goblin.\r\n";

// 2 hits, 1 critical, 2 misses, 48 damage.
const std::string kReport =
    "Kestrel's stats:\r\n\r\n"
    "    Accuracy = 60.00 %\r\n"
    "    Crit Pct = 50.00 %\r\n"
    "Damage/Swing =  9.60\r\n"
    "  Damage/Hit = 16.00\r\n"
    "Damage/Round = 28.80\r\n";

// The progress rows for the first `lines` lines, numbered from 1. A row stands for a line read,
// not a line kept: kCapture needs progress(6) although five of its lines are kept.
std::string progress(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "Processing Line #  " + std::to_string(i) + " \r\n";
  return text;
}

// Printed once the configuration has been read, so a run that finds no quenfor.cfg shows none of
// it. Expected outputs are joined from this, progress() and a report, and compared byte for byte.
std::string banner() { return "Quenfor v1.02 - combat figures from your MUD capture\r\n\r\n"; }

// Gives each test a directory of its own with a valid quenfor.cfg; the test adds the capture.
// Relative names such as "telix.cap" stand for files in that directory, the same one the program
// is run in.
class PipeRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first: the configuration must be written into the directory that it sets
    // up.
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig);
  }
};

TEST_F(PipeRunTest, WholeRunPrintsReportAndRotates) {
  writeFile("telix.cap", kCapture);
  // With no third argument the run gets a key at the pause and so goes on to rotate; an explicit
  // "" gives it end of input instead.
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(banner() + progress(6) + kReport +
                "\r\nHit any key to continue..\r\n\r\n"
                "        1 file(s) copied\r\n        1 file(s) copied\r\n",
            run.output);
  // The figures by hand: accuracy 3 of 5 swings = 60.00, criticals 1 per 2 ordinary hits = 50.00,
  // damage 48 / 5 = 9.60 a swing and 48 / 3 = 16.00 a hit. With the configuration's 3 swings a
  // round, 9.60 * 3 = 28.80.
  EXPECT_EQ(kReport, readFile("quenfor.dat"));
  EXPECT_EQ(kCapture, readFile("capture.old"));
  EXPECT_EQ(kWorkLines, readCapture("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));

  // The rotated capture gives the same figures and stays as it is.
  RunResult second = runQuenfor({}, dir);
  EXPECT_EQ(0, second.status);
  EXPECT_EQ(kReport, readFile("quenfor.dat"));
  EXPECT_EQ(kWorkLines, readCapture("telix.cap"));
  // The second rotation replaces capture.old with the already cut capture, so the first run's full
  // original, with its room line, is gone. That is why this check goes through readCapture and not
  // readFile, as for any rotated capture.
  EXPECT_EQ(kWorkLines, readCapture("capture.old"));
}

// The blanks around the argument are dropped and the name becomes COMBAT.LOG, yet the rotation
// must write back to the file found on disk. On a file system that tells case apart, a rotation by
// the upper-cased name would leave a second file beside combat.log.
TEST_F(PipeRunTest, NameFromTheCommandLineIsUpperCasedAndFoundIgnoringCase) {
  writeFile("combat.log", kCapture);
  RunResult run = runQuenfor({"  combat.log "}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kWorkLines, readCapture("combat.log"));
  EXPECT_EQ(kCapture, readFile("capture.old"));
  EXPECT_FALSE(std::filesystem::exists("COMBAT.LOG"));
}

// End of input is not taken for a key: the run stops with status 0 right after the prompt, before
// either copy. The capture stays whole, and mudtemp is left behind with the kept lines.
TEST_F(PipeRunTest, EndOfInputAtThePauseEndsWithoutRotating) {
  writeFile("telix.cap", kCapture);
  RunResult run = runQuenfor({}, dir, "");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(banner() + progress(6) + kReport + "\r\nHit any key to continue..\r\n", run.output);
  EXPECT_EQ(kCapture, readFile("telix.cap"));
  EXPECT_EQ(kWorkLines, readFile("mudtemp"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

// The line of words under a failure's number, as printed: rows that the fit
// rule broke between words joined again. Empty when `output` does not end in
// the handler's prompt after `numberLine`.
std::string wordsAfter(const std::string& output, const std::string& numberLine) {
  // The prompt is matched at the very end of the output, with the line end of the last words row
  // and the blank line before it, so neither becomes part of the words returned.
  const std::string prompt = "\r\n\r\nHit any key to continue..\r\n";
  const size_t at = output.find(numberLine);
  if (at == std::string::npos || output.size() < prompt.size() ||
      output.compare(output.size() - prompt.size(), prompt.size(), prompt) != 0)
    return {};
  std::string words = output.substr(at + numberLine.size(), output.size() - prompt.size() - at - numberLine.size());
  // A row broken by the fit rule keeps its blank before the line end, while a true line end has
  // none. Erasing the two bytes after the blank turns "before the \r\ncapture's name" into "before
  // the capture's name". The number line also ends in a blank, so it has to be cut off before this
  // loop.
  for (size_t wrap = words.find(" \r\n"); wrap != std::string::npos; wrap = words.find(" \r\n", wrap))
    words.erase(wrap + 1, 2);
  return words;
}

// Runs each case in a directory of its own making and checks status 1, the error's number and
// words, and that neither the capture nor capture.old was touched. The words are matched at their
// beginning and then searched for the file or line they must name.
TEST_F(PipeRunTest, FailuresEndInTheHandler) {
  struct Case {
    std::string name;
    std::string config;
    std::string capture;
    std::vector<std::string> arguments;
    std::string numberLine;  // "" for the "Couldn't find" line alone
    std::string words;       // the line under it begins so
    std::string names;       // and names this file or line
  };
  const std::string only_noise = "room\r\nchat\r\n";
  // One character more than the 107 that the error's words name.
  const std::string long_name(108, 'n');
  // kConfig without its last line, "3\r\n", the swings per round. Alone it is a configuration one
  // line short (error 62); with "1E39\r\n" put back it has 14 lines again, but the number is
  // beyond the single range, whose largest value is about 3.4E38 (error 6).
  const std::string line14 = kConfig.substr(0, kConfig.size() - 3);
  const Case cases[] = {
      {"missing capture", kConfig, "", {"absent.cap"}, "",
       "Couldn't find capture file: ABSENT.CAP\r\nRecord a session into it with script -a: script -q -f -a absent.cap",
       ""},
      {"short config", line14, kCapture, {}, "Unrecoverable error # 62 ", "Input past end of file: ", "quenfor.cfg"},
      {"config with LF line ends", "a\nb\nc\n", kCapture, {}, "Unrecoverable error # 62 ", "Input past end of file: ",
       "sed -i"},
      {"no combat lines", kConfig, only_noise, {}, "Unrecoverable error # 6 ", "Overflow: no line of telix.cap",
       "quenfor.cfg"},
      {"misses only", kConfig, "You miss it\r\n", {}, "Unrecoverable error # 6 ",
       "Overflow: telix.cap has miss lines but no hit or critical line", "lines 5 and 8"},
      {"criticals only", kConfig, "You CRITICALLY hit it for 5\r\n", {}, "Unrecoverable error # 11 ",
       "Division by zero: telix.cap has critical hits but no ordinary hits", "line 5 of quenfor.cfg"},
      {"capture is the work file", kConfig, kCapture, {"mudtemp"}, "Unrecoverable error # 55 ", "File already open: ",
       "mudtemp"},
      {"forbidden character", kConfig, kCapture, {"a+b"}, "Unrecoverable error # 64 ", "Bad file name: ", "A+B"},
      {"missing directory", kConfig, kCapture, {"nodir/x.cap"}, "Unrecoverable error # 76 ", "Path not found: ",
       "NODIR/X.CAP"},
      {"name too long to rotate", kConfig, kCapture, {long_name}, "Unrecoverable error # 5 ",
       "Illegal function call: ", "107 characters"},
      {"damage too large", kConfig, "You hit it for 1E39 dmg!!\r\n", {}, "Unrecoverable error # 6 ", "Overflow: ",
       "damage"},
      {"damage with a refused suffix", kConfig, "You hit it for 1.5% dmg!!\r\n", {}, "Unrecoverable error # 13 ",
       "Type mismatch: ", "telix.cap"},
      {"swings per round too large", line14 + "1E39\r\n", kCapture, {}, "Unrecoverable error # 6 ", "Overflow: ",
       "line 14 of quenfor.cfg"},
      {"capture line over 32766 bytes", kConfig, "You hit " + std::string(32760, 'x') + "\r\n", {},
       "Unrecoverable error # 5 ", "Illegal function call: a line of telix.cap is longer than 32766 bytes",
       "Line ends: LF"},
      {"client log without Line ends: LF", kConfig, "You hit it for 5 damage!\nYou miss it\n", {},
       "Unrecoverable error # 6 ", "Overflow: no line of telix.cap", "Line ends: LF"},
      {"empty extension marker", kConfig + "Hit marker:\r\n", kCapture, {}, "Unrecoverable error # 5 ",
       "Illegal function call: quenfor.cfg line 15: ", "Hit marker:"},
      {"mistyped extension name", kConfig + "\r\nhit markers: You slash\r\n", kCapture, {},
       "Unrecoverable error # 5 ", "Illegal function call: quenfor.cfg line 16: ", "hit markers:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is made anew, so nothing carries over between cases. From here on files are
    // named through `dir`: the test's working directory was the one just removed, and relative
    // names no longer reach the new one.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(dir / "quenfor.cfg", c.config);
    // An old report, put there so that a failure which writes or empties quenfor.dat shows up
    // below.
    writeFile(dir / "quenfor.dat", "old report\r\n");
    writeFile(dir / "telix.cap", c.capture);
    // One case gives mudtemp as its capture; with this file present, the name is found and the
    // expected error is 55, not a missing file.
    writeFile(dir / "mudtemp", "You hit 1\r\n");
    // The long name is upper-cased by the command line; its file exists.
    if (!c.arguments.empty() && c.arguments[0] == long_name) writeFile(dir / std::string(108, 'N'), c.capture);
    RunResult run = runQuenfor(c.arguments, dir);
    EXPECT_EQ(1, run.status);
    if (c.numberLine.empty()) {
      const std::string tail = c.words + "\r\n\r\nHit any key to continue..\r\n";
      // Stops the test before the subtraction below, which would wrap round for an output shorter
      // than the tail. Only the tail is compared, so what is printed ahead of it is not checked in
      // this case.
      ASSERT_GE(run.output.size(), tail.size());
      EXPECT_EQ(tail, run.output.substr(run.output.size() - tail.size()));
    } else {
      // The table's number lines end in the blank that the program prints after the number. When
      // the output lacks the number line or does not end in the prompt, `words` is empty and the
      // next check fails with the whole output shown.
      const std::string words = wordsAfter(run.output, c.numberLine + "\r\n");
      EXPECT_EQ(c.words, words.substr(0, c.words.size())) << run.output;
      EXPECT_NE(std::string::npos, words.find(c.names)) << words;
    }
    EXPECT_EQ(c.capture, readFile(dir / "telix.cap"));
    EXPECT_FALSE(std::filesystem::exists(dir / "capture.old"));
    // This capture is a good one and its name fails only for the rotation, which comes after the
    // report, so the old report is not expected to survive. The other cases must leave it, even
    // those that fail while the figures are worked out, such as the division by zero.
    if (c.name != "name too long to rotate") {
      EXPECT_EQ("old report\r\n", readFile(dir / "quenfor.dat"));
    }
  }
}

// Follows each capture through the filter, the figures and the rotation, then runs again on the
// result. The second run must give the same lines and figures, which holds because a cut line
// still begins with the marker that kept it and still has its end, where the damage is read.
TEST_F(PipeRunTest, CapturesToWorkFilesAndFigures) {
  struct Case {
    std::string name, capture, workFile, figures;
  };
  // Worked figures. First case: "You hit" is looked for before "You CRITICALLY hit", so the line
  // is an ordinary hit, and its last ten characters, "e! You hit", give damage 0. Second case: "23
  // xxxxxxx" gives 23, "2d6abcdefg" gives 2 * 10^6, words give 0 and "40 damage!" gives 40;
  // 2000063 / 4 = 500015.75. A leading % marks a figure too wide for its field. Colour case: 30 +
  // 40 + 40 + 42 = 152, and 152 / 4 = 38.
  const Case cases[] = {
      {"order decides, not place; cut at the first occurrence",
       "xx You CRITICALLY hit, You hit it for 7 damage! You hit\r\n"
       "chat You miss You miss\r\n",
       "You hit it for 7 damage! You hit\r\nYou miss You miss\r\n",
       "    Accuracy = 50.00 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing =  0.00\r\n"
       "  Damage/Hit =  0.00\r\nDamage/Round =  0.00\r\n"},
      {"damage from the last ten characters",
       "You hit for 123 xxxxxxx\r\nYou hit him for 2d6abcdefg\r\nYou hit, ending in words\r\n"
       "You CRITICALLY hit for 40 damage!\r\n",
       "You hit for 123 xxxxxxx\r\nYou hit him for 2d6abcdefg\r\nYou hit, ending in words\r\n"
       "You CRITICALLY hit for 40 damage!\r\n",
       "    Accuracy = %100.00 %\r\n    Crit Pct = 33.33 %\r\nDamage/Swing = %500015.75\r\n"
       "  Damage/Hit = %500015.75\r\nDamage/Round = % 1.50E+06\r\n"},
      {"data that ends after a bare LF: an unfinished line, not read and kept raw",
       "You hit it for 12 damage!\r\nYou miss\nYou hit it for 8 damage!\n",
       "You hit it for 12 damage!\r\nYou miss\nYou hit it for 8 damage!\n",
       "    Accuracy = %100.00 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing = 12.00\r\n"
       "  Damage/Hit = 12.00\r\nDamage/Round = 36.00\r\n"},
      {"colour codes: markers and cut on the raw bytes, damage without them (38, not 7.50, per hit)",
       "You hit the goblin for 30 damage!\r\n"
       "\x1b[1;31mYou hit the goblin for 40 damage!\x1b[0m\r\n"
       "\x1b[1;31mYou hit the goblin for 40 damage!\x1b[0m\r\n"
       "\x1b[1;31mYou hit the goblin for 4\x1b[1m2 damage!\x1b[0m\r\n"
       "\x1b[32m<312hp 140m>\x1b[0m The goblin snarls.\r\n"
       "\x1b[33mYou miss the goblin.\x1b[0m\r\n",
       "You hit the goblin for 30 damage!\r\n"
       "You hit the goblin for 40 damage!\x1b[0m\r\n"
       "You hit the goblin for 40 damage!\x1b[0m\r\n"
       "You hit the goblin for 4\x1b[1m2 damage!\x1b[0m\r\n"
       "You miss the goblin.\x1b[0m\r\n",
       "    Accuracy = 80.00 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing = 30.40\r\n"
       "  Damage/Hit = 38.00\r\nDamage/Round = 91.20\r\n"},
      {"a kept line with a bare LF inside stays one line",
       "You miss\nthen\r\nYou hit it for 9 damage!\r\n",
       "You miss\nthen\r\nYou hit it for 9 damage!\r\n",
       "    Accuracy = 50.00 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing =  4.50\r\n"
       "  Damage/Hit =  9.00\r\nDamage/Round = 13.50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is not emptied between cases: the capture is replaced here, and the run has to
    // write over the quenfor.dat and capture.old that the case before left.
    writeFile("telix.cap", c.capture);
    RunResult run = runQuenfor({}, dir);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.workFile, readCapture("telix.cap"));
    EXPECT_EQ("Kestrel's stats:\r\n\r\n" + c.figures, readFile("quenfor.dat"));
    // The rotated capture reads back as the same lines: a second run agrees.
    RunResult again = runQuenfor({}, dir);
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(c.workFile, readCapture("telix.cap"));
    EXPECT_EQ("Kestrel's stats:\r\n\r\n" + c.figures, readFile("quenfor.dat"));
  }
}

// A directory under the report's name makes opening it for writing fail whatever the user's rights
// are, root's included. The progress rows ahead of the error show that the pass had ended by then,
// which is why mudtemp holds the kept lines while the capture is still whole.
TEST_F(PipeRunTest, ReportFileThatCannotBeWrittenEndsInTheHandler) {
  writeFile("telix.cap", kCapture);
  std::filesystem::create_directory("quenfor.dat");
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(1, run.status);
  const std::string words = wordsAfter(run.output, banner() + progress(6) + "Unrecoverable error # 75 \r\n");
  // 56 is the length of the expected text; the two must be changed together.
  EXPECT_EQ("Path/File access error: access to quenfor.dat is refused", words.substr(0, 56)) << run.output;
  EXPECT_EQ(kCapture, readFile("telix.cap"));
  EXPECT_EQ(kWorkLines, readFile("mudtemp"));
}

// The whole output is compared, so it must begin with the error's words, with no banner before
// them. The blank and line end after "in it:" are the fit rule's break, which puts the cp command
// on a row of its own.
TEST_F(PipeRunTest, MissingConfigLeavesTheScreenUncleared) {
  std::filesystem::remove("quenfor.cfg");
  RunResult run = runQuenfor({}, dir);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("Couldn't find configuration file: quenfor.cfg\r\nCopy the sample configuration here and set your name "
            "and markers in it: \r\ncp " + analyzer::samplePath() + " quenfor.cfg\r\n\r\nHit any key to continue..\r\n",
            run.output);
}

// Standard output not the terminal: the error screen's lines go to standard
// error too, unwrapped, so that the person whose key is awaited sees them;
// not when standard error is the same pipe, not with -j, not after a run
// that did not fail.
TEST_F(PipeRunTest, ErrorLinesAlsoGoToStandardError) {
  struct Case {
    std::string name;
    bool config;
    std::vector<std::string> arguments;
    bool errorIsOutput;  // 2>&1
    int status;
    std::string error;  // standard error holds exactly this
  };
  // Standard error gets bare LF line ends, and a number line without the blank that standard
  // output has after the number. The leading line end here makes the blank line before the prompt.
  const std::string end = "\nHit any key to continue..\n";
  const Case cases[] = {
      {"no configuration", false, {"-n"}, false, 1,
       "Couldn't find configuration file: quenfor.cfg\nCopy the sample configuration here and set your name and "
       "markers in it: cp " + analyzer::samplePath() + " quenfor.cfg\n" + end},
      {"no capture", true, {"absent.cap"}, false, 1,
       "Couldn't find capture file: ABSENT.CAP\nRecord a session into it with script -a: script -q -f -a "
       "absent.cap\n" + end},
      {"an option after the name", true, {"telix.cap", "-j"}, false, 1,
       "Unrecoverable error # 64\nBad file name: the name TELIX.CAP -J holds options, which must come before the "
       "capture's name: quenfor -j telix.cap (quenfor --help lists the options)\n" + end},
      {"standard error is standard output", false, {}, true, 1, ""},
      {"-j", false, {"-j"}, false, 1, ""},
      {"a run that works", true, {"-n"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (c.config) writeFile(dir / "quenfor.cfg", kConfig);
    // Written for every case, so that "no configuration" fails for the configuration alone and the
    // working run has something to count.
    writeFile(dir / "telix.cap", kCapture);
    const std::string errorFile = (dir / "stderr.txt").string();
    // The third argument is either a path, which takes standard error on its own, or
    // kErrorToOutput, which joins it to the output pipe.
    ChildProcess child(c.arguments, dir, c.errorIsOutput ? ChildProcess::kErrorToOutput : errorFile.c_str());
    child.writeInput("k");
    EXPECT_EQ(c.status, child.finish());
    if (c.errorIsOutput) {
      // The lines once, in the pipe both share.
      const std::string prompt = "Hit any key to continue..";
      // First and last place being the same means that the prompt does not appear twice.
      EXPECT_EQ(child.stdoutBytes.find(prompt), child.stdoutBytes.rfind(prompt)) << child.stdoutBytes;
    } else {
      EXPECT_EQ(c.error, readFile(errorFile));
    }
  }
}

// The copy on standard error is the screen's text: an escape sequence in a
// line of quenfor.cfg (here one that would set the terminal's title) that
// the error quotes reaches the terminal as the screen draws it, never raw.
TEST_F(PipeRunTest, ErrorCopyDrivesNoTerminal) {
  // The error has to quote this line for the test to mean anything, so the line is one that is
  // refused: it has the form of an extension line but no valid order. The blank after \x07 also
  // ends the hex escape in the literal.
  writeFile("quenfor.cfg", kConfig + "\r\nKinds in order: \x1b]0;taken\x07 hit\r\n");
  writeFile("telix.cap", kCapture);
  const std::string errorFile = (dir / "stderr.txt").string();
  ChildProcess child({"-n"}, dir, errorFile.c_str());
  // A failure waits for a key even under -n, which otherwise has no pause.
  child.writeInput("k");
  EXPECT_EQ(1, child.finish());
  const std::string error = readFile(errorFile);
  // Checked first, so that the missing escape byte below cannot come from an empty file or from
  // some other error.
  EXPECT_NE(std::string::npos, error.find("is no order of the kinds")) << error;
  EXPECT_EQ(std::string::npos, error.find('\x1b')) << error;
}

// There is no capture in the directory, so a run that went past the option would fail with status
// 1. The three spellings also cover the short form, another case, and blanks around the word.
TEST_F(PipeRunTest, HelpAndVersionTouchNothing) {
  for (const char* option : {"--help", "-H", " --Version "}) {
    RunResult run = runQuenfor({option}, dir);
    EXPECT_EQ(0, run.status) << option;
    EXPECT_NE(std::string::npos, run.output.find(std::string(option) == " --Version " ? "Quenfor v1.02" : "Usage:"));
  }
  EXPECT_FALSE(std::filesystem::exists("quenfor.dat"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
}

// -n or --no-rotate as the first word: the figures, then the end, with no
// key wait; the capture and capture.old stay as they are, mudtemp goes.
TEST_F(PipeRunTest, NoRotateShowsTheFiguresAlone) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string captureFile;  // written with kCapture, "" for none
    std::string oldBefore;    // capture.old before the run, "" for none
    int status;
    std::string output;
    std::string report;
  };
  // A run that succeeds under -n ends with the blank line after the report, with neither prompt
  // nor copy lines; a failing one still ends in the handler's prompt.
  const std::string figures = banner() + progress(6) + kReport + "\r\n";
  const std::string handlerEnd = "\r\nHit any key to continue..\r\n";
  // The option counts only at the start of the joined words: "-N telix.cap" in one argument works,
  // while "telix.cap" followed by "-n" is taken as one name with a blank and refused with 64. Both
  // failing cases come before the report is written, so the old one must remain.
  const Case cases[] = {
      {"with a name", {"-n", "combat.log"}, "combat.log", "", 0, figures, kReport},
      {"default name, older capture.old kept", {"-n"}, "telix.cap", "older\r\n", 0, figures, kReport},
      {"long form in another case", {"--No-Rotate"}, "telix.cap", "", 0, figures, kReport},
      {"one argument holding both words", {"-N telix.cap"}, "telix.cap", "", 0, figures, kReport},
      {"missing capture", {"-n", "absent.cap"}, "", "", 1,
       banner() + "Couldn't find capture file: ABSENT.CAP\r\nRecord a session into it with script -a: script -q -f "
                  "-a absent.cap\r\n" + handlerEnd,
       "old report\r\n"},
      {"not the first word: part of the name", {"telix.cap", "-n"}, "telix.cap", "", 1,
       banner() + "Unrecoverable error # 64 \r\nBad file name: the name TELIX.CAP -N holds options, which must "
                  "come before the \r\ncapture's name: quenfor -n telix.cap (quenfor --help lists the options)\r\n" +
           handlerEnd,
       "old report\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(dir / "quenfor.cfg", kConfig);
    writeFile(dir / "quenfor.dat", "old report\r\n");
    if (!c.captureFile.empty()) writeFile(dir / c.captureFile, kCapture);
    if (!c.oldBefore.empty()) writeFile(dir / "capture.old", c.oldBefore);
    RunResult run = runQuenfor(c.arguments, dir);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.output, run.output);
    EXPECT_EQ(c.report, readFile(dir / "quenfor.dat"));
    if (!c.captureFile.empty()) {
      EXPECT_EQ(kCapture, readFile(dir / c.captureFile));
    }
    // capture.old must exist after the run exactly when it existed before: -n neither makes nor
    // removes it.
    EXPECT_EQ(!c.oldBefore.empty(), std::filesystem::exists(dir / "capture.old"));
    if (!c.oldBefore.empty()) {
      EXPECT_EQ(c.oldBefore, readFile(dir / "capture.old"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "mudtemp"));
  }
}

// A blank cannot stand in a capture name (the rotation's command lines split
// at blanks): the name is refused when the capture is opened, before any
// file is read or written.
TEST_F(PipeRunTest, BlankInTheCaptureNameIsRefusedBeforeAnythingIsWritten) {
  writeFile("my session.log", kCapture);
  writeFile("quenfor.dat", "old report\r\n");
  // The name is one argument here, and the file is there to be found, so the blank alone is the
  // cause of the refusal.
  RunResult run = runQuenfor({"my session.log"}, dir);
  EXPECT_EQ(1, run.status);
  // The banner is followed at once by the number line, with no progress row between them, so the
  // pass had not begun. 52 is the length of the expected text.
  EXPECT_EQ("Bad file name: the name MY SESSION.LOG holds a blank",
            wordsAfter(run.output, banner() + "Unrecoverable error # 64 \r\n").substr(0, 52));
  EXPECT_EQ(kCapture, readFile("my session.log"));
  EXPECT_EQ("old report\r\n", readFile("quenfor.dat"));
  EXPECT_FALSE(std::filesystem::exists("mudtemp"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

TEST_F(PipeRunTest, TerminationDuringTheKeyWaitEndsAtOnce) {
  writeFile("telix.cap", kCapture);
  ChildProcess child({}, dir);
  // Waiting for the prompt puts the signal after the pass and the report, at the point where just
  // the rotation is left to do.
  ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
  child.signal(SIGTERM);
  // 128 + 15 = 143. No key was sent, so the end can come from the signal alone.
  EXPECT_EQ(128 + SIGTERM, child.finish());
  EXPECT_EQ(kCapture, readFile("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

// Ctrl+C during the filtering pass: every line's progress row up to the
// break, in order, then the break ending; the capture is not rotated.
TEST_F(PipeRunTest, BreakDuringTheFilteringPassFollowsTheRowsPrinted) {
  std::string capture;
  // Every third line is a hit, from the first on. The 200000 rows come to some 5 MB, far more than
  // a pipe holds, so the program cannot finish the pass while the test is not reading.
  for (int i = 0; i < 200000; ++i) capture += i % 3 == 0 ? "You hit it for 3 damage!\r\n" : "noise\r\n";
  writeFile("telix.cap", capture);
  ChildProcess child({}, dir);
  // The program waits on the full pipe until the output is read.
  ASSERT_TRUE(child.readUntil("Processing Line #  100 "));
  child.signal(SIGINT);
  EXPECT_EQ(130, child.finish());
  const std::string& output = child.stdoutBytes;
  const size_t rowsStart = output.find("Processing Line #  1 \r\n");
  ASSERT_NE(std::string::npos, rowsStart) << output.substr(0, 200);
  const size_t breakAt = output.find("*Break*");
  ASSERT_NE(std::string::npos, breakAt);
  // From the first row up to the break's own text. As this must equal progress(printed), the break
  // has to follow a finished row directly, with nothing between them.
  const std::string rows = output.substr(rowsStart, breakAt - rowsStart);
  const int printed = static_cast<int>(std::count(rows.begin(), rows.end(), '\n'));
  EXPECT_GT(printed, 100);
  EXPECT_LT(printed, 200000) << "the pass ended before the break";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, which may be very long,
  // when they differ.
  EXPECT_TRUE(rows == progress(printed)) << "rows out of order or missing before the break";
  EXPECT_EQ(std::string::npos, output.find("Processing", breakAt)) << "rows printed after the break";
  EXPECT_EQ(capture, readFile("telix.cap"));
  EXPECT_FALSE(std::filesystem::exists("capture.old"));
}

// The lines are added once the pass is over, so the report must not count the hit for 4. The
// rotation must still carry them into the new capture, unfiltered: "noise" stays although it holds
// no marker.
TEST_F(PipeRunTest, LinesAppendedDuringTheRunAreKept) {
  writeFile("telix.cap", kCapture);
  ChildProcess child({}, dir);
  ASSERT_TRUE(child.readUntil("Hit any key to continue.."));
  {
    // The block closes the stream, and so writes its buffer out, before the key is sent; otherwise
    // the rotation could run before the lines were in the file.
    std::ofstream append("telix.cap", std::ios::binary | std::ios::app);
    append << "noise\r\nYou hit the rat for 4 damage!\r\n";
  }
  child.writeInput("k");
  EXPECT_EQ(0, child.finish());
  EXPECT_EQ(kReport, readFile("quenfor.dat"));
  // What the pass did not read follows the work file's lines as it stands.
  EXPECT_EQ(kWorkLines + "noise\r\nYou hit the rat for 4 damage!\r\n", readCapture("telix.cap"));
}

}  // namespace

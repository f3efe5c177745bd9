// The bundled sample as the README's quick start uses it, and the two worked
// examples that the sample configuration carries put to use: the real
// program on the files a player copies.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/child_process.h"
#include "temp_dir.h"

namespace {

std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(QUENFOR_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample configuration with the "#" taken from the lines that begin
// with one of `taken` (a worked example's lines) and put before the line
// `putOutOfUse`, as the sample tells a player to.
std::string sampleWith(std::initializer_list<std::string_view> taken, std::string_view putOutOfUse = {}) {
  std::string config = sourceFile("examples/quenfor.cfg");
  for (std::string_view prefix : taken) {
    const std::string commented = "\n#" + std::string(prefix);
    for (size_t at = config.find(commented); at != std::string::npos; at = config.find(commented, at))
      config.erase(at + 1, 1);
  }
  if (!putOutOfUse.empty()) {
    const size_t at = config.find("\n" + std::string(putOutOfUse) + "\r");
    if (at != std::string::npos) config.insert(at + 1, "#");
  }
  return config;
}

// The report's figures as the README's first example shows them.
std::string readmeReport() {
  const std::string readme = sourceFile("README.md");
  const size_t start = readme.find("```\nKestrel's stats:");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("```", start + 3);
  std::string block = readme.substr(start + 4, end - start - 4);
  std::string report;
  for (size_t from = 0, to; (to = block.find('\n', from)) != std::string::npos; from = to + 1)
    report += block.substr(from, to - from) + "\r\n";
  return report;
}

class SampleRunTest : public TempDirTest {};

TEST_F(SampleRunTest, QuickStartGivesTheReadmesFigures) {
  writeFile("quenfor.cfg", sourceFile("examples/quenfor.cfg"));
  writeFile("telix.cap", sourceFile("examples/telix.cap"));
  const std::string report = readmeReport();
  ASSERT_FALSE(report.empty());
  RunResult run = runQuenfor({"-n"}, dir, "");
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ(report, readFile("quenfor.dat"));
}

// Each worked example with its lines taken into use, on a capture worded as
// that MUD words it: the damage of three digits and more is read whole.
TEST_F(SampleRunTest, WorkedExamplesReadTheDamageWhereTheMudPrintsIt) {
  struct Case {
    std::string name;
    std::string config;
    std::string capture;
    std::string figures;
  };
  const Case cases[] = {
      {"slash, pierce and hit, the damage after \"for \"", sampleWith({"Hit marker: You"}),
       "You slash the orc for 105 damage!\r\nYou pierce the orc for 1234 damage!\r\nYou hit the orc for 7 damage!\r\n"
       "You CRITICALLY hit the orc for 200 damage!\r\nYou miss the orc.\r\n",
       // 4 of 5 swings, 1 critical beside 3 hits, 1546 damage
       "    Accuracy = 80.00 %\r\n    Crit Pct = 33.33 %\r\nDamage/Swing = %309.20\r\n  Damage/Hit = %386.50\r\n"
       "Damage/Round = %927.60\r\n"},
      {"Diku style, the damage in brackets", sampleWith({"Critical marker:", "Damage after: "}, "Damage after: for "),
       "Your slash *** DEVASTATES *** the orc! [123]\r\nYou hit the rat. (45)\r\nYou hit the rat. (5)\r\n"
       "You miss the rat.\r\n",
       // 3 of 4 swings, 1 critical beside 2 hits, 173 damage
       "    Accuracy = 75.00 %\r\n    Crit Pct = 50.00 %\r\nDamage/Swing = 43.25\r\n  Damage/Hit = 57.67\r\n"
       "Damage/Round = %129.75\r\n"},
      {"the critical line holds the hit wording: the critical tried first",
       sampleWith({"Critical marker: CRITICAL!", "Kinds in order:"}),
       "CRITICAL! You hit the orc for 12 damage.\r\nYou hit the orc for 7 damage.\r\nYou miss the orc.\r\n",
       // 2 of 3 swings, 1 critical beside 1 hit, 19 damage
       "    Accuracy = 66.67 %\r\n    Crit Pct = %100.00 %\r\nDamage/Swing =  6.33\r\n  Damage/Hit =  9.50\r\n"
       "Damage/Round = 19.00\r\n"},
      {"a chat filter: chat that quotes the markers is no combat", sampleWith({"Ignore lines holding:"}),
       "You hit the goblin for 10 damage!\r\nGandor tells you, 'You hit like a kobold for 5 damage.'\r\n"
       "Sparrow gossips, 'You miss, You CRITICALLY hit'\r\n[newbie] Kes: You miss\r\nYou miss the goblin.\r\n",
       // 1 of 2 swings, 10 damage
       "    Accuracy = 50.00 %\r\n    Crit Pct =  0.00 %\r\nDamage/Swing =  5.00\r\n  Damage/Hit = 10.00\r\n"
       "Damage/Round = 15.00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("quenfor.cfg", c.config);
    writeFile("telix.cap", c.capture);
    RunResult run = runQuenfor({"-n"}, dir, "");
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ("Kestrel's stats:\r\n\r\n" + c.figures, readFile("quenfor.dat"));
  }
}

// The README's worked example of a MUD client's own log: the log as `cat -A`
// shows it there (each `$` an LF, `^M` a CR; the last line unfinished),
// read with the sample's `Line ends: LF` taken into use, gives the figures
// the README tells, and the rotated log is the README's second block: the
// combat lines with CR LF, then the unfinished line as it stood.
TEST_F(SampleRunTest, TheReadmesClientLogReadsAsItSays) {
  const std::string readme = sourceFile("README.md");
  auto block = [&](size_t from) {
    const size_t start = readme.find("```\n$ cat -A client.log\n", from);
    if (start == std::string::npos) return std::make_pair(std::string(), std::string::npos);
    const size_t begin = readme.find('\n', start + 4) + 1;
    const size_t end = readme.find("```", begin);
    std::string bytes;
    std::string_view text(readme.data() + begin, end - begin);
    for (size_t at = 0; at < text.size(); ++at) {
      if (text.compare(at, 3, "^M$") == 0) {
        bytes += "\r\n";
        at += 3;  // past the LF of the README's own line
      } else if (text.compare(at, 2, "$\n") == 0) {
        bytes += "\n";
        at += 1;
      } else if (text[at] != '\n' || at + 1 < text.size()) {
        bytes += text[at];
      }
    }
    return std::make_pair(bytes, end);
  };
  const auto [log, firstEnd] = block(0);
  ASSERT_NE(std::string::npos, firstEnd);
  const auto [rotated, secondEnd] = block(firstEnd);
  ASSERT_NE(std::string::npos, secondEnd);
  ASSERT_EQ("The goblin flees nor", log.substr(log.rfind('\n') + 1));
  writeFile("quenfor.cfg", sampleWith({"Line ends: LF"}));
  writeFile("client.log", log);
  RunResult run = runQuenfor({"client.log"}, dir);
  EXPECT_EQ(0, run.status) << run.output;
  // 3 of 4 swings, 1 critical beside 2 hits, 52 damage after "for "
  EXPECT_EQ("Kestrel's stats:\r\n\r\n    Accuracy = 75.00 %\r\n    Crit Pct = 50.00 %\r\nDamage/Swing = 13.00\r\n"
            "  Damage/Hit = 17.33\r\nDamage/Round = 39.00\r\n",
            readFile("quenfor.dat"));
  // The padding that the rotation may leave between them (NUL bytes, or
  // lines of blanks) is none of the log's lines: it is left out here.
  const std::string bytes = readCapture("client.log");
  std::string got;
  for (size_t from = 0; from < bytes.size();) {
    const size_t lf = bytes.find('\n', from);
    const size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    const std::string_view line(bytes.data() + from, end - from);
    if (line.find_first_not_of(" \r\n") != std::string_view::npos) got += line;
    from = end;
  }
  EXPECT_EQ(rotated, got);
  EXPECT_EQ(log, readFile("capture.old"));
}

}  // namespace

// quenfor.hist through the real program: a line a rotating run, none for
// -n or -j, the keys of each line and the length of the kept front.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/sessions.h"
#include "e2e/child_process.h"
#include "e2e/e2e_files.h"
#include "temp_dir.h"

namespace {

class HistoryRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    writeFile("quenfor.cfg", kConfig);
  }
  // The lines of quenfor.hist, each read as an entry.
  std::vector<analyzer::HistoryEntry> entries() {
    std::vector<analyzer::HistoryEntry> found;
    const std::string history = readFile("quenfor.hist");
    for (size_t begin = 0; begin < history.size();) {
      const size_t end = history.find('\n', begin);
      if (end == std::string::npos) {
        ADD_FAILURE() << "a line without its line end";
        break;
      }
      std::optional<analyzer::HistoryEntry> entry = analyzer::parseHistoryLine(history.substr(begin, end - begin));
      EXPECT_TRUE(entry) << history.substr(begin, end - begin);
      if (entry) found.push_back(*entry);
      begin = end + 1;
    }
    return found;
  }
};

const std::string kSession =
    "The Great Hall stretches before you.\r\n"
    "<312hp> You hit the goblin for 10 damage!\r\n"
    "Gandor tells you, 'Meet me at the gate.'\r\n"
    "You miss the goblin.\r\n"
    "You CRITICALLY hit the goblin for 30 damage!\r\n"
    "half a line";

TEST_F(HistoryRunTest, EachRotationAddsItsLine) {
  writeFile("telix.cap", kSession);
  ASSERT_EQ(0, runQuenfor({"-n"}, dir).status);
  ASSERT_EQ(0, runQuenfor({"-j"}, dir).status);
  EXPECT_FALSE(std::filesystem::exists("quenfor.hist"));
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  const std::string kept =
      "You hit the goblin for 10 damage!\r\nYou miss the goblin.\r\nYou CRITICALLY hit the goblin for 30 damage!\r\n";
  ASSERT_EQ(kept, readFile("telix.cap").substr(0, kept.size()));
  std::vector<analyzer::HistoryEntry> found = entries();
  ASSERT_EQ(1u, found.size());
  const analyzer::HistoryEntry first = found[0];
  EXPECT_EQ("telix.cap", first.capture);
  EXPECT_EQ(static_cast<int64_t>(kept.size()), first.keptBytes);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"lines", "5"}, {"swings", "3"}, {"hits", "1"}, {"criticals", "1"}, {"misses", "1"},
           {"damage", "40"}, {"accuracy", "66.67"}, {"damagePerRound", "40.00"}})
    EXPECT_EQ(value, first.values.at(key)) << key;
  const std::string& time = first.values.at("time");
  EXPECT_EQ(20u, time.size()) << time;
  EXPECT_EQ('T', time[10]);
  EXPECT_EQ('Z', time.back());
  EXPECT_EQ(32u, first.values.at("rotation").size());
  EXPECT_EQ(16u, first.configuration.size());

  // The next rotation adds its own line; the last entry of the capture is it.
  writeFile("telix.cap", readFile("telix.cap") + "\r\nYou hit the goblin for 5 damage!\r\n");
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  found = entries();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("45", found[1].values.at("damage"));
  EXPECT_EQ(first.configuration, found[1].configuration);
  EXPECT_NE(first.values.at("rotation"), found[1].values.at("rotation"));
  const std::optional<analyzer::HistoryEntry> last = analyzer::lastHistoryEntry("telix.cap");
  ASSERT_TRUE(last);
  EXPECT_EQ(found[1].values.at("rotation"), last->values.at("rotation"));
  // The kept lines: the two of the first rotation, then the new hit.
  const std::string keptNow = kept + "You hit the goblin for 5 damage!\r\n";
  EXPECT_EQ(static_cast<int64_t>(keptNow.size()), last->keptBytes);
  EXPECT_EQ(keptNow, readFile("telix.cap").substr(0, keptNow.size()));
  EXPECT_FALSE(analyzer::lastHistoryEntry("other.cap"));
}

}  // namespace

namespace {

// The session of each line and of -j: the lines new since the capture's
// line before, when both were counted with the same configuration; absent
// for the first line and after the configuration changed.
TEST_F(HistoryRunTest, SessionIsTheLinesNewSinceTheLineBefore) {
  writeFile("telix.cap", kSession + "\r\n");
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  writeFile("telix.cap", readFile("telix.cap") +
                             "You hit the goblin for 7 damage!\r\nYou miss the goblin.\r\nYou miss the goblin.\r\n");
  // -j: the new lines' session, the history unchanged.
  const std::string before = readFile("quenfor.hist");
  RunResult json = runQuenfor({"-j"}, dir, "");
  ASSERT_EQ(0, json.status);
  EXPECT_EQ(before, readFile("quenfor.hist"));
  const std::string session =
      "\"session\": {\"swings\": 3, \"hits\": 1, \"criticals\": 0, \"misses\": 2, \"damage\": 7, \"accuracy\": 33.33, "
      "\"critPercent\": 0.00, \"damagePerSwing\": 2.33, \"damagePerHit\": 7.00, \"damagePerRound\": 7.00}";
  EXPECT_NE(std::string::npos, json.output.find(session)) << json.output;
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  std::vector<analyzer::HistoryEntry> found = entries();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(0u, found[0].values.count("session"));
  ASSERT_EQ(1u, found[1].values.count("session"));
  EXPECT_EQ(session.substr(session.find('{')), found[1].values.at("session"));
  // Nothing new: a session of no swings, whose figures are null; the
  // capture named in another letter case is the same capture.
  ASSERT_EQ(0, runQuenfor({"TELIX.CAP"}, dir).status);
  found = entries();
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ("{\"swings\": 0, \"hits\": 0, \"criticals\": 0, \"misses\": 0, \"damage\": 0, \"accuracy\": null, "
            "\"critPercent\": null, \"damagePerSwing\": null, \"damagePerHit\": null, \"damagePerRound\": null}",
            found[2].values.at("session"));
  // Named by a path through ".", the same capture too, and named as such.
  const std::string json2 = runQuenfor({"-j", "./TELIX.CAP"}, dir, "").output;
  EXPECT_NE(std::string::npos, json2.find("\"capture\": \"telix.cap\"")) << json2;
  EXPECT_NE(std::string::npos, json2.find("\"session\": {\"swings\": 0,")) << json2;
  // Another configuration: no session.
  writeFile("quenfor.cfg", kConfig + "\r\nExtension lines:\r\nMiss marker: dodges your attack\r\n");
  EXPECT_EQ(std::string::npos, runQuenfor({"-j"}, dir, "").output.find("\"session\""));
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  found = entries();
  ASSERT_EQ(4u, found.size());
  EXPECT_EQ(0u, found[3].values.count("session"));
  EXPECT_NE(found[2].configuration, found[3].configuration);
  // Another file put in the capture's place (the same lines and more) is
  // another capture.
  writeFile("telix.cap.new", readFile("telix.cap") + "You hit the goblin for 1 damage!\r\n");
  std::filesystem::rename("telix.cap.new", "telix.cap");
  EXPECT_EQ(std::string::npos, runQuenfor({"-j"}, dir, "").output.find("\"session\""));
}

// A capture whose name is not UTF-8 (Latin-1, as an older client names
// its logs) is written into quenfor.hist as UTF-8, and read back as the
// same capture: its second rotation has its session.
TEST_F(HistoryRunTest, SessionOfACaptureNamedInLatin1) {
  const std::string name = "caf\xe9.cap";
  writeFile(name, kSession + "\r\n");
  ASSERT_EQ(0, runQuenfor({name}, dir).status);
  writeFile(name, readFile(name) + "You hit the goblin for 7 damage!\r\n");
  ASSERT_EQ(0, runQuenfor({name}, dir).status);
  const std::vector<analyzer::HistoryEntry> found = entries();
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("caf\xc3\xa9.cap", found[1].capture);
  ASSERT_EQ(1u, found[1].values.count("session")) << readFile("quenfor.hist");
  EXPECT_EQ(0u, found[1].values.at("session").find("{\"swings\": 1, \"hits\": 1,")) << found[1].values.at("session");
}

// --history (any letter case, blanks around it) prints the table and
// touches nothing; without quenfor.hist it says so; status 0 either way.
TEST_F(HistoryRunTest, HistoryOptionShowsTheSessions) {
  writeFile("telix.cap", kSession + "\r\n");
  RunResult none = runQuenfor({"--history"}, dir, "");
  EXPECT_EQ(0, none.status);
  EXPECT_EQ("No sessions yet: there is no quenfor.hist in this directory.\n"
            "Each run that rotates the capture adds a line to it.\n",
            none.output);
  EXPECT_FALSE(std::filesystem::exists("quenfor.hist"));
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  writeFile("telix.cap", readFile("telix.cap") + "You hit the goblin for 50 damage!\r\n");
  ASSERT_EQ(0, runQuenfor({}, dir).status);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  const std::string history = readFile("quenfor.hist"), capture = readFile("telix.cap");
  for (const char* option : {"--history", "--HISTORY", " --History "}) {
    RunResult run = runQuenfor({option}, dir, "");
    EXPECT_EQ(0, run.status) << option;
    const std::string& table = run.output;
    EXPECT_NE(std::string::npos, table.find("Capture telix.cap\n")) << table;
    // The first run's line (all its lines, marked) and the session of one hit.
    EXPECT_NE(std::string::npos, table.find("*       3      1     1      1  66.67    40.00 ")) << table;
    EXPECT_NE(std::string::npos, table.find("        1      1     0      0 100.00   150.00 #################\n")) << table;
    for (size_t begin = 0, end; (end = table.find('\n', begin)) != std::string::npos; begin = end + 1)
      EXPECT_LE(end - begin, 79u) << table.substr(begin, end - begin);
  }
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) after.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(names, after);
  EXPECT_EQ(history, readFile("quenfor.hist"));
  EXPECT_EQ(capture, readFile("telix.cap"));
}

}  // namespace

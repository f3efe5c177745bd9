// quenfor.hist through the real program: a line a rotating run, none for
// -n or -j, the keys of each line and the length of the kept front.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/history.h"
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

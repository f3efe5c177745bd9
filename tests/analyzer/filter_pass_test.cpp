#include "analyzer/filter_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "failure_of.h"

#include "host/failure.h"
#include "numbers/number_text.h"
#include "files/text_channel.h"
#include "file_size_limit.h"
#include "sample_config.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;
using analyzer::AnalyzerConfig;
using analyzer::LineKind;

TEST(FilterPassTest, LastChars) {
  EXPECT_EQ("", analyzer::lastChars("abc", 0));
  EXPECT_EQ("bc", analyzer::lastChars("abc", 2));
  EXPECT_EQ("abc", analyzer::lastChars("abc", 3));
  EXPECT_EQ("abc", analyzer::lastChars("abc", 10));
}

class FilterCaptureTest : public TempDirTest {
 protected:
  void TearDown() override {
    services::closeAllChannels();
    TempDirTest::TearDown();
  }
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
};

TEST_F(FilterCaptureTest, KeepsCutLinesInOrder) {
  writeFile("cap.txt",
            "room text\r\n"
            "<hp> You hit the rat for 5 damage!\r\n"
            "You CRIT then You hit again You hit 9\r\n"
            "chat: You miss me\r\n"
            "You CRIT the orc for 40 damage!\r\n"
            "nothing\r\n"
            "You hit\r\n");
  int64_t taken = analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_EQ(static_cast<int64_t>(readFile("cap.txt").size()), taken);
  EXPECT_EQ("You hit the rat for 5 damage!\r\n"
            "You hit again You hit 9\r\n"
            "You miss me\r\n"
            "You CRIT the orc for 40 damage!\r\n"
            "You hit\r\n",
            readFile("mudtemp"));
}

TEST_F(FilterCaptureTest, ProgressRowCountsEveryLine) {
  std::string capture;
  for (int i = 0; i < 2000; ++i) capture += "line\r\n";
  writeFile("cap.txt", capture);
  console.outputIsConsole = true;
  analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_EQ("Processing Line #  2000 ", services::rowText(console, 3).substr(0, 24));
  EXPECT_EQ(4, console.row);
  EXPECT_EQ(1, console.column);
  EXPECT_EQ("", readFile("mudtemp"));
}

TEST_F(FilterCaptureTest, EmptyCaptureGivesNoProgressLine) {
  writeFile("cap.txt", "");
  analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_EQ("", console.outputBytes);
  EXPECT_TRUE(std::filesystem::exists("mudtemp"));
  EXPECT_EQ("", readFile("mudtemp"));
}

TEST_F(FilterCaptureTest, RedirectedOutputCarriesOneProgressLinePerLine) {
  writeFile("cap.txt", "a\r\nb\r\n");
  analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_EQ("Processing Line #  1 \r\nProcessing Line #  2 \r\n", console.outputBytes);
  // Across carries and new digits, the rows written in runs are the rows of
  // every count.
  std::string capture, rows;
  for (int i = 1; i <= 12345; ++i) {
    capture += "You hit " + std::to_string(i % 7) + "\r\nroom\r\n";
    rows += "Processing Line #  " + std::to_string(2 * i - 1) + " \r\nProcessing Line #  " + std::to_string(2 * i) + " \r\n";
  }
  writeFile("cap.txt", capture);
  console = services::makeConsole(80, 25, 1, 1);
  analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_TRUE(rows == console.outputBytes) << "rows differ";
}

// A failure part way through the pass comes after the progress rows of
// every line taken until then, the failing one included. The kept lines fill
// the work file's first 64 KiB block at the first kept line whose line end
// reaches the block's end, and writing the block out fails there.
TEST_F(FilterCaptureTest, FailureComesAfterTheRowsOfTheLinesTaken) {
  const struct {
    std::string kept;
    int pairs;  // of a kept line and a noise line
  } cases[] = {
      // Lines of half a block, some read one by one across the block's end.
      {"You hit " + std::string(30000, 'x'), 4},
      // Lines that the pass takes from the block many at a time. (Their rows
      // stay below the size at which waiting output goes out.)
      {"You hit the goblin " + std::string(170, '.') + " for 16 damage!", 400},
  };
  for (const auto& c : cases) {
    std::string capture;
    for (int i = 0; i < c.pairs; ++i) capture += c.kept + "\r\nnoise\r\n";
    writeFile("cap.txt", capture);
    console = services::makeConsole(80, 25, 1, 1);
    {
      // The work file's first block does not fit.
      FileSizeLimit limited(1000);
      EXPECT_EQ(61, failureOf([&] { analyzer::filterCapture(console, "cap.txt", sampleConfig()); }));
    }
    services::closeAllChannels();
    const size_t lineBytes = c.kept.size() + 2;
    const size_t failingKept = (services::kChannelBlockBytes + lineBytes - 1) / lineBytes;
    std::string rows;
    for (size_t i = 1; i <= 2 * failingKept - 1; ++i) rows += "Processing Line #  " + std::to_string(i) + " \r\n";
    EXPECT_EQ(rows, console.outputBytes) << "kept line of " << c.kept.size() << " bytes";
  }
}

TEST_F(FilterCaptureTest, LineEndingInBareLineFeedReadsBackAsTheSameLine) {
  // A line can end in an LF (a NUL parts it from the CR that ends the
  // line); its trailing LF must not join the CR LF that writing adds, or the
  // work file would read back as another line.
  writeFile("cap.txt", "x You hit 5\ny\n\0\r\n"s);
  analyzer::filterCapture(console, "cap.txt", sampleConfig());
  EXPECT_EQ("You hit 5\ny\r\n", readFile("mudtemp"));
  services::openChannel(1, "mudtemp", services::ChannelMode::Read);
  EXPECT_EQ("You hit 5\ny", services::readLine(1));
  EXPECT_TRUE(services::atEndOfFile(1));
}

TEST_F(FilterCaptureTest, FailuresByNumber) {
  writeFile("mudtemp", "You hit 1\r\n");
  struct Case {
    std::string_view name;
    int16_t number;
  };
  const Case cases[] = {{"missing.cap", 53}, {"nodir/x.cap", 76}, {"a+b.cap", 64}, {"mudtemp", 55}, {"", 52}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.number, failureOf([&] { analyzer::filterCapture(console, c.name, sampleConfig()); })) << c.name;
    services::closeAllChannels();
  }
  EXPECT_EQ("You hit 1\r\n", readFile("mudtemp"));
}

// The pass reads finished lines only: the unfinished last line and
// everything behind a Ctrl-Z are neither counted nor kept, and the pass
// tells where they begin (the Ctrl-Z itself is read: it ends the data).
TEST_F(FilterCaptureTest, UnfinishedLineAndCtrlZStayUnread) {
  struct Case {
    std::string capture, work;
    int64_t unread;
    std::string rows;
  };
  const Case cases[] = {
      {"You hit 1\r\nYou miss", "You hit 1\r\n", 11, "Processing Line #  1 \r\n"},
      {"You hit 1\r\n\x1aYou miss\r\n", "You hit 1\r\n", 12, "Processing Line #  1 \r\n"},
      {"You hit 1\nYou miss\n", "", 0, ""},
      // A Ctrl-Z finishes the line it stands in; a CR as the last byte does not.
      {"You hit 1\r\nYou miss\x1a" "You hit 2\r\n", "You hit 1\r\nYou miss\r\n", 20,
       "Processing Line #  1 \r\nProcessing Line #  2 \r\n"},
      {"You hit 1\r\nYou miss\r", "You hit 1\r\n", 11, "Processing Line #  1 \r\n"},
      {"You hit 1\r\nYou miss\r\x1a", "You hit 1\r\nYou miss\r\n", 21,
       "Processing Line #  1 \r\nProcessing Line #  2 \r\n"},
  };
  for (const Case& c : cases) {
    writeFile("cap.txt", c.capture);
    console.outputBytes.clear();
    EXPECT_EQ(c.unread, analyzer::filterCapture(console, "cap.txt", sampleConfig()));
    EXPECT_EQ(c.work, readFile("mudtemp"));
    EXPECT_EQ(c.rows, console.outputBytes);
  }
}

}  // namespace

#include "analyzer/filter_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "failure_of.h"

#include "services/failure.h"
#include "services/number_text.h"
#include "services/text_channel.h"
#include "file_size_limit.h"
#include "temp_dir.h"

namespace {

using namespace std::literals;
using analyzer::AnalyzerConfig;
using analyzer::LineKind;

AnalyzerConfig sampleConfig() {
  AnalyzerConfig config;
  config.hitMarker = "You hit";
  config.critMarker = "You CRIT";
  config.missMarker = "You miss";
  return config;
}

TEST(FilterPassTest, FindTextEdges) {
  struct Case {
    std::string_view line, marker;
    int16_t want;
  };
  const Case cases[] = {
      {"", "", 0},         {"", "x", 0},       {"abc", "", 1},   {"abc", "abcd", 0},
      {"abcabc", "bc", 2}, {"abc", "abc", 1},  {"aBc", "bc", 0}, {"x You hit", "You hit", 3},
      {"a\0b"sv, "b", 3},  {"\xff\xfe"sv, "\xfe"sv, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, analyzer::findText(c.line, c.marker)) << "line=" << c.line << " marker=" << c.marker;
}

TEST(FilterPassTest, ClassificationOrderDecidesNotPlace) {
  AnalyzerConfig config = sampleConfig();
  struct Case {
    std::string_view line;
    LineKind kind;
    int16_t position;
  };
  const Case cases[] = {
      {"You CRIT and You hit", LineKind::Hit, 14},
      {"You miss, You CRIT", LineKind::Critical, 11},
      {"xx You miss", LineKind::Miss, 4},
      {"you hit", LineKind::None, 0},
      {"YouHit", LineKind::None, 0},
      {"", LineKind::None, 0},
  };
  for (const Case& c : cases) {
    analyzer::Classification got = analyzer::classifyLine(c.line, config);
    EXPECT_EQ(c.kind, got.kind) << c.line;
    EXPECT_EQ(c.position, got.position) << c.line;
  }
}

TEST(FilterPassTest, EmptyMarkerTakesWhatEarlierMarkersLeft) {
  AnalyzerConfig config = sampleConfig();
  config.critMarker = "";
  EXPECT_EQ(LineKind::Hit, analyzer::classifyLine("You hit it", config).kind);
  EXPECT_EQ(LineKind::Critical, analyzer::classifyLine("You miss it", config).kind);
  EXPECT_EQ(LineKind::None, analyzer::classifyLine("", config).kind);
}

// The prepared search, line by line and a batch at a time, must agree with
// classifyLine everywhere: markers that share first bytes, overlap,
// straddle the 16-byte blocks or end the line, empty markers, and lines of
// every length around the block size.
TEST(FilterPassTest, PreparedClassificationAgreesWithClassifyLine) {
  const AnalyzerConfig configs[] = {
      sampleConfig(),
      [] { AnalyzerConfig c; c.hitMarker = "aab"; c.critMarker = "ab"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "ba"; c.critMarker = ""; c.missMarker = "a"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "abba"; c.critMarker = "bb"; c.missMarker = ""; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = ""; c.critMarker = "a"; c.missMarker = "b"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "a\0"s; c.critMarker = "\xff"; c.missMarker = "aaaaaaaaaaaaaaaaaaab"; return c; }(),
      [] { AnalyzerConfig c; c.hitMarker = "You hit the"; c.critMarker = "You CRITICALLY hit"; c.missMarker = "You miss!"; return c; }(),
      // A common beginning longer than the batch search looks ahead.
      [] { AnalyzerConfig c; c.hitMarker = std::string(19, 'a') + "b"; c.critMarker = std::string(21, 'a');
           c.missMarker = std::string(17, 'a') + "Y"; return c; }(),
  };
  const std::string_view fixed[] = {
      "", "a", "b", "ab", "ba", "aab", "You CRIT and You hit", "xxxxxxxxxxxxxxYou hit",
      "xxxxxxxxxxxxxxxxYou hit", "xxxxxxxxxxxxxxxYou miss You CRIT", "aaaaaaaaaaaaaaaaaaab",
      "aaaaaaaaaaaaaaaaaaaa", "\xff\xff a\0"sv, "You hi", "You hitYou hit",
  };
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  std::vector<std::string> lines(std::begin(fixed), std::end(fixed));
  const std::string_view pieces[] = {"a", "b", "Y", "You ", "You hit", "You CRIT", "You miss", "\0"sv, "\xff", " ",
                                      "You hit the", "You CRITICALLY hi", "t", "!", "aaaaaaaaaa"};
  // Lines over several 64-byte chunks, their markers in later chunks.
  lines.push_back(std::string(300, 'x') + "You miss" + std::string(70, 'y') + "You hit");
  lines.push_back(std::string(127, 'b') + "aab" + std::string(64, 'Y') + "You CRITICALLY hit");
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    for (size_t count = next() % 12; count > 0; --count) line += pieces[next() % std::size(pieces)];
    lines.push_back(line);
  }
  // The same lines laid end to end in one stretch, as a channel's block holds
  // them: between two lines a separator that may hold marker bytes, so that
  // an occurrence across a line's end must not count.
  std::string stretch;
  std::vector<size_t> starts;
  const std::string_view separators[] = {"\r\n", "\r", "", "Y", "You hit", "a", "b"};
  for (const std::string& line : lines) {
    starts.push_back(stretch.size());
    stretch += line;
    stretch += separators[next() % std::size(separators)];
  }
  std::vector<std::string_view> views;
  for (size_t i = 0; i < lines.size(); ++i) views.emplace_back(stretch.data() + starts[i], lines[i].size());

  for (const AnalyzerConfig& config : configs) {
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
    std::vector<analyzer::Classification> wanted;
    for (const std::string& line : lines) {
      analyzer::Classification want = analyzer::classifyLine(line, config);
      analyzer::Classification got = analyzer::classifyPrepared(line, prepared);
      EXPECT_EQ(want.kind, got.kind) << "line=" << line << " hit=" << config.hitMarker;
      EXPECT_EQ(want.position, got.position) << "line=" << line << " hit=" << config.hitMarker;
      wanted.push_back(want);
    }
    // All of them in one call, more than one search takes at a time.
    std::vector<analyzer::Classification> all(views.size());
    analyzer::classifyLines(views, prepared, all);
    for (size_t i = 0; i < views.size(); ++i) {
      ASSERT_EQ(wanted[i].kind, all[i].kind) << "all: line=" << lines[i] << " hit=" << config.hitMarker;
      ASSERT_EQ(wanted[i].position, all[i].position) << "all: line=" << lines[i];
    }
    // Batches of many sizes, so that stretches end anywhere in a chunk, by
    // each way of finding a place's line, in the wide and the narrow form.
    for (const bool wide : {true, false}) {
      const bool before = services::setWideScans(wide);
      for (size_t from = 0, batch = 1; from < views.size(); from += batch, batch = batch % 97 + 1) {
        const size_t count = std::min(batch, views.size() - from);
        std::vector<analyzer::Classification> got(count, {analyzer::LineKind::Miss, 99});
        for (const bool ledByMarkers : {false, true}) {
          analyzer::classifyLines(std::span(views).subspan(from, count), prepared, got, ledByMarkers);
          for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(wanted[from + i].kind, got[i].kind) << "line=" << lines[from + i] << " hit=" << config.hitMarker
                                                          << " led=" << ledByMarkers << " wide=" << wide;
            ASSERT_EQ(wanted[from + i].position, got[i].position) << "line=" << lines[from + i];
          }
        }
      }
      services::setWideScans(before);
    }
  }
}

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
// everything from a Ctrl-Z on are neither counted nor kept, and the pass
// tells where they begin.
TEST_F(FilterCaptureTest, UnfinishedLineAndCtrlZStayUnread) {
  struct Case {
    std::string capture, work;
    int64_t unread;
    std::string rows;
  };
  const Case cases[] = {
      {"You hit 1\r\nYou miss", "You hit 1\r\n", 11, "Processing Line #  1 \r\n"},
      {"You hit 1\r\n\x1aYou miss\r\n", "You hit 1\r\n", 11, "Processing Line #  1 \r\n"},
      {"You hit 1\nYou miss\n", "", 0, ""},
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

namespace {

TEST(FilterPassTest, LineCounterItemIsTheNumberItemOfItsValue) {
  // From 0, across every new digit, and through ten million into exponent
  // notation and the end of exact counting at 16777216.
  for (services::Single start : {0.0f, 9990.0f, 999990.0f, 9999900.0f, 16777100.0f}) {
    analyzer::LineCounter counter(start);
    EXPECT_EQ(services::numberItemText(start), counter.item());
    for (int i = 0; i < 300; ++i) {
      std::string item(counter.advance());
      ASSERT_EQ(services::numberItemText(counter.value()), item) << "value " << counter.value();
      ASSERT_EQ(item, counter.item());
    }
  }
  // Every carry up to five digits deep.
  analyzer::LineCounter fromZero;
  for (int i = 1; i <= 120000; ++i) {
    const std::string_view item = fromZero.advance();
    ASSERT_EQ(services::numberItemText(static_cast<services::Single>(i)), item);
  }
  analyzer::LineCounter counter(16777215.0f);
  counter.advance();
  EXPECT_EQ(16777216.0f, counter.value());
  counter.advance();
  EXPECT_EQ(16777216.0f, counter.value());
  EXPECT_EQ(" 1.677722E+07 ", counter.item());
}

}  // namespace

#include "console/progress_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "failure_of.h"
#include "same_model.h"

namespace {

using namespace std::literals;
using services::ConsoleState;

// Cells known from before, so that a row left unwritten would show.
void markSomeCells(ConsoleState& console) {
  for (int i = 1; i < 5; ++i) cellAt(console, i % console.rows + 1, i) = services::Cell{'q', services::kNormalAttribute, true};
}

// printLinesAt must leave the model as printLineAt row by row does, the
// rows it leaves unwritten on the screen included: growing and shrinking
// second texts, ones that wrap, hold control bytes or are longer than what
// it holds back, on rows inside and outside the window and at its bottom.
TEST(ScreenRowsTest, PrintLinesAtAgreesWithPrintLineAtRowByRow) {
  struct Start {
    bool toScreen;
    int width, rows, row;
    bool echo, scrollFirst;
  };
  const Start starts[] = {
      {true, 80, 25, 4, false, false}, {true, 80, 25, 24, true, false}, {true, 80, 25, 25, false, true},
      {true, 40, 4, 1, false, false},  {true, 300, 10, 2, false, false}, {false, 80, 25, 4, false, false},
      {false, 80, 25, 4, true, false}, {false, 80, 25, 1, false, true},
  };
  const int rows[] = {1, 3, 23, 24, 25, 26};
  const std::string counting[] = {" 7 ", " 8 ", " 9 ", " 10 ", " 11 ", " 99 ", " 100 ", " 101 "};
  const std::string shrinking[] = {" 12345 ", " 1 ", " 123 ", "", " 1234567 ", " 12 "};
  const std::string mixed[] = {" 5 ", "a\x07b", " 6 ", std::string(60, 'w'), " 7 ", std::string(290, 'x'), " 8 "};
  // A line counter's items of 10^14 lines and more: over 16 bytes.
  const std::string wide[] = {" 99999999999999 ", " 100000000000000 ", " 100000000000001 ", " 18446744073709551615 ",
                              " 7 "};
  const std::span<const std::string> sequences[] = {counting, shrinking, wide, mixed};
  const std::string thirty(30, 't');
  const std::string seventyFive(75, 'f');  // some seconds no longer fit beside it
  for (const Start& start : starts) {
    for (int row : rows) {
      for (std::string_view first :
           {"Processing Line # "sv, ""sv, std::string_view(thirty), std::string_view(seventyFive)}) {
        for (const std::span<const std::string> seconds : sequences) {
          ConsoleState inRuns = services::makeConsole(start.width, start.rows, start.row, 1);
          inRuns.outputIsConsole = start.toScreen;
          inRuns.echoToPrinter = start.echo;
          inRuns.scrollBeforeFirstOperation = start.scrollFirst;
          markSomeCells(inRuns);
          ConsoleState byRow = inRuns;
          size_t next = 0;
          const std::optional<int16_t> failed = failureOf([&] {
            services::printLinesAt(inRuns, row, first, seconds.size(),
                                   [&] { return std::string_view(seconds[next++]); });
          });
          const std::optional<int16_t> rowFailed = failureOf([&] {
            for (const std::string& second : seconds) services::printLineAt(byRow, row, first, second);
          });
          EXPECT_EQ(rowFailed, failed) << "row=" << row;
          EXPECT_TRUE(sameModel(byRow, inRuns)) << "screen=" << start.toScreen << " width=" << start.width
                                                << " row=" << row << " first=" << first << " from " << seconds[0];
          // The same seconds as short plain texts, moved in one piece.
          if (seconds.data() == std::data(mixed)) continue;
          ConsoleState inPieces = services::makeConsole(start.width, start.rows, start.row, 1);
          inPieces.outputIsConsole = start.toScreen;
          inPieces.echoToPrinter = start.echo;
          inPieces.scrollBeforeFirstOperation = start.scrollFirst;
          markSomeCells(inPieces);
          char padded[32];
          next = 0;
          const std::optional<int16_t> piecesFailed = failureOf([&] {
            services::printLinesAt(inPieces, row, first, seconds.size(), [&] {
              const std::string& second = seconds[next++];
              std::memset(padded, '#', sizeof padded);
              std::memcpy(padded, second.data(), second.size());
              return services::ShortPlainText{padded, second.size()};
            });
          });
          EXPECT_EQ(rowFailed, piecesFailed) << "row=" << row;
          EXPECT_TRUE(sameModel(byRow, inPieces)) << "pieces: screen=" << start.toScreen << " width=" << start.width
                                                  << " row=" << row << " first=" << first << " from " << seconds[0];
        }
      }
    }
  }
}

}  // namespace

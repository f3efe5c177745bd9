#include "console/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "failure_of.h"
#include "host/failure.h"
#include "same_model.h"

namespace {

using namespace std::literals;
using services::ConsoleState;

// An 80x25 console on a terminal with the cursor at (row, column).
ConsoleState screenAt(int row = 1, int column = 1) {
  ConsoleState console = services::makeConsole(80, 25, row, column);
  console.outputIsConsole = true;
  return console;
}

// The same with redirected standard output.
ConsoleState redirected() {
  ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = false;
  return console;
}

std::string rowStart(const ConsoleState& console, int row, size_t length) {
  return services::rowText(console, row).substr(0, length);
}

std::optional<int16_t> moveFailure(ConsoleState& console, int row, int column) {
  try {
    services::moveCursor(console, row, column);
  } catch (const services::Failure& failure) {
    return failure.number;
  }
  return std::nullopt;
}

TEST(ScreenTest, ExactWidthTextThenEndLineFillsOneRow) {
  ConsoleState console = screenAt();
  const std::string full(80, 'x');
  services::printItem(console, full);
  EXPECT_EQ(console.row, 1);
  EXPECT_EQ(console.column, 81);  // the pending wrap
  services::endLine(console);
  services::printItem(console, "next");
  EXPECT_EQ(services::rowText(console, 1), full);
  EXPECT_EQ(rowStart(console, 2, 5), "next ");
  EXPECT_FALSE(services::cellAt(console, 2, 5).known);
  EXPECT_EQ(console.row, 2);
  EXPECT_EQ(console.column, 5);
}

TEST(ScreenTest, FitRuleMovesAnItemThatDoesNotFitToTheNextRow) {
  struct Case {
    size_t itemLength;
    int wantStartRow, wantStartColumn, wantRow, wantColumn;
  };
  constexpr Case kCases[] = {
      {60, 2, 1, 2, 61},   // 28 + 60 > 80
      {52, 1, 29, 1, 81},  // 28 + 52 = 80: ends in the last column
      {0, 1, 29, 1, 29},   // an empty item always fits
      {100, 2, 1, 3, 21},  // longer than a row: a new row, then the wrap
  };
  for (const Case& c : kCases) {
    ConsoleState console = screenAt();
    services::printItem(console, "Couldn't find capture file: ");
    ASSERT_EQ(console.column, 29);
    services::printItem(console, std::string(c.itemLength, 'n'));
    EXPECT_EQ(console.row, c.wantRow) << "length " << c.itemLength;
    EXPECT_EQ(console.column, c.wantColumn) << "length " << c.itemLength;
    if (c.itemLength > 0) {
      EXPECT_EQ(services::cellAt(console, c.wantStartRow, c.wantStartColumn).ch, 'n') << "length " << c.itemLength;
    }
  }
}

TEST(ScreenTest, FitRuleAtPendingWrapMovesAnyNonEmptyItem) {
  ConsoleState console = screenAt();
  services::printItem(console, std::string(80, 'a'));
  services::printItem(console, "");
  EXPECT_EQ(console.column, 81);
  services::printItem(console, "b");
  EXPECT_EQ(console.row, 2);
  EXPECT_EQ(console.column, 2);
}

TEST(ScreenTest, EndLineAtWindowBottomScrollsAndKeepsLastRow) {
  ConsoleState console = screenAt();
  services::moveCursor(console, 25, 1);
  services::printItem(console, "status");
  for (int row = 1; row <= 24; ++row) {
    services::moveCursor(console, row, 1);
    services::printItem(console, "row " + std::to_string(row));
  }
  console.scrollsSinceRender = 0;
  services::endLine(console);
  EXPECT_EQ(rowStart(console, 1, 6), "row 2 ");
  EXPECT_EQ(rowStart(console, 23, 6), "row 24");
  EXPECT_EQ(services::rowText(console, 24), std::string(80, ' '));
  EXPECT_TRUE(services::cellAt(console, 24, 80).known);
  EXPECT_EQ(rowStart(console, 25, 6), "status");
  EXPECT_EQ(console.row, 24);
  EXPECT_EQ(console.column, 1);
  EXPECT_EQ(console.scrollsSinceRender, 1);
}

TEST(ScreenTest, ScrollMovesKnownFlagsWithTheRows) {
  ConsoleState console = screenAt(24, 1);
  services::cellAt(console, 5, 3) = services::Cell{'k', services::kNormalAttribute, true};
  services::endLine(console);
  EXPECT_TRUE(services::cellAt(console, 4, 3).known);
  EXPECT_EQ(services::cellAt(console, 4, 3).ch, 'k');
  EXPECT_FALSE(services::cellAt(console, 5, 3).known);
  EXPECT_FALSE(services::cellAt(console, 1, 1).known);
}

TEST(ScreenTest, PrintingOnTheLastRowWrapsIntoTheWindow) {
  ConsoleState console = screenAt();
  services::moveCursor(console, 25, 75);
  services::printItem(console, "abcdefgh");  // fit rule: a new line first
  EXPECT_EQ(rowStart(console, 23, 8), "        ");
  EXPECT_EQ(rowStart(console, 24, 8), "abcdefgh");
  EXPECT_FALSE(services::cellAt(console, 25, 75).known);

  services::moveCursor(console, 25, 79);
  services::printItem(console, "xy");
  services::printItem(console, "");
  EXPECT_EQ(console.row, 25);
  EXPECT_EQ(console.column, 81);
  services::endLine(console);  // from the last row: to the window's bottom, scrolling
  EXPECT_EQ(console.row, 24);
  EXPECT_EQ(rowStart(console, 23, 8), "abcdefgh");
  EXPECT_EQ(services::rowText(console, 25).substr(78), "xy");
}

TEST(ScreenTest, ProgressLabelLeavesCursorInColumn19) {
  ConsoleState console = screenAt();
  services::moveCursor(console, 3, 1);
  services::printItem(console, "Processing Line # ");
  EXPECT_EQ(console.row, 3);
  EXPECT_EQ(console.column, 19);
  EXPECT_EQ(services::cellAt(console, 3, 1).attribute, services::kNormalAttribute);
  EXPECT_TRUE(services::cellAt(console, 3, 18).known);
  EXPECT_FALSE(services::cellAt(console, 3, 19).known);
}

TEST(ScreenTest, MoveCursorChecksRowAndColumn) {
  struct Case {
    int row, column;
    bool ok;
  };
  constexpr Case kCases[] = {{0, 1, false},  {1, 0, false},  {1, 81, false}, {26, 1, false},
                             {-1, 5, false}, {1, 1, true},   {24, 80, true}, {25, 1, true}};
  for (const Case& c : kCases) {
    ConsoleState console = screenAt(7, 9);
    const std::optional<int16_t> failure = moveFailure(console, c.row, c.column);
    if (c.ok) {
      EXPECT_FALSE(failure) << c.row << "," << c.column;
      EXPECT_EQ(console.row, c.row);
      EXPECT_EQ(console.column, c.column);
    } else {
      EXPECT_EQ(failure, 5) << c.row << "," << c.column;
      EXPECT_EQ(console.row, 7);
      EXPECT_EQ(console.column, 9);
    }
  }
}

TEST(ScreenTest, ControlCharacters) {
  struct Case {
    int row, column;
    std::string_view text;
    int wantRow, wantColumn;
    int checkRow;
    std::string_view wantText;  // the start of checkRow
  };
  const Case kCases[] = {
      {1, 1, "ab\tc", 1, 10, 1, "ab      c "},
      {1, 9, "\t", 1, 17, 1, "        "},
      {1, 80, "\t", 1, 81, 1, ""},
      {1, 1, "ab\ncd", 2, 3, 2, "cd "},
      {1, 1, "ab\rcd", 2, 3, 2, "cd "},
      {1, 1, "ab\r\ncd", 3, 3, 3, "cd "},
      {5, 10, "\x0bz", 1, 2, 1, "z "},
      {5, 10, "\x1cz", 5, 12, 5, ""},      // right
      {5, 80, "\x1c", 5, 80, 5, ""},       // right stops at the last column
      {5, 10, "\x1dz", 5, 10, 5, ""},      // left, then z over column 9
      {5, 1, "\x1d", 5, 1, 5, ""},         // left stops at column 1
      {5, 10, "\x1e", 4, 10, 4, ""},       // up
      {1, 10, "\x1e", 1, 10, 1, ""},       // up stops at the window's top
      {25, 10, "\x1e", 24, 10, 24, ""},    // up from the last row enters the window
      {5, 10, "\x1f", 6, 10, 6, ""},       // down
      {24, 10, "\x1f", 24, 10, 24, ""},    // down never scrolls
      {1, 1, "\x1b\x7f\x01\x00"sv, 1, 5, 1, "\x1b\x7f\x01\x00"sv},  // shown as glyphs
  };
  for (const Case& c : kCases) {
    ConsoleState console = screenAt(c.row, c.column);
    services::printItem(console, c.text);
    const std::string where = "text \"" + std::string(c.text) + "\" at " + std::to_string(c.row) + "," +
                              std::to_string(c.column);
    EXPECT_EQ(console.row, c.wantRow) << where;
    EXPECT_EQ(console.column, c.wantColumn) << where;
    EXPECT_EQ(rowStart(console, c.checkRow, c.wantText.size()), c.wantText) << where;
    EXPECT_EQ(console.scrollsSinceRender, 0) << where;
  }
}

TEST(ScreenTest, TabAtThePendingWrapStartsTheNextRow) {
  ConsoleState console = screenAt();
  services::printItem(console, std::string(80, 'x') + "\ty");
  EXPECT_EQ(rowStart(console, 2, 10), "        y ");
  EXPECT_EQ(console.column, 10);
}

TEST(ScreenTest, LeftMoveAfterPendingWrapOverwritesLastColumn) {
  ConsoleState console = screenAt();
  services::printItem(console, std::string(80, 'x') + "\x1dy");
  EXPECT_EQ(services::cellAt(console, 1, 80).ch, 'y');
  EXPECT_EQ(console.row, 1);
  EXPECT_EQ(console.column, 81);
}

TEST(ScreenTest, BellAndClearAreNoted) {
  ConsoleState console = screenAt(5, 5);
  services::printItem(console, "a\a");
  EXPECT_TRUE(console.bellPending);
  EXPECT_EQ(console.column, 6);
  services::printItem(console, "\x0c");
  EXPECT_TRUE(console.clearedSinceRender);
  EXPECT_EQ(console.row, 1);
  EXPECT_EQ(console.column, 1);
  for (const services::Cell& cell : console.cells) {
    ASSERT_TRUE(cell.known);
    ASSERT_EQ(cell.ch, ' ');
  }
}

TEST(ScreenTest, ClearScreenBlanksLastRowToo) {
  ConsoleState console = screenAt();
  services::moveCursor(console, 25, 1);
  services::printItem(console, "status");
  services::endLine(console);
  services::clearScreen(console);
  EXPECT_EQ(services::rowText(console, 25), std::string(80, ' '));
  EXPECT_TRUE(services::cellAt(console, 25, 80).known);
  EXPECT_EQ(console.row, 1);
  EXPECT_EQ(console.column, 1);
  EXPECT_EQ(console.scrollsSinceRender, 0);
}

TEST(ScreenTest, FirstOperationScrollsOnceAtStart) {
  using Operation = void (*)(ConsoleState&);
  const Operation kOperations[] = {
      [](ConsoleState& c) { services::printItem(c, ""); },
      [](ConsoleState& c) { services::endLine(c); },
      [](ConsoleState& c) { services::moveCursor(c, 24, 1); },
  };
  for (const Operation operation : kOperations) {
    ConsoleState console = screenAt(10, 1);
    console.scrollBeforeFirstOperation = true;
    services::cellAt(console, 2, 1) = services::Cell{'p', services::kNormalAttribute, true};
    operation(console);
    EXPECT_FALSE(console.scrollBeforeFirstOperation);
    EXPECT_EQ(services::cellAt(console, 1, 1).ch, 'p');
    EXPECT_TRUE(services::cellAt(console, 24, 1).known);
    const int scrolls = console.scrollsSinceRender;
    services::printItem(console, "q");
    EXPECT_EQ(console.scrollsSinceRender, scrolls);
    EXPECT_EQ(services::cellAt(console, 1, 1).ch, 'p');
  }
  ConsoleState console = screenAt(24, 1);
  console.scrollBeforeFirstOperation = true;
  EXPECT_EQ(moveFailure(console, 0, 0), 5);
  EXPECT_FALSE(console.scrollBeforeFirstOperation);
  EXPECT_EQ(console.scrollsSinceRender, 1);
}

TEST(ScreenTest, RedirectedOutputGoesToBytesNotCells) {
  ConsoleState console = redirected();
  services::printItem(console, "a\rb\nc\0d\x1b\t"sv);
  services::endLine(console);
  EXPECT_EQ(console.outputBytes, "a\r\nb\r\nc" "d\x1b\t\r\n");
  EXPECT_EQ(console.outputColumn, 1);
  for (const services::Cell& cell : console.cells) ASSERT_FALSE(cell.known);
  EXPECT_EQ(console.row, 1);
  EXPECT_EQ(console.column, 1);

  services::moveCursor(console, 3, 1);
  services::clearScreen(console);
  EXPECT_TRUE(services::cellAt(console, 25, 80).known);
}

TEST(ScreenTest, RedirectedOutputFitRuleCountsOutputColumns) {
  struct Case {
    std::string_view first;
    size_t secondLength;
    bool wantNewLine;
  };
  const Case kCases[] = {
      {"Couldn't find capture file: ", 52, false},
      {"Couldn't find capture file: ", 53, true},
      {"ab\t", 72, false},   // the tab takes columns 3..8
      {"ab\t", 73, true},
      {std::string_view("12345678901234567890123456789012345678901234567890123456789012345678901234567890"
                        "12345678901234567890"), 60, false},  // the 100 bytes count as on a wrapped screen
      {std::string_view("12345678901234567890123456789012345678901234567890123456789012345678901234567890"
                        "12345678901234567890"), 61, true},
      {"ab\ncd", 78, false},  // columns restart after a line end in the text
      {"a\0\0"sv, 79, false},  // NUL is not written and takes no column
      {"a\0\0"sv, 80, true},
  };
  for (const Case& c : kCases) {
    ConsoleState console = redirected();
    services::printItem(console, c.first);
    const size_t before = console.outputBytes.size();
    services::printItem(console, std::string(c.secondLength, 'n'));
    const std::string added = console.outputBytes.substr(before);
    EXPECT_EQ(added.starts_with("\r\n"), c.wantNewLine) << c.first << " + " << c.secondLength;
  }
}

TEST(ScreenTest, PrinterEchoCopiesTextWithCrLfLineEnds) {
  ConsoleState console = screenAt();
  services::printItem(console, "off");
  console.echoToPrinter = true;
  services::printItem(console, "Couldn't find capture file: ");
  services::printItem(console, std::string(60, 'n'));  // the fit rule's new line is echoed too
  services::printItem(console, "a\nb");
  services::endLine(console);
  EXPECT_EQ(console.printerBytes, "Couldn't find capture file: \r\n" + std::string(60, 'n') + "a\r\nb\r\n");

  ConsoleState output = redirected();
  output.echoToPrinter = true;
  services::printItem(output, "x\ry\0"sv);
  services::endLine(output);
  EXPECT_EQ(output.printerBytes, output.outputBytes);
  EXPECT_EQ(output.printerBytes, "x\r\ny\r\n");
}

// A plain text (no byte that acts) is printed a row's part at a time; it must
// leave the model exactly as the byte-by-byte rules do. A zero-width byte put
// in front of the text (a bell on the screen, a NUL in redirected output)
// sends the same text down the byte-by-byte path, so the two are compared
// from many starting places: mid-row, the pending wrap, the window's bottom,
// the last row, texts that end in the last column or wrap several times.
TEST(ScreenTest, PlainTextPathAgreesWithByteByByteRules) {
  struct Start {
    int width, rows, row, column;
    bool echo, scrollFirst;
  };
  const Start starts[] = {
      {80, 25, 1, 1, false, false},  {80, 25, 1, 40, true, false},  {80, 25, 1, 80, false, false},
      {80, 25, 1, 81, true, false},  {80, 25, 24, 1, true, false},  {80, 25, 24, 61, false, false},
      {80, 25, 24, 81, true, false}, {80, 25, 25, 70, true, true},  {80, 25, 25, 81, false, false},
      {40, 6, 5, 30, true, false},   {40, 6, 6, 41, true, true},
  };
  const size_t lengths[] = {0, 1, 2, 19, 20, 21, 40, 41, 59, 60, 61, 79, 80, 81, 159, 160, 161, 250};
  // On the screen the bell's own echo may stand before or after the fit
  // rule's line end; the texts hold no bell there, so the echoes are compared
  // without it.
  bool toScreen = true;
  for (bool screen : {true, false}) {
    toScreen = screen;
    const std::string_view zeroWidth = toScreen ? "\a"sv : "\0"sv;
    for (const Start& start : starts) {
      for (size_t length : lengths) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
          // Letters, glyph bytes (ESC, DEL, high bytes) and, for redirected
          // output, bytes that act only on the screen.
          const char glyphs[] = {'a', 'b', '\x1b', '\x7f', '\xb0', '\xff', 'z', '\x07', '\x0c', '\x1c'};
          text += glyphs[i % (toScreen ? 7 : 10)];
        }
        // A different fit decision for the one byte longer text is not a
        // disagreement; that boundary is tested by the fit rule's own tests.
        const int column = start.column;
        const int fitWidth = toScreen ? start.width : 80;
        if (column != 1 && static_cast<int>(length) == fitWidth - column + 1) continue;
        ConsoleState plain = services::makeConsole(start.width, start.rows, start.row, column);
        plain.outputIsConsole = toScreen;
        plain.echoToPrinter = start.echo;
        plain.scrollBeforeFirstOperation = start.scrollFirst;
        plain.outputColumn = toScreen ? 1 : column;
        ConsoleState byByte = plain;
        services::printItem(plain, zeroWidth);
        services::printItem(plain, text);
        services::printItem(byByte, std::string(zeroWidth) + text);
        EXPECT_TRUE(sameModel(plain, byByte, toScreen)) << "screen=" << toScreen << " width=" << start.width << " row=" << start.row
                                              << " column=" << column << " length=" << length;
      }
    }
  }
}

// printLineAt must leave the model exactly as its four steps do, on its
// copying path (the progress row) and off it: a pending first scroll, the
// cursor mid-line in redirected output, rows outside the window, texts that
// wrap or hold control bytes, echo to the printer.
TEST(ScreenTest, PrintLineAtAgreesWithItsSteps) {
  struct Start {
    bool toScreen;
    int width, rows, row, column, outputColumn;
    bool echo, scrollFirst;
  };
  const Start starts[] = {
      {true, 80, 25, 4, 1, 1, false, false},  {true, 80, 25, 24, 7, 1, true, false},
      {true, 80, 25, 25, 1, 1, false, true},  {true, 40, 4, 1, 1, 1, true, false},
      {true, 20, 3, 2, 21, 1, false, false},  {false, 80, 25, 4, 1, 1, false, false},
      {false, 80, 25, 4, 1, 30, true, false}, {false, 80, 25, 1, 1, 81, false, true},
  };
  const int rows[] = {1, 2, 3, 4, 24, 25, 26};
  const std::string thirty(30, 'w'), fifty(50, 'v'), fortyOne(41, 'w');
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"Processing Line # ", " 12345 "}, {"", ""}, {"Processing Line # ", ""}, {"", " 1 "},
      {"Processing Line # ", " 1.677722E+07 "}, {std::string_view("ab\tc"), " 7 "}, {"x\ry", "z"},
      {"a\x07", "b\0c"sv}, {thirty, fifty}, {fortyOne, "1"},
  };
  for (const Start& start : starts) {
    for (int row : rows) {
      for (const auto& [first, second] : texts) {
        ConsoleState inOne = services::makeConsole(start.width, start.rows, start.row, start.column);
        inOne.outputIsConsole = start.toScreen;
        inOne.outputColumn = start.outputColumn;
        inOne.echoToPrinter = start.echo;
        inOne.scrollBeforeFirstOperation = start.scrollFirst;
        for (int i = 1; i < 5; ++i) cellAt(inOne, i % inOne.rows + 1, i) = services::Cell{'q', services::kNormalAttribute, true};
        ConsoleState inSteps = inOne;
        const std::optional<int16_t> failed = failureOf([&] { services::printLineAt(inOne, row, first, second); });
        const std::optional<int16_t> stepsFailed = failureOf([&] {
          services::moveCursor(inSteps, row, 1);
          services::printItem(inSteps, first);
          services::printItem(inSteps, second);
          services::endLine(inSteps);
        });
        EXPECT_EQ(stepsFailed, failed) << "row=" << row << " first=" << first;
        EXPECT_TRUE(sameModel(inSteps, inOne)) << "screen=" << start.toScreen << " width=" << start.width
                                               << " row=" << row << " first=" << first << " second=" << second;
      }
    }
  }
}


}  // namespace

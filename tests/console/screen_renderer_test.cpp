#include "console/screen_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace {

using namespace std::literals;
using services::ConsoleState;

// A small terminal that applies what the renderer sends: cursor placement,
// renditions, the scroll region, autowrap, line feed, bell and UTF-8 text.
// It fails the test on any byte a renderer must not send. Autowrap is the
// harsh kind: writing the last column moves to the next row at once, so a
// write to the bottom-right cell with autowrap on scrolls the screen.
struct Terminal {
  struct Shown {
    std::string glyph;
    std::string rendition;
  };
  int width, rows;
  std::vector<Shown> cells;
  int row = 1, column = 1;
  int top = 1, bottom;
  bool autowrap = true;
  std::string rendition = "old";
  int bells = 0;
  bool scrolledWholeScreen = false;

  Terminal(int width, int rows) : width(width), rows(rows), bottom(rows) {
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= width; ++c) cells.push_back({std::string(1, originalLetter(r)), "old"});
    }
  }

  // What stood on row r before the program started.
  static char originalLetter(int r) { return static_cast<char>('A' + (r - 1) % 26); }

  Shown& at(int r, int c) { return cells[static_cast<size_t>(r - 1) * width + (c - 1)]; }
  const Shown& at(int r, int c) const { return cells[static_cast<size_t>(r - 1) * width + (c - 1)]; }

  void scrollUp(int from, int to) {
    for (int r = from; r < to; ++r) {
      for (int c = 1; c <= width; ++c) at(r, c) = at(r + 1, c);
    }
    for (int c = 1; c <= width; ++c) at(to, c) = {" ", "terminal blank"};
  }

  void lineFeed() {
    if (row == bottom) {
      scrollUp(top, bottom);
    } else if (row == rows) {
      scrolledWholeScreen = true;
      scrollUp(1, rows);
    } else {
      ++row;
    }
  }

  void control(std::string_view parameters, char final) {
    std::vector<int> numbers;
    int value = -1;
    for (char ch : parameters) {
      if (ch == ';') {
        numbers.push_back(value);
        value = -1;
      } else if (ch >= '0' && ch <= '9') {
        value = (value < 0 ? 0 : value * 10) + (ch - '0');
      }
    }
    numbers.push_back(value);
    auto number = [&](size_t i, int fallback) {
      return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback;
    };
    if (final == 'H') {
      row = std::clamp(number(0, 1), 1, rows);
      column = std::clamp(number(1, 1), 1, width);
    } else if (final == 'm') {
      rendition = std::string(parameters);
    } else if (final == 'r') {
      top = number(0, 1);
      bottom = number(1, rows);
      row = column = 1;
    } else if (parameters == "2" && final == 'J') {
      for (Shown& cell : cells) cell = {" ", rendition};
    } else if (parameters == "?7" && (final == 'l' || final == 'h')) {
      autowrap = final == 'h';
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [" << parameters << final;
    }
  }

  void put(std::string glyph) {
    at(row, column) = {std::move(glyph), rendition};
    if (column < width) {
      ++column;
    } else if (autowrap) {
      column = 1;
      lineFeed();
    }
  }

  // With `cutAllowed`, a sequence unfinished at the end of `bytes` (a write
  // cut short, the rest lost) stays open for the next bytes, as a real
  // terminal keeps it; a CAN ends an open sequence unperformed, as a VT100
  // does, and is nothing outside one.
  std::string openSequence;
  void apply(std::string_view input, bool cutAllowed = false) {
    std::string joined = openSequence + std::string(input);
    openSequence.clear();
    std::string_view bytes = joined;
    size_t i = 0;
    while (i < bytes.size()) {
      const auto ch = static_cast<unsigned char>(bytes[i]);
      if (ch == 0x18) {
        ++i;
      } else if (ch == 0x1b) {
        size_t end = i + 1;
        while (end < bytes.size() && bytes[end] != 0x18 && !(end > i + 1 && bytes[end] >= 0x40 && bytes[end] <= 0x7E))
          ++end;
        if (end < bytes.size() && bytes[end] == 0x18) {
          i = end + 1;  // cancelled
          continue;
        }
        if (end >= bytes.size() && cutAllowed) {
          openSequence = std::string(bytes.substr(i));
          return;
        }
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "raw ESC";
        ASSERT_LT(end, bytes.size()) << "unfinished sequence";
        control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (ch == '\n') {
        lineFeed();
        ++i;
      } else if (ch == '\r') {
        column = 1;
        ++i;
      } else if (ch == '\a') {
        ++bells;
        ++i;
      } else if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xC2) || ch > 0xF4) {
        ADD_FAILURE() << "raw byte " << static_cast<int>(ch) << " reached the terminal";
        ++i;
      } else {
        const size_t length = ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        ASSERT_LE(i + length, bytes.size());
        for (size_t k = 1; k < length; ++k) {
          ASSERT_EQ(static_cast<unsigned char>(bytes[i + k]) & 0xC0, 0x80) << "broken UTF-8";
        }
        put(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }
};

// Checks that the terminal shows every known cell of the model in light grey
// on black (or the `rendition` given), still shows what stood there before wherever the model knows
// nothing (moved up by `scrolls` in the print window), and has its cursor at
// the model's.
void expectShowsModel(const Terminal& term, const ConsoleState& model, int scrolls,
                      std::string_view rendition = "0;37;40") {
  EXPECT_FALSE(term.scrolledWholeScreen);
  for (int r = 1; r <= model.rows; ++r) {
    for (int c = 1; c <= model.width; ++c) {
      const services::Cell& cell = services::cellAt(model, r, c);
      const Terminal::Shown& shown = term.at(r, c);
      if (cell.known) {
        ASSERT_EQ(shown.glyph, services::glyphOf(cell.ch)) << "at " << r << "," << c;
        ASSERT_EQ(shown.rendition, rendition) << "at " << r << "," << c;
      } else {
        const int from = r == model.rows ? r : r + scrolls;
        if (r != model.rows) {
          ASSERT_LE(from, model.windowBottom) << "a blanked row is unknown at " << r;
        }
        ASSERT_EQ(shown.glyph, std::string(1, Terminal::originalLetter(from))) << "at " << r << "," << c;
        ASSERT_EQ(shown.rendition, "old") << "at " << r << "," << c;
      }
    }
  }
  EXPECT_EQ(term.row, model.row);
  EXPECT_EQ(term.column, std::min(model.column, model.width));
}

ConsoleState screenAt(int row, int column) {
  ConsoleState console = services::makeConsole(80, 25, row, column);
  console.outputIsConsole = true;
  return console;
}

// Renders the model into the terminal and returns the bytes sent.
std::string render(ConsoleState& model, services::ShownScreen& shown, Terminal& terminal) {
  std::string out;
  services::renderChanges(model, shown, out);
  terminal.apply(out);
  return out;
}

TEST(ScreenRendererTest, WritesOnlyKnownCells) {
  ConsoleState model = screenAt(5, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  services::printItem(model, "hello");
  const std::string out = render(model, shown, terminal);
  expectShowsModel(terminal, model, 0);
  EXPECT_EQ(terminal.at(5, 6).glyph, "E");
  EXPECT_NE(out.find("\x1b[0;37;40m"), std::string::npos);
  EXPECT_TRUE(terminal.autowrap);

  std::string again;
  services::renderChanges(model, shown, again);
  EXPECT_EQ(again, "");
}

TEST(ScreenRendererTest, ScrollsThePrintWindowAndKeepsTheLastRow) {
  ConsoleState model = screenAt(20, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  int scrolls = 0;
  services::moveCursor(model, 25, 1);
  services::printItem(model, "status line");
  services::moveCursor(model, 22, 1);
  for (int line = 1; line <= 40; ++line) {
    services::printItem(model, "line " + std::to_string(line));
    services::endLine(model);
    if (line % 3 == 0 || line == 5) {
      scrolls += model.scrollsSinceRender;
      const std::string out = render(model, shown, terminal);
      expectShowsModel(terminal, model, scrolls);
      if (line == 3) {
        EXPECT_NE(out.find("\x1b[1;24r"), std::string::npos);
      }
    }
  }
  scrolls += model.scrollsSinceRender;
  render(model, shown, terminal);
  expectShowsModel(terminal, model, scrolls);
  EXPECT_EQ(terminal.at(25, 1).glyph, "s");
}

TEST(ScreenRendererTest, BottomRightCellDoesNotScroll) {
  ConsoleState model = screenAt(1, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  services::moveCursor(model, 25, 71);
  services::printItem(model, "0123456789");
  services::moveCursor(model, 24, 80);
  services::printItem(model, "y");
  render(model, shown, terminal);
  expectShowsModel(terminal, model, 0);
  EXPECT_EQ(terminal.at(25, 80).glyph, "9");
}

TEST(ScreenRendererTest, ClearedScreenIsDrawnWhole) {
  ConsoleState model = screenAt(25, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  model.scrollBeforeFirstOperation = true;
  services::clearScreen(model);
  services::printItem(model, "banner");
  for (int line = 0; line < 30; ++line) services::endLine(model);
  render(model, shown, terminal);
  expectShowsModel(terminal, model, 0);
  for (const Terminal::Shown& cell : terminal.cells) ASSERT_EQ(cell.rendition, "0;37;40");
}

TEST(ScreenRendererTest, EveryByteIsDrawnAsItsGlyph) {
  for (const bool utf8 : {true, false}) {
    ConsoleState model = screenAt(1, 1);
    services::ShownScreen shown = services::makeShownScreen(model, utf8);
    Terminal terminal(80, 25);
    for (int ch = 0; ch < 256; ++ch) {
      services::cellAt(model, 1 + ch / 64, 1 + ch % 64) = {static_cast<uint8_t>(ch), services::kNormalAttribute, true};
    }
    model.row = 10;
    const std::string out = render(model, shown, terminal);
    for (int ch = 0; ch < 256; ++ch) {
      const std::string& glyph = terminal.at(1 + ch / 64, 1 + ch % 64).glyph;
      if (utf8 || (ch >= 0x20 && ch < 0x7F) || ch == 0) {
        ASSERT_EQ(glyph, services::glyphOf(static_cast<unsigned char>(ch))) << ch;
      } else {
        ASSERT_EQ(glyph, "?") << ch;
      }
    }
    if (!utf8) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    }
  }
}

TEST(ScreenRendererTest, GlyphsFollowCodePage437) {
  EXPECT_EQ(services::glyphOf(0), " ");
  EXPECT_EQ(services::glyphOf(' '), " ");
  EXPECT_EQ(services::glyphOf('A'), "A");
  EXPECT_EQ(services::glyphOf('~'), "~");
  EXPECT_EQ(services::glyphOf(0x01), "☺");
  EXPECT_EQ(services::glyphOf(0x1B), "←");
  EXPECT_EQ(services::glyphOf(0x7F), "⌂");
  EXPECT_EQ(services::glyphOf(0x80), "Ç");
  EXPECT_EQ(services::glyphOf(0x9B), "¢");
  EXPECT_EQ(services::glyphOf(0xB0), "░");
  EXPECT_EQ(services::glyphOf(0xC9), "╔");
  EXPECT_EQ(services::glyphOf(0xE1), "ß");
  EXPECT_EQ(services::glyphOf(0xFE), "■");
  EXPECT_EQ(services::glyphOf(0xFF), "\u00a0");
  std::set<std::string_view> distinct;
  for (int ch = 1; ch < 256; ++ch) distinct.insert(services::glyphOf(static_cast<unsigned char>(ch)));
  EXPECT_EQ(distinct.size(), 255u);
}

TEST(ScreenRendererTest, BellIsRungOnce) {
  ConsoleState model = screenAt(1, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  services::printItem(model, "\a\a");
  render(model, shown, terminal);
  EXPECT_EQ(terminal.bells, 1);
  render(model, shown, terminal);
  EXPECT_EQ(terminal.bells, 1);
}

// Random printing, scrolling, cursor moves and the odd clear, rendered at
// random moments: the terminal always ends up showing the model.
TEST(ScreenRendererTest, TerminalFollowsRandomPrinting) {
  std::mt19937 random(12345);
  constexpr std::string_view kAlphabet = "abcXYZ 019\t\r\n\a\x0b\x1c\x1d\x1e\x1f\x1b\x0c\x7f\xb0\xff\0"sv;
  for (int round = 0; round < 20; ++round) {
    ConsoleState model = services::makeConsole(40, 10, 9, 1);
    model.outputIsConsole = true;
    model.scrollBeforeFirstOperation = true;
    services::ShownScreen shown = services::makeShownScreen(model, true);
    Terminal terminal(40, 10);
    int scrolls = 0;
    bool cleared = false;
    for (int step = 0; step < 200; ++step) {
      const unsigned choice = random() % 100;
      if (choice < 60) {
        std::string text(random() % 50, ' ');
        for (char& ch : text) ch = kAlphabet[random() % kAlphabet.size()];
        if (random() % 8 != 0) std::erase(text, '\x0c');
        services::printItem(model, text);
      } else if (choice < 85) {
        services::endLine(model);
      } else if (choice < 97) {
        const int row = static_cast<int>(random() % 10) + 1;
        services::moveCursor(model, row, static_cast<int>(random() % 40) + 1);
      } else if (choice < 98) {
        services::clearScreen(model);
      } else {
        services::printItem(model, "\x0c");
      }
      cleared = cleared || model.clearedSinceRender;
      if (random() % 4 == 0) {
        scrolls += model.scrollsSinceRender;
        render(model, shown, terminal);
        if (!cleared) {
          expectShowsModel(terminal, model, scrolls);
        } else {
          expectShowsModel(terminal, model, 0);  // every cell is known now
        }
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// After a resume or a resize the terminal shows anything at all: the whole
// redraw blanks it and draws every known cell, so it shows the model and
// blanks where the model knows nothing; the next render has nothing to add.
TEST(ScreenRendererTest, WholeRedrawShowsTheModelAndBlanksTheRest) {
  ConsoleState model = screenAt(25, 1);
  model.scrollBeforeFirstOperation = true;
  model.row = model.windowBottom;
  services::printItem(model, "known text");
  services::endLine(model);
  services::printItem(model, "more");
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  render(model, shown, terminal);
  for (auto& cell : terminal.cells) cell = {"Z", "shell"};  // the shell wrote over it all
  terminal.row = terminal.column = 7;
  std::string out;
  services::renderWhole(model, shown, out);
  terminal.apply(out);
  for (int r = 1; r <= model.rows; ++r) {
    for (int c = 1; c <= model.width; ++c) {
      const services::Cell& cell = services::cellAt(model, r, c);
      const Terminal::Shown& seen = terminal.at(r, c);
      ASSERT_EQ(seen.glyph, cell.known ? std::string(services::glyphOf(cell.ch)) : " ") << "at " << r << "," << c;
      ASSERT_EQ(seen.rendition, "0;37;40") << "at " << r << "," << c;
    }
  }
  EXPECT_EQ(terminal.row, model.row);
  EXPECT_EQ(terminal.column, model.column);
  std::string again;
  services::renderChanges(model, shown, again);
  EXPECT_EQ("", again);
}

// A few cells that already show the model are written again rather than
// jumped over: the words of a line reach the terminal as they read.
TEST(ScreenRendererTest, ShortGapsAreWrittenNotJumped) {
  ConsoleState model = screenAt(1, 1);
  services::clearScreen(model);
  services::ShownScreen shown = services::makeShownScreen(model, true);
  Terminal terminal(80, 25);
  render(model, shown, terminal);
  services::moveCursor(model, 12, 1);
  services::printItem(model, "Hit any key to continue..");
  const std::string out = render(model, shown, terminal);
  EXPECT_NE(std::string::npos, out.find("Hit any key to continue..")) << out;
  expectShowsModel(terminal, model, 0);
}

// Without colour (NO_COLOR) every rendition is reset and nothing more: no
// colour number is sent, for a scroll, a cell or a whole redraw, and the
// terminal shows the model all the same.
TEST(ScreenRendererTest, NoColourSetsNoColour) {
  ConsoleState model = screenAt(24, 1);
  services::ShownScreen shown = services::makeShownScreen(model, true, false);
  Terminal terminal(80, 25);
  std::string out;
  for (int line = 1; line <= 30; ++line) {
    services::printItem(model, "line " + std::to_string(line));
    services::endLine(model);
    out += render(model, shown, terminal);
  }
  services::renderWhole(model, shown, out);
  EXPECT_NE(std::string::npos, out.find("\x1b[0m")) << out;
  for (const char* colour : {"\x1b[0;", ";37", ";40", "[37", "[40"})
    EXPECT_EQ(std::string::npos, out.find(colour)) << colour;
  expectShowsModel(terminal, model, 0, "0");
}

// A terminal that cannot place its cursor gets the printed lines with every
// byte that could act as a control made a glyph (or "?"), the screen's
// cursor moves left out, and the line ends, tabs and bell as they are.
TEST(ScreenRendererTest, LineTextNeverSendsAControlRaw) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string sent;
  };
  const Case cases[] = {
      {"plain text\r\n", true, "plain text\r\n"},
      {"a\tb\a", false, "a\tb\a"},
      {"\x1b[31mred\r\n", true, "\xe2\x86\x90[31mred\r\n"},
      {"\x1b[31mred\r\n", false, "?[31mred\r\n"},
      {"caf\x82 \x01\x7f", true, "caf\xc3\xa9 \xe2\x98\xba\xe2\x8c\x82"},
      {"caf\x82 \x01\x7f", false, "caf? ??"},
      {"x\x0b\x0c\x1c\x1d\x1e\x1fy", true, "xy"},
      {"\x9b" "2J\x90", false, "?2J?"},
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    services::appendLineText(c.bytes, c.utf8, out);
    EXPECT_EQ("kept:" + c.sent, out);
  }
}

// A write cut short inside an escape sequence, the rest of it lost (the
// terminal discarded what it had not shown): drawing what changed since would
// leave the lost cells wrong and glue the next sequence to the cut one;
// drawing every known cell anew, behind a CAN, shows the model exactly.
TEST(ScreenRendererTest, KnownCellsDrawnAnewAfterACutShowTheModel) {
  for (size_t cutAt : {size_t{5}, size_t{40}, size_t{120}}) {
    SCOPED_TRACE(cutAt);
    ConsoleState model = screenAt(1, 1);
    services::ShownScreen shown = services::makeShownScreen(model, true);
    Terminal terminal(80, 25);
    for (int line = 1; line <= 6; ++line) {
      services::printItem(model, "line " + std::to_string(line) + " of the report \x82");
      services::endLine(model);
    }
    std::string out;
    services::renderChanges(model, shown, out);
    // The terminal took the bytes up to the cut, inside a sequence, and lost
    // the rest.
    const size_t cut = out.find("\x1b[", cutAt) + 3;
    ASSERT_LT(cut, out.size());
    terminal.apply(std::string_view(out).substr(0, cut), true);
    ASSERT_FALSE(terminal.openSequence.empty());
    services::printItem(model, "Hit any key to continue..");
    std::string again;
    services::renderKnownAnew(model, shown, again);
    EXPECT_EQ('\x18', again.front());
    terminal.apply(again);
    expectShowsModel(terminal, model, 0);
  }
}

}  // namespace

#include "console/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "files/byte_scan.h"
#include "host/failure.h"
#include "console/progress_rows.h"

namespace services {

namespace {

using detail::kLineEnd;
using detail::kOutputWidth;
constexpr int kTabStep = 8;

constexpr Cell kBlank{' ', kNormalAttribute, true};

// The index in console.cells of the cell at 1-based (row, column).
size_t cellIndex(const ConsoleState& console, int row, int column) {
  return static_cast<size_t>(row - 1) * console.width + (column - 1);
}

// The tab stop after `column`: 9, 17, 25, ..., never past the pending wrap.
int nextTabStop(int column, int width) {
  return std::min(((column - 1) / kTabStep + 1) * kTabStep + 1, width + 1);
}

// Whether `text` is too long for what is left of a line at `column`.
bool needsNewLineToFit(std::string_view text, int column, int width) {
  return column != 1 && static_cast<int64_t>(text.size()) > width - column + 1;
}

void echoToPrinter(ConsoleState& console, std::string_view bytes) {
  if (console.echoToPrinter) console.printerBytes.append(bytes);
}

void echoToPrinter(ConsoleState& console, char byte) {
  if (console.echoToPrinter) console.printerBytes.push_back(byte);
}

void scrollOnceAtStart(ConsoleState& console) {
  if (!console.scrollBeforeFirstOperation) return;
  console.scrollBeforeFirstOperation = false;
  scrollWindow(console);
}

void blankAll(ConsoleState& console) {
  std::fill(console.cells.begin(), console.cells.end(), kBlank);
  console.row = console.windowTop;
  console.column = 1;
  console.scrollsSinceRender = 0;  // the scrolls before a clear show nothing
  console.clearedSinceRender = true;
}

// endLine on the screen, without the start-up rule.
void newScreenLine(ConsoleState& console) {
  console.column = 1;
  if (console.row == console.rows) console.row = console.windowBottom;
  if (console.row == console.windowBottom) {
    scrollWindow(console);
  } else {
    ++console.row;
  }
  echoToPrinter(console, kLineEnd);
}

// One character into the cell at the cursor, taking a pending wrap first.
void putCell(ConsoleState& console, uint8_t ch) {
  if (console.column > console.width) newScreenLine(console);
  Cell& cell = console.cells[cellIndex(console, console.row, console.column)];
  cell.ch = ch;
  cell.attribute = kNormalAttribute;
  cell.known = true;
  ++console.column;
}

// The cursor keys 28..31 (right, left, up, down). They stay inside the print
// window and never scroll: at an edge the move is not made. A pending wrap is
// one place right of the last column, so left from it lands on the last
// column and right keeps it. Up from the last screen row enters the window at
// its bottom; down on the last screen row stays there.
void moveByControl(ConsoleState& console, uint8_t ch) {
  switch (ch) {
    case 28:
      if (console.column < console.width) ++console.column;
      break;
    case 29:
      if (console.column > 1) --console.column;
      break;
    case 30:
      if (console.row > console.windowBottom) {
        console.row = console.windowBottom;
      } else if (console.row > console.windowTop) {
        --console.row;
      }
      break;
    default:
      if (console.row < console.windowBottom) ++console.row;
      break;
  }
}

// The bytes below 32 that a text printed on the screen does not simply put
// into one cell and echo: 7, 9, 10, 11, 12, 13 and 28 to 31, and NUL, whose
// cell is not echoed to the printer.
constexpr uint32_t kScreenControls = 1u << 0 | 1u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 |
                                     1u << 13 | 1u << 28 | 1u << 29 | 1u << 30 | 1u << 31;
// The same for redirected output: NUL, tab, LF and CR.
constexpr uint32_t kOutputControls = 1u << 0 | 1u << 9 | 1u << 10 | 1u << 13;

// isPlain for a text with a byte below 32.
bool isPlainWithLowBytes(std::string_view text, uint32_t controls) {
  uint32_t seen = 0;
  for (char byte : text) {
    const auto ch = static_cast<uint8_t>(byte);
    if (ch < 32) seen |= 1u << ch;
  }
  return (seen & controls) == 0;
}

// Whether no byte of `text` is one of `controls`; most texts have no byte
// below 32 at all, which anyByteBelow32 tells at once.
[[gnu::always_inline]] inline bool isPlain(std::string_view text, uint32_t controls) {
  return !anyByteBelow32(text) || isPlainWithLowBytes(text, controls);
}

// Known cells of the normal colour for the bytes of `text`, from `cell` on.
[[gnu::always_inline]] inline void fillCells(Cell* cell, std::string_view text) {
  static_assert(sizeof(Cell) == 4 && offsetof(Cell, attribute) == 1 && offsetof(Cell, known) == 2 &&
                offsetof(Cell, unused) == 3);
  spreadIntoCells(cell, text.data(), text.size(), kNormalAttribute);
}

// A text of one cell per byte, written a row's part at a time: each part
// goes into the cells from the cursor to the end of the row at most; the
// pending wrap between parts ends the line as it would for each character.
void putPlainCells(ConsoleState& console, std::string_view text) {
  while (!text.empty()) {
    if (console.column > console.width) newScreenLine(console);
    const size_t count = std::min(text.size(), static_cast<size_t>(console.width - console.column + 1));
    Cell* cell = &console.cells[cellIndex(console, console.row, console.column)];
    fillCells(cell, text.substr(0, count));
    echoToPrinter(console, text.substr(0, count));
    console.column += static_cast<int>(count);
    text.remove_prefix(count);
  }
}

void printToScreen(ConsoleState& console, std::string_view text) {
  if (needsNewLineToFit(text, console.column, console.width)) newScreenLine(console);
  if (isPlain(text, kScreenControls)) {
    putPlainCells(console, text);
    return;
  }
  for (char byte : text) {
    const auto ch = static_cast<uint8_t>(byte);
    switch (ch) {
      case 0:
        putCell(console, 0);
        break;
      case 7:
        console.bellPending = true;
        echoToPrinter(console, byte);
        break;
      case 9:
        putCell(console, ' ');
        while (console.column <= console.width && (console.column - 1) % kTabStep != 0) putCell(console, ' ');
        echoToPrinter(console, byte);
        break;
      case 10:
      case 13:
        newScreenLine(console);
        break;
      case 11:
        console.row = console.windowTop;
        console.column = 1;
        echoToPrinter(console, byte);
        break;
      case 12:
        blankAll(console);
        echoToPrinter(console, byte);
        break;
      case 28:
      case 29:
      case 30:
      case 31:
        moveByControl(console, ch);
        echoToPrinter(console, byte);
        break;
      default:
        putCell(console, ch);
        echoToPrinter(console, byte);
        break;
    }
  }
}

void newOutputLine(ConsoleState& console) {
  console.outputBytes.append(kLineEnd);
  console.outputColumn = 1;
  echoToPrinter(console, kLineEnd);
}

// Redirected output: the bytes go out unchanged but for CR and LF (each CR LF)
// and NUL (dropped). outputColumn follows the same rule as the screen's
// column: every byte written takes one column (a tab up to the next tab stop),
// and after the last column it waits as a pending wrap that the next byte
// takes back to column 1. That wrap writes nothing, as a byte stream does not
// wrap, but it keeps the fit rule's decisions, and so the CR LF it writes, the
// same as on the screen.
void printToOutput(ConsoleState& console, std::string_view text) {
  if (needsNewLineToFit(text, console.outputColumn, kOutputWidth)) newOutputLine(console);
  if (text.empty()) return;
  if (isPlain(text, kOutputControls)) {
    // One column a byte: a pending wrap (column 81) goes back to column 1
    // before the first byte, and after every further 80 bytes the column
    // stands at the pending wrap again.
    const int first = console.outputColumn > kOutputWidth ? 1 : console.outputColumn;
    const auto afterFirst = static_cast<int64_t>(first - 1) + static_cast<int64_t>(text.size()) - 1;
    console.outputColumn = static_cast<int>(afterFirst % kOutputWidth) + 2;
    console.outputBytes.append(text);
    echoToPrinter(console, text);
    return;
  }
  ByteBuffer& out = console.outputBytes;
  const size_t start = out.size();
  int column = console.outputColumn;
  for (char byte : text) {
    switch (byte) {
      case '\0':
        break;
      case '\r':
      case '\n':
        out.append(kLineEnd);
        column = 1;
        break;
      default:
        if (column > kOutputWidth) column = 1;
        column = byte == '\t' ? nextTabStop(column, kOutputWidth) : column + 1;
        *out.extend(1) = byte;
        break;
    }
  }
  console.outputColumn = column;
  if (console.echoToPrinter) console.printerBytes.append(out.view().substr(start));
}

}  // namespace

ConsoleState makeConsole(int width, int rows, int row, int column) {
  ConsoleState console;
  console.width = std::max(width, 1);
  console.rows = std::max(rows, 2);
  console.windowTop = 1;
  console.windowBottom = console.rows - 1;
  console.row = std::clamp(row, 1, console.rows);
  console.column = std::clamp(column, 1, console.width + 1);
  console.cells.assign(static_cast<size_t>(console.width) * console.rows, Cell{});
  return console;
}

Cell& cellAt(ConsoleState& console, int row, int column) {
  return console.cells[cellIndex(console, row, column)];
}

const Cell& cellAt(const ConsoleState& console, int row, int column) {
  return console.cells[cellIndex(console, row, column)];
}

std::string rowText(const ConsoleState& console, int row) {
  std::string text;
  text.reserve(console.width);
  for (int column = 1; column <= console.width; ++column) {
    text.push_back(static_cast<char>(cellAt(console, row, column).ch));
  }
  return text;
}

void clearScreen(ConsoleState& console) {
  scrollOnceAtStart(console);
  blankAll(console);
}

void moveCursor(ConsoleState& console, int row, int column) {
  scrollOnceAtStart(console);
  const bool rowOk = (row >= console.windowTop && row <= console.windowBottom) || row == console.rows;
  if (!rowOk || column < 1 || column > console.width) throw Failure{kIllegalFunctionCall};
  console.row = row;
  console.column = column;
}

void printItem(ConsoleState& console, std::string_view text) {
  scrollOnceAtStart(console);
  if (console.outputIsConsole) {
    printToScreen(console, text);
  } else {
    printToOutput(console, text);
  }
}

void endLine(ConsoleState& console) {
  scrollOnceAtStart(console);
  if (console.outputIsConsole) {
    newScreenLine(console);
  } else {
    newOutputLine(console);
  }
}

bool rowCopies(const ConsoleState& console, int row, std::string_view first) {
  const bool rowOk = (row >= console.windowTop && row <= console.windowBottom) || row == console.rows;
  if (console.scrollBeforeFirstOperation || !rowOk) return false;
  if (console.outputIsConsole)
    return first.size() <= static_cast<size_t>(console.width) && isPlain(first, kScreenControls);
  return console.outputColumn == 1 && first.size() <= kOutputWidth && isPlain(first, kOutputControls);
}

bool copiesWith(const ConsoleState& console, std::string_view first, std::string_view second) {
  const size_t length = first.size() + second.size();
  return console.outputIsConsole ? length <= static_cast<size_t>(console.width) && isPlain(second, kScreenControls)
                                 : length <= kOutputWidth && isPlain(second, kOutputControls);
}

void copyRow(ConsoleState& console, int row, std::string_view first, std::string_view second) {
  const size_t length = first.size() + second.size();
  console.row = row;
  if (console.outputIsConsole) {
    echoToPrinter(console, first);
    echoToPrinter(console, second);
    Cell* cell = &console.cells[cellIndex(console, row, 1)];
    fillCells(cell, first);
    fillCells(cell + first.size(), second);
    console.column = static_cast<int>(length) + 1;
    newScreenLine(console);
  } else {
    detail::copyOutputRow(console, row, first, second);
  }
}

void printLineAt(ConsoleState& console, int row, std::string_view first, std::string_view second) {
  if (rowCopies(console, row, first) && copiesWith(console, first, second)) {
    copyRow(console, row, first, second);
    return;
  }
  moveCursor(console, row, 1);
  printItem(console, first);
  printItem(console, second);
  endLine(console);
}

void ByteBuffer::append(std::string_view text) {
  if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
}

void ByteBuffer::grow(size_t count) {
  storage.resize(std::max({storage.size() * 2, used + count, size_t{4096}}));
}

std::ostream& operator<<(std::ostream& out, const ByteBuffer& bytes) { return out << bytes.view(); }

void scrollWindow(ConsoleState& console) {
  const auto width = static_cast<std::ptrdiff_t>(console.width);
  const auto top = console.cells.begin() + (console.windowTop - 1) * width;
  const auto end = console.cells.begin() + console.windowBottom * width;
  std::move(top + width, end, top);
  std::fill(end - width, end, kBlank);
  ++console.scrollsSinceRender;
}

}  // namespace services

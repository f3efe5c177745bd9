#include "console/screen_renderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace services {

namespace {

// Code page 437 as UTF-8; NUL shows as a blank, 255 as a no-break space.
constexpr std::string_view kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\xc2\xa0",
};

// The ANSI colour number of each PC colour (PC order: black, blue, green,
// cyan, red, magenta, brown, grey).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void appendNumber(std::string& out, int value) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out.push_back(digits[--count]);
}

void appendCursorTo(std::string& out, int row, int column) {
  out.append("\x1b[");
  appendNumber(out, row);
  out.push_back(';');
  appendNumber(out, column);
  out.push_back('H');
}

// Resets every rendition first, so nothing another program left behind
// (bold, reverse, underline) stays on; without colour (NO_COLOR) nothing
// else is set, and the terminal keeps its own colours.
void appendAttribute(std::string& out, uint8_t attribute, bool colour) {
  if (!colour) {
    out.append((attribute & 0x08) != 0 ? "\x1b[0;1m" : "\x1b[0m");
    return;
  }
  out.append("\x1b[0;");
  if ((attribute & 0x08) != 0) out.append("1;");
  out.push_back('3');
  out.push_back(kAnsiColour[attribute & 0x07]);
  out.append(";4");
  out.push_back(kAnsiColour[(attribute >> 4) & 0x07]);
  out.push_back('m');
}

bool isPlainAscii(uint8_t ch) { return ch >= 0x20 && ch <= 0x7E; }

bool isChanged(const Cell& want, const Cell& have) {
  return want.known && (!have.known || have.ch != want.ch || have.attribute != want.attribute);
}

// Cells of a gap that are written again instead of moving the cursor past.
constexpr int kLongestBridge = 6;

// Whether a changed cell follows the unchanged, known cell at `column` within
// kLongestBridge cells of the row, with only known cells before it.
bool changeFollowsSoon(const ConsoleState& model, const ShownScreen& shown, size_t rowStart, int column) {
  for (int next = column; next <= model.width && next < column + kLongestBridge; ++next) {
    const Cell& want = model.cells[rowStart + next - 1];
    if (!want.known) return false;
    if (isChanged(want, shown.cells[rowStart + next - 1])) return true;
  }
  return false;
}

// Scrolls the terminal's print window as the model's scrolled, by the
// terminal's scroll region so the last row stays, and makes `shown` follow.
// The rows that come in are left unknown so that the cell pass writes them
// with the program's colours, whatever blank the terminal filled them with.
void scrollShown(const ConsoleState& model, ShownScreen& shown, std::string& out, int& attribute) {
  const int height = model.windowBottom - model.windowTop + 1;
  const int count = std::min(model.scrollsSinceRender, height);
  appendAttribute(out, kNormalAttribute, shown.colour);
  attribute = kNormalAttribute;
  out.append("\x1b[");
  appendNumber(out, model.windowTop);
  out.push_back(';');
  appendNumber(out, model.windowBottom);
  out.push_back('r');
  appendCursorTo(out, model.windowBottom, 1);
  out.append(static_cast<size_t>(count), '\n');
  out.append("\x1b[r");
  shown.row = 0;
  shown.column = 0;

  const auto width = static_cast<std::ptrdiff_t>(shown.width);
  const auto top = shown.cells.begin() + (model.windowTop - 1) * width;
  const auto end = shown.cells.begin() + model.windowBottom * width;
  std::move(top + count * width, end, top);
  std::fill(end - count * width, end, Cell{});
}

}  // namespace

std::string_view glyphOf(unsigned char ch) { return kGlyphs[ch]; }

void appendLineText(std::string_view bytes, bool utf8, std::string& out) {
  out.reserve(out.size() + bytes.size());
  for (char byte : bytes) {
    const auto ch = static_cast<unsigned char>(byte);
    if (isPlainAscii(ch) || ch == '\r' || ch == '\n' || ch == '\t' || ch == '\a') {
      out.push_back(byte);
    } else if (ch == 11 || ch == 12 || (ch >= 28 && ch <= 31)) {
      // Cursor moves on the screen; a terminal of lines has no place to go.
    } else if (utf8) {
      out.append(kGlyphs[ch]);
    } else {
      out.push_back('?');
    }
  }
}

ShownScreen makeShownScreen(const ConsoleState& model, bool utf8, bool colour) {
  ShownScreen shown;
  shown.colour = colour;
  shown.width = model.width;
  shown.rows = model.rows;
  shown.cells.assign(static_cast<size_t>(model.width) * model.rows, Cell{});
  shown.utf8 = utf8;
  return shown;
}

void renderChanges(ConsoleState& model, ShownScreen& shown, std::string& out) {
  if (shown.width != model.width || shown.rows != model.rows) shown = makeShownScreen(model, shown.utf8, shown.colour);
  int attribute = -1;
  if (!model.clearedSinceRender && model.scrollsSinceRender > 0) scrollShown(model, shown, out, attribute);

  // Autowrap is off while cells are written, so the last cell of the last row
  // can be written without the terminal scrolling.
  bool wroteCells = false;
  for (int row = 1; row <= model.rows; ++row) {
    const size_t rowStart = static_cast<size_t>(row - 1) * model.width;
    bool inRun = false;
    for (int column = 1; column <= model.width; ++column) {
      const Cell& want = model.cells[rowStart + column - 1];
      Cell& have = shown.cells[rowStart + column - 1];
      bool changed = isChanged(want, have);
      // A short gap of cells that already show the model is written again
      // rather than jumped over: fewer bytes than a cursor move, and the
      // words of a line reach the terminal whole.
      if (!changed && inRun && want.known) changed = changeFollowsSoon(model, shown, rowStart, column);
      if (!changed) {
        inRun = false;
        continue;
      }
      if (!wroteCells) {
        out.append("\x1b[?7l");
        wroteCells = true;
      }
      if (!inRun) {
        appendCursorTo(out, row, column);
        inRun = true;
      }
      if (want.attribute != attribute) {
        appendAttribute(out, want.attribute, shown.colour);
        attribute = want.attribute;
      }
      if (shown.utf8 || isPlainAscii(want.ch) || want.ch == 0) {
        out.append(kGlyphs[want.ch]);
      } else {
        out.push_back('?');
      }
      have = want;
    }
  }
  if (wroteCells) {
    out.append("\x1b[?7h");
    shown.row = 0;
    shown.column = 0;
  }

  if (model.bellPending) out.push_back('\a');
  // A pending wrap shows the cursor on the last column.
  const int row = std::clamp(model.row, 1, model.rows);
  const int column = std::clamp(model.column, 1, model.width);
  if (shown.row != row || shown.column != column) {
    appendCursorTo(out, row, column);
    shown.row = row;
    shown.column = column;
  }

  model.scrollsSinceRender = 0;
  model.bellPending = false;
  model.clearedSinceRender = false;
}

void renderKnownAnew(ConsoleState& model, ShownScreen& shown, std::string& out) {
  out.push_back('\x18');
  out.append("\x1b[r\x1b[?7h");
  shown = makeShownScreen(model, shown.utf8, shown.colour);
  renderChanges(model, shown, out);
}

void renderWhole(ConsoleState& model, ShownScreen& shown, std::string& out) {
  shown = makeShownScreen(model, shown.utf8, shown.colour);
  out.append("\x1b[r");
  appendAttribute(out, kNormalAttribute, shown.colour);
  out.append("\x1b[H\x1b[2J");
  model.scrollsSinceRender = 0;
  model.clearedSinceRender = false;
  renderChanges(model, shown, out);
}

}  // namespace services

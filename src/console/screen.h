#pragma once
// The console as data. ConsoleState is the program's model of the text
// screen: its cells, the cursor, the print window, and what standard output
// and input are. Every rule of printing lives here as a pure function of the
// model: the fit rule, the pending wrap, the control characters, scrolling
// that never moves the last row. When standard output is not a terminal the
// printed text is not put into cells but appended, as bytes, to
// `outputBytes` (CR and LF as CR LF, NUL dropped), which the terminal layer
// sends to standard output. Nothing here touches the terminal; the renderer
// (screen_renderer.h) brings the terminal up to date from the model.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// The terminal side of a console that startConsole connected (console.h).
struct LiveConsole;

// Light grey on black, the only colour the program writes.
inline constexpr uint8_t kNormalAttribute = 0x07;

// One screen cell: a byte of the PC character set and its colour. A cell the
// program has not yet written or blanked is not `known`: it still shows
// whatever the terminal showed before the program started, and the renderer
// leaves it alone.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attribute = kNormalAttribute;
  bool known = false;
  uint8_t unused = 0;  // makes a cell one 32-bit word, so rows copy fast
};

// Bytes waiting to be written out, in storage that is grown ahead of them:
// adding a short text takes a few fixed-size moves and no clearing of the
// room it goes into.
class ByteBuffer {
 public:
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  void clear() { used = 0; }
  std::string_view view() const { return {storage.data(), used}; }
  operator std::string_view() const { return view(); }
  std::string substr(size_t from) const { return std::string(view().substr(from)); }
  void append(std::string_view text);
  // Bytes past the end that a caller of extend may write over (they are not
  // part of the content), so that a short text can be moved in one piece.
  static constexpr size_t kSlack = 16;
  // `count` more bytes at the end, which the caller then fills in.
  char* extend(size_t count) {
    char* at = room(count);
    used += count;
    return at;
  }
  // Room for up to `most` more bytes at the end (and the slack past them),
  // for a caller that fills in part of it and then tells grew how much.
  char* room(size_t most) {
    if (storage.size() - used < most + kSlack) grow(most + kSlack);
    return storage.data() + used;
  }
  void grew(size_t count) { used += count; }
  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ByteBuffer& bytes);

 private:
  void grow(size_t count);
  std::string storage;
  size_t used = 0;
};

struct ConsoleState {
  int width = 80;
  int rows = 25;
  int windowTop = 1;
  int windowBottom = 24;
  int row = 1;     // cursor, 1-based
  int column = 1;  // 1..width+1; width+1 is the pending wrap
  bool cursorVisible = false;
  bool outputIsConsole = false;
  bool inputIsConsole = false;
  bool echoToPrinter = false;
  bool paused = false;

  // The start-up rule: the cursor was found on the last row, so the first
  // screen operation scrolls the print window up one row before its work.
  bool scrollBeforeFirstOperation = false;

  std::vector<Cell> cells;  // rows * width, row-major

  // Scrolls of the print window since the renderer last looked, so it can
  // scroll the terminal instead of redrawing; a bell rung since then.
  int scrollsSinceRender = 0;
  bool bellPending = false;
  // Set when the whole screen was cleared since the renderer last looked.
  bool clearedSinceRender = false;

  // Redirected standard output: the bytes waiting to be written and the
  // column the next byte lands in (for the fit rule).
  ByteBuffer outputBytes;
  int outputColumn = 1;
  // Nothing is drawn: the bytes meant for standard output are dropped
  // (a run whose standard output carries something else, such as JSON).
  bool silent = false;

  // Echo to the printer: the bytes waiting for the print spooler.
  std::string printerBytes;

  // The exit status that a plain end of the program gives: 0, or 1 once the
  // error handler has been entered.
  int endStatus = 0;

  // What the console keeps beside the model when startConsole connected it
  // (the terminal and its picture, the keys not yet taken, the print
  // spooler); a model alone (a test's) gets a live side that never reaches
  // the host.
  std::shared_ptr<LiveConsole> live;

  // Calls of checkBreak left before it reads the clock and looks at the
  // output waiting; a typed pause or echo request, or a host call that
  // waits, sets it to 0 so that the next call looks at once.
  uint32_t quickBreakChecks = 0;

  // Runs before the console attends to the keys, the signals and the
  // terminal from inside a host call that waits: a pass that holds printing
  // back prints what it holds. Set by that pass for its duration.
  std::function<void()> beforeAttending;

  // While set, a host call that waits does not attend: the signals noted
  // meanwhile act at the next checkBreak. Set by the capture's rewrite, which
  // once begun runs to its end.
  bool signalsHeld = false;
};

// A fresh model of a width x rows screen with its print window rows
// 1..rows-1, the cursor at (row, column), every cell unknown.
ConsoleState makeConsole(int width, int rows, int row, int column);

// The cell at 1-based (row, column).
Cell& cellAt(ConsoleState& console, int row, int column);
const Cell& cellAt(const ConsoleState& console, int row, int column);

// The characters of one row as a string, trailing blanks kept.
std::string rowText(const ConsoleState& console, int row);

// Blanks every row, the last included; cursor to (windowTop, 1). Never fails.
void clearScreen(ConsoleState& console);

// Places the cursor: row windowTop..windowBottom or the last row, column
// 1..width; otherwise fails with 5 and the cursor stays.
void moveCursor(ConsoleState& console, int row, int column);

// Prints one item at the cursor (fit rule, then each character with the
// pending wrap and the control characters); adds nothing after it. The
// cursor keys 28..31 stay inside the print window and never scroll: at an
// edge the move is not made (up from the last row enters the window at its
// bottom). Redirected, outputColumn follows the screen's column rule for an
// 80-column line (each byte one column, a tab to the next tab stop, the
// pending wrap writing nothing), so the fit rule ends lines where the screen
// would. With echoToPrinter, printerBytes gets the text as bytes (CR, LF as
// CR LF, NUL dropped) and CR LF for every line end, the fit rule's and the
// screen's wrap included.
void printItem(ConsoleState& console, std::string_view text);

// Ends the printed line: column 1, scrolling the print window at its bottom.
void endLine(ConsoleState& console);

// moveCursor(row, 1), printItem(first), printItem(second), endLine, in one
// call with the same effect: a line printed anew on one row for every file
// line (the progress row), so when both texts fit the row together and
// need none of the print rules beyond copying, they are only copied.
void printLineAt(ConsoleState& console, int row, std::string_view first, std::string_view second);

// The parts of printLineAt: whether its row would be only copied, as far as
// the row, the cursor and `first` tell (rowCopies) and then `second`
// (copiesWith), and the copy itself, which leaves rowCopies as it was.
bool rowCopies(const ConsoleState& console, int row, std::string_view first);
bool copiesWith(const ConsoleState& console, std::string_view first, std::string_view second);
void copyRow(ConsoleState& console, int row, std::string_view first, std::string_view second);

namespace detail {

// Standard output that is not the console is taken to be 80 columns wide.
inline constexpr int kOutputWidth = 80;
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace detail

// Scrolls the print window up one row: its top row is lost, windowBottom is
// blanked. The last screen row never moves.
void scrollWindow(ConsoleState& console);

}  // namespace services

#pragma once
// What the terminal must be sent to show the model. ShownScreen remembers
// what the terminal shows now; renderChanges appends to `out` the bytes that
// bring it up to the model (scroll region for the print window's scrolls,
// then the changed cells, then the cursor), and updates `shown`. Cells are
// drawn as their code page 437 glyphs, in UTF-8 when `utf8` is set and as "?"
// otherwise for bytes outside printable ASCII; no byte of a cell ever reaches
// the terminal raw, so a file's text cannot drive the terminal.

#include <string>
#include <vector>

#include "console/screen.h"

namespace services {

struct ShownScreen {
  int width = 0;
  int rows = 0;
  std::vector<Cell> cells;  // what the terminal shows; unknown = untouched
  int row = 0;              // where the terminal's cursor is, 0 when unknown
  int column = 0;
  bool utf8 = true;
  bool colour = true;  // light grey on black is set; else no colour at all (NO_COLOR)
};

// A ShownScreen for a terminal of the model's size that shows nothing the
// program knows of; `colour` false sets no colour (NO_COLOR).
ShownScreen makeShownScreen(const ConsoleState& model, bool utf8, bool colour = true);

// Appends the bytes that make the terminal show `model`, and clears the
// model's since-render notes (scrolls, bell, cleared).
void renderChanges(ConsoleState& model, ShownScreen& shown, std::string& out);

// Draws the whole screen anew, for a terminal whose picture is lost (after a
// resume, or a resize): resets the scroll region, blanks the terminal in the
// program's colours, then draws every known cell and places the cursor; the
// cells the model does not know stay blank. `shown` starts over from it, and
// the model's since-render notes are cleared.
void renderWhole(ConsoleState& model, ShownScreen& shown, std::string& out);

// Draws every cell the model knows again, for a terminal that may have lost
// part of what it was sent (a write it did not take whole, a Ctrl+C that
// made the terminal discard the output it had not shown yet): a CAN first
// ends an escape sequence cut in the middle, the scroll region and autowrap
// are reset, then the model's scrolls since the last render, every known
// cell and the cursor follow, as to a terminal that shows nothing the
// program knows of; the cells the model does not know are left alone.
void renderKnownAnew(ConsoleState& model, ShownScreen& shown, std::string& out);

// The UTF-8 text of a code page 437 byte as drawn in a cell.
std::string_view glyphOf(unsigned char ch);

// Appends the printed text of a console without a screen (`outputBytes`)
// as a terminal that cannot place its cursor (TERM=dumb) is sent it:
// printable ASCII, CR, LF, tab and the bell as they are, the cursor moves
// of the screen (11, 12, 28 to 31) left out, every other byte as its glyph
// in UTF-8 when `utf8` is set, otherwise as "?". No byte reaches that
// terminal raw where it could take it as a control.
void appendLineText(std::string_view bytes, bool utf8, std::string& out);

}  // namespace services

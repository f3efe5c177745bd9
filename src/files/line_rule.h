#pragma once
// The reading rule of a text line, written once, as a state machine over the
// bytes of a file: which bytes end a line, which stay in it, which are
// dropped, where the data ends, and when a line is finished. The channels'
// readLine gathers every line by it; the fast take of whole lines
// (block_lines.h) gives only lines that it gives too, which its tests check
// at every offset of random and edge blocks.
//
// The rule has two forms, which differ only in the byte that ends a line
// (LineEnds). A line, byte by byte, by the CR form (the program's own files,
// and a capture unless the configuration says otherwise):
// - CR ends the line and is not part of it; an LF right after it goes with
//   it, any other byte after it begins the next line.
// - LF stays in the line and does not end it; a CR right after an LF stays
//   in the line too.
// By the LF form (a MUD client's own log, `Line ends: LF`):
// - LF ends the line and is not part of it; a CR right before it is part of
//   the line end, so CR LF lines (the work file's, the rotation's) read as
//   the same lines.
// - Any other CR stays in the line.
// In both:
// - NUL is dropped (it still begins a line, and a CR after it ends the line
//   by the CR form).
// - Ctrl-Z ends the data: it and every byte after it stay unread.
// - Every other byte stays in the line.
//
// A line is finished, so that nothing written after it can change it, when
// a Ctrl-Z stands after it, and otherwise: by the CR form when the byte
// after its CR has been seen (whether an LF goes with the CR is known then);
// by the LF form when its LF has been seen. A line that the end of the file
// meets, also right after its CR by the CR form, is complete for a plain
// read but not finished: a recorder may still be writing it.

#include <cstdint>

namespace services {

// Which byte ends a line: a CR (an LF right after it goes with it), or an
// LF (a CR right before it goes with it).
enum class LineEnds : uint8_t { CrLf, Lf };

// Where the reading of one line stands.
enum class LineState : uint8_t {
  Start,        // no byte of the line taken yet
  InLine,       // the line is begun; the byte taken last was no LF (by the LF form: nor a CR)
  AfterLf,      // the line is begun; the byte taken last was an LF (the CR form only)
  AfterCr,      // the line ended at a CR; the next byte says whether an LF goes with it (the CR form)
  AfterCrKept,  // the line is begun; the byte taken last was a CR, kept unless an LF follows (the LF form)
};

// What becomes of the byte a step looks at.
enum class LineAction : uint8_t {
  Store,      // taken and kept in the line
  Skip,       // taken and not kept (a NUL, the CR that ends the line)
  EndWith,    // taken with the line, which is complete and finished (the LF after its CR, or the LF form's LF)
  EndDropCr,  // EndWith, and the CR kept last is no part of the line but of its end (the LF form's CR LF)
  EndBefore,  // not taken: the line is complete and finished before it, and it begins the next
  EndOfData,  // not taken: the data ends before it (a Ctrl-Z); a line begun is finished
};

struct LineStep {
  LineState state;  // where the line stands after the byte
  LineAction action;
};

inline constexpr unsigned char kLineCr = 13;
inline constexpr unsigned char kLineLf = 10;
inline constexpr unsigned char kLineNul = 0;
inline constexpr unsigned char kLineCtrlZ = 26;

// Whether the rule treats `byte` as any other byte (kept in the line, never
// ending it): every byte but CR, LF, NUL and Ctrl-Z.
constexpr bool isOrdinaryLineByte(unsigned char byte) {
  return byte != kLineCr && byte != kLineLf && byte != kLineNul && byte != kLineCtrlZ;
}

// One step of the rule's form `ends`: the byte `byte` met in `state`. After
// EndWith, EndDropCr and EndBefore the next line starts at Start (with the
// byte not taken, for EndBefore); after EndOfData nothing more is read.
constexpr LineStep stepLine(LineEnds ends, LineState state, unsigned char byte) {
  if (ends == LineEnds::Lf) {
    if (byte == kLineCtrlZ) return {state, LineAction::EndOfData};
    if (byte == kLineNul) return {LineState::InLine, LineAction::Skip};
    if (byte == kLineLf)
      return {LineState::Start, state == LineState::AfterCrKept ? LineAction::EndDropCr : LineAction::EndWith};
    if (byte == kLineCr) return {LineState::AfterCrKept, LineAction::Store};
    return {LineState::InLine, LineAction::Store};
  }
  if (state == LineState::AfterCr)
    return {LineState::Start, byte == kLineLf ? LineAction::EndWith : LineAction::EndBefore};
  if (byte == kLineCtrlZ) return {state, LineAction::EndOfData};
  if (byte == kLineNul) return {LineState::InLine, LineAction::Skip};
  if (byte == kLineLf) return {LineState::AfterLf, LineAction::Store};
  if (byte == kLineCr) {
    if (state == LineState::AfterLf) return {LineState::InLine, LineAction::Store};
    return {LineState::AfterCr, LineAction::Skip};
  }
  return {LineState::InLine, LineAction::Store};
}

// The one byte that ends a line by the form `ends` on its own (CR, or LF):
// where a single byte of text is to stand, it is an empty line of the file.
constexpr unsigned char loneLineEnd(LineEnds ends) { return ends == LineEnds::Lf ? kLineLf : kLineCr; }

// Whether a line is begun in `state`, so that the end of the data there
// completes a line (finished only when a Ctrl-Z ends the data).
constexpr bool lineBegun(LineState state) { return state != LineState::Start; }

}  // namespace services

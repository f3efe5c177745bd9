#pragma once
// Printing the same row anew many times, fast: the progress row of every
// capture line. printLinesAt has the effect of printLineAt row by row
// (screen.h holds the rules); it checks what stays the same from one row to
// the next once, writes a screen row only where the next does not cover it,
// and moves a redirected row's bytes in a few fixed-size moves.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "files/byte_scan.h"
#include "console/screen.h"
#include "host/short_text_copy.h"

namespace services {

namespace detail {

// How many redirected rows printLinesAt makes room for at once.
inline constexpr size_t kRowsAtOnce = 256;

// copyRow for redirected output, where the row is only its bytes and CR LF.
[[gnu::always_inline]] inline void copyOutputRow(ConsoleState& console, int row, std::string_view first,
                                                std::string_view second) {
  if (console.echoToPrinter) {
    console.printerBytes.append(first);
    console.printerBytes.append(second);
  }
  console.row = row;
  const size_t length = first.size() + second.size();
  // The line and its CR LF in one growth of the output.
  char* to = console.outputBytes.extend(length + kLineEnd.size());
  copyShort(to, first.data(), first.size());
  copyShort(to + first.size(), second.data(), second.size());
  std::memcpy(to + length, kLineEnd.data(), kLineEnd.size());
  console.column = 1;
  console.outputColumn = 1;
  if (console.echoToPrinter) console.printerBytes.append(kLineEnd);
}

// Whether copyRow of `first` and `second` may be made, told inline where
// the second text is short and has no byte below 32.
[[gnu::always_inline]] inline bool rowTextCopies(const ConsoleState& console, std::string_view first,
                                                 std::string_view second, size_t width) {
  return (first.size() + second.size() <= width && !services::anyByteBelow32(second)) || copiesWith(console, first, second);
}

// printLinesAt on the screen, for a row inside the print window above its
// bottom and no echo to the printer: each row's copy leaves the cursor one
// row down without a scroll, so a row whose cells the next one covers
// entirely is never seen and is not written. The others are, in order.
// Returns how many of the `count` rows are left when one is not only copied.
template <typename NextSecond>
size_t copyScreenRows(ConsoleState& console, int row, std::string_view first, size_t count, NextSecond& nextSecond) {
  char held[256];  // the second text of the row not yet written
  size_t heldSize = 0;
  bool holding = false;
  const auto width = static_cast<size_t>(console.width);
  for (; count > 0; --count) {
    const std::string_view second = nextSecond();
    if (second.size() > sizeof held || !rowTextCopies(console, first, second, width)) {
      if (holding) copyRow(console, row, first, std::string_view(held, heldSize));
      printLineAt(console, row, first, second);
      return count - 1;
    }
    // A shorter row leaves the end of the held one in sight.
    if (holding && second.size() < heldSize) copyRow(console, row, first, std::string_view(held, heldSize));
    copyShort(held, second.data(), second.size());
    heldSize = second.size();
    holding = true;
  }
  if (holding) copyRow(console, row, first, std::string_view(held, heldSize));
  return 0;
}

}  // namespace detail

// A text, none of its bytes below 32, with 16 bytes readable from its start
// (a line counter's item): printLinesAt moves one of at most 16 bytes in one
// piece and needs no look at its bytes.
struct ShortPlainText {
  const char* data;
  size_t size;
  operator std::string_view() const { return {data, size}; }
};

// A run of short plain texts (ShortPlainText) that differ only by a number
// added to their first eight bytes, read as a little-endian word: text k of
// the run (from 1) is `low` + k * `step`, then `high`, of `size` bytes.
struct QuickTexts {
  uint64_t low = 0;
  uint64_t high = 0;
  uint64_t step = 0;
  size_t size = 0;
};

// printLineAt(console, row, first, nextSecond()) for `count` rows in turn,
// with what stays the same from one copied row to the next checked once.
// nextSecond gives a std::string_view or a ShortPlainText. One that gives
// ShortPlainText may also have quickTexts(most, QuickTexts&): the next of up
// to `most` texts that form a QuickTexts run, taken at once (how many, 0
// when the next is not of one); redirected rows of such a run are written
// with the texts held in registers, not taken one at a time.
template <typename NextSecond>
void printLinesAt(ConsoleState& console, int row, std::string_view first, size_t count, NextSecond&& nextSecond) {
  while (count > 0) {
    if (!rowCopies(console, row, first)) {
      printLineAt(console, row, first, nextSecond());
      --count;
      continue;
    }
    if (console.outputIsConsole && !console.echoToPrinter && row >= console.windowTop && row < console.windowBottom) {
      auto viewOf = [&] { return std::string_view(nextSecond()); };
      count = detail::copyScreenRows(console, row, first, count, viewOf);
      continue;
    }
    if constexpr (std::is_same_v<decltype(nextSecond()), ShortPlainText>) {
      if (!console.outputIsConsole && !console.echoToPrinter) {
        // Redirected rows of a plain short second text: the label, the
        // text in one 16-byte move (the buffer's slack takes what lies past
        // its end) and CR LF over that.
        // Room is made for a run of rows at their longest, and the cursor
        // is set once the run is in.
        const size_t longest = first.size() + 16 + detail::kLineEnd.size();
        while (count > 0) {
          const size_t run = std::min<size_t>(count, detail::kRowsAtOnce);
          char* const start = console.outputBytes.room(run * longest);
          char* to = start;
          size_t done = 0;
          std::optional<ShortPlainText> tooLong;
          for (; done < run; ++done) {
            if constexpr (requires(QuickTexts& quick) { nextSecond.quickTexts(size_t{1}, quick); }) {
              // Every text of a run is at most 16 bytes: the row fits.
              QuickTexts quick;
              const size_t taken = first.size() + 16 <= detail::kOutputWidth ? nextSecond.quickTexts(run - done, quick) : 0;
              if (taken > 0) {
                const size_t length = first.size() + quick.size;
                uint64_t low = quick.low;
                for (size_t i = 0; i < taken; ++i) {
                  low += quick.step;
                  detail::copyShort(to, first.data(), first.size());
                  std::memcpy(to + first.size(), &low, 8);
                  std::memcpy(to + first.size() + 8, &quick.high, 8);
                  std::memcpy(to + length, detail::kLineEnd.data(), detail::kLineEnd.size());
                  to += length + detail::kLineEnd.size();
                }
                done += taken - 1;
                continue;
              }
            }
            const ShortPlainText second = nextSecond();
            const size_t length = first.size() + second.size;
            // A text over 16 bytes (a count of 10^14 and more) goes the
            // way of a row too long.
            if (length > detail::kOutputWidth || second.size > 16) {
              tooLong = second;
              break;
            }
            detail::copyShort(to, first.data(), first.size());
            std::memcpy(to + first.size(), second.data, 16);
            std::memcpy(to + length, detail::kLineEnd.data(), detail::kLineEnd.size());
            to += length + detail::kLineEnd.size();
          }
          console.outputBytes.grew(static_cast<size_t>(to - start));
          count -= done;
          if (done > 0) {
            console.row = row;
            console.column = 1;
            console.outputColumn = 1;
          }
          if (tooLong) {
            printLineAt(console, row, first, *tooLong);
            --count;
            break;
          }
        }
        continue;
      }
    }
    const size_t width = console.outputIsConsole ? static_cast<size_t>(console.width) : detail::kOutputWidth;
    for (; count > 0; --count) {
      const std::string_view second = nextSecond();
      if (!detail::rowTextCopies(console, first, second, width)) {
        printLineAt(console, row, first, second);
        --count;
        break;
      }
      if (console.outputIsConsole) {
        copyRow(console, row, first, second);
      } else {
        detail::copyOutputRow(console, row, first, second);
      }
    }
  }
}

}  // namespace services

#pragma once
// What the filtering pass writes while it reads the capture: the progress
// row of every capture line, on the console, and the kept part of every line
// that holds a marker, into the work file on channel 2. Both are held and
// written in runs, and one object holds both, so that what goes out first is
// decided here: the kept lines listed always go before the rows, and a
// failure comes after the rows of the lines reached, never after later ones.
//
// The rows are held while nothing else could show them, act on the console
// or print after them; a row that would not be only copied is printed at
// once. A line taken on its own is listed at its turn, kept or not, and only
// a kept one is counted; a run of lines is listed by the bits of its kept
// lines, one step for each of them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "analyzer/line_counter.h"
#include "analyzer/line_search.h"
#include "analyzer/opponents.h"
#include "analyzer/tally.h"
#include "console/screen.h"
#include "files/text_channel.h"

namespace analyzer {

inline constexpr std::string_view kProgressLabel = "Processing Line # ";
inline constexpr int kProgressRow = 3;

class PassOutput {
 public:
  // `config` gives the damage rule of the tally of the kept lines;
  // `breakdown`, when given, counts them by opponent and attack too. Without
  // `keepWork` the work file (channel 2) reaches no file, and its lines are
  // only counted, not put in its blocks.
  PassOutput(services::ConsoleState& console, const AnalyzerConfig& config, Breakdown* breakdown = nullptr,
             bool keepWork = true)
      : console(console), config(config), counted(keptTallyFor(config)), breakdown(breakdown), keepWork(keepWork) {}
  PassOutput(const PassOutput&) = delete;
  PassOutput& operator=(const PassOutput&) = delete;

  // A capture line's turn: its progress row is counted, to be printed with
  // the rows held; printed at once (after the kept lines listed) when it
  // would not be only copied.
  void countRow() {
    if (heldRows == 0 && !services::rowCopies(console, kProgressRow, kProgressLabel)) {
      printRowAtOnce();
      return;
    }
    ++heldRows;
  }

  // Lists a line and its classification, after its row was counted; at most
  // kBatchLines lines between two writes, as the pass takes them. Only a
  // kept line's entry stays, and only then is its kept part formed.
  void listLine(std::string_view line, Classification decided) {
    listed[listedCount] = {line.data(), static_cast<uint16_t>(line.size()), decided.position,
                           static_cast<uint32_t>(heldRows), decided.kind};
    listedCount += static_cast<size_t>(decided.kind != LineKind::None);
  }

  // countRow and listLine for each of a run of lines in turn, where every
  // row is only counted (the rows are held, or would be only copied); false,
  // with nothing done, where a row would be printed at once. `kept` tells
  // which of the lines are kept; only those are listed, as listLine leaves
  // the others.
  bool listQuietLines(std::span<const std::string_view> lines, std::span<const Classification> decided,
                      KeptLines kept) {
    if (heldRows == 0 && !services::rowCopies(console, kProgressRow, kProgressLabel)) return false;
    const size_t count = lines.size();
    for (size_t from = 0; from < count; from += 64) {
      const size_t left = count - from;
      uint64_t bits = kept.wordAt(from) & (left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1);
      for (; bits != 0; bits &= bits - 1) {
        const size_t i = from + static_cast<size_t>(std::countr_zero(bits));
        listed[listedCount++] = {lines[i].data(), static_cast<uint16_t>(lines[i].size()), decided[i].position,
                                 static_cast<uint32_t>(heldRows + i + 1), decided[i].kind};
      }
    }
    heldRows += count;
    return true;
  }

  // Writes the kept parts of the lines listed, in order, to channel 2, and
  // counts each as the tally will (countKeptLines): to be
  // done before the views of the lines end (the channel is read again). A
  // write fails only where a full block goes to the host; the rows held for
  // the lines after the failing one are then dropped, as the pass never
  // reached them, and the failure goes on.
  void writeKeptLines();

  // The one flush: the kept lines listed, then the rows held. Before
  // anything else could see the work file or the console (checkBreak
  // looking beyond its countdown, the end of the pass).
  void flush();

  // flush, for a read that waits: what is held is shown first, except while
  // a write of kept lines is itself under way (a host call inside it may
  // wait), which then finishes first.
  void flushUnlessWriting();

  // flush, for a failure leaving the pass: the lines listed and the rows
  // held were reached before it, so they go out before its message. A
  // failure of this flush is dropped: the one on its way wins.
  void flushLeaving() noexcept;

  // The capture lines counted on the progress row, once flushed.
  uint64_t linesCounted() const { return lineCounter.value(); }

  // The tally of the kept lines written.
  const KeptTally& keptTally() const { return counted; }

 private:
  static_assert(services::kLongestLine <= UINT16_MAX);
  struct Listed {
    const char* line;
    uint16_t size;     // of the line
    int16_t position;  // of its deciding marker
    uint32_t rows;     // the rows held once its line's row was counted
    LineKind kind;
  };

  // countKeptLines, and countBreakdown when asked for.
  void countLines(std::span<const KeptLine> lines);
  void printRows();
  void printRowAtOnce();
  void printCountedRows(size_t rows);

  services::ConsoleState& console;
  const AnalyzerConfig& config;
  KeptTally counted;
  Breakdown* breakdown;
  bool keepWork;
  LineCounter lineCounter;
  size_t heldRows = 0;
  Listed listed[kBatchLines];
  size_t listedCount = 0;
  bool writing = false;  // writeKeptLines is under way
};

}  // namespace analyzer

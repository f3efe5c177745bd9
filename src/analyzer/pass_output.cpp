#include "analyzer/pass_output.h"

#include <algorithm>
#include <span>

#include "console/progress_rows.h"

namespace analyzer {

namespace {

// The kept part of a classified line, as it goes to the work file. A line
// that ends in LF (the last line of data that ends after a bare LF) would
// read back joined to its own CR LF, so its trailing LFs are not written.
[[gnu::always_inline]] inline std::string_view keptPart(std::string_view line, int16_t position) {
  // From the marker's place (1 up to the line's length) to the end: the
  // last size - position + 1 characters, without lastChars' cases.
  const auto from = static_cast<size_t>(position - 1);
  std::string_view kept(line.data() + from, line.size() - from);
  while (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
  return kept;
}

}  // namespace

void PassOutput::writeKeptLines() {
  if (listedCount == 0) return;
  size_t at = 0;
  writing = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{writing};
  // The lines go straight into the work file's block where they fit, as
  // writeLine would put them; one that does not (the block fills, and goes
  // to the host) goes through writeLine, with the block's room handed back
  // around it. Then the lines written are counted in order, as the tally
  // will count them; where a write fails, the lines before it.
  KeptLine kept[kBatchLines];
  // The kept line of entry `at`: its kept part, and whether that is the line
  // from its marker on.
  auto listKept = [&] {
    const Listed& entry = listed[at];
    const std::string_view line(entry.line, entry.size);
    const std::string_view part = keptPart(line, entry.position);
    KeptLine& counting = kept[at];
    counting.text = part.data();
    counting.size = static_cast<uint32_t>(part.size());
    counting.kind = entry.kind;
    counting.cutAtMarker = part.size() == line.size() - static_cast<size_t>(entry.position - 1);
    return part;
  };
  if (!keepWork) {
    // The work file's blocks would only be dropped: the lines are counted
    // as the parts they would be.
    for (; at < listedCount; ++at) listKept();
    countLines(std::span<const KeptLine>(kept, listedCount));
    listedCount = 0;
    return;
  }
  try {
    services::LineRoom room = services::lineRoom(2);
    for (; at < listedCount; ++at) {
      const std::string_view part = listKept();
      if (!services::putLine(room, part)) [[unlikely]] {
        services::keepLineRoom(2, room);
        services::writeLine(2, part);
        room = services::lineRoom(2);
      }
    }
    services::keepLineRoom(2, room);
  } catch (...) {
    countLines(std::span<const KeptLine>(kept, at));
    heldRows = std::min(heldRows, static_cast<size_t>(listed[at].rows));
    listedCount = 0;
    throw;
  }
  countLines(std::span<const KeptLine>(kept, listedCount));
  listedCount = 0;
}

void PassOutput::countLines(std::span<const KeptLine> lines) {
  if (breakdown == nullptr) {
    countKeptLines(counted, config, lines);
    return;
  }
  // The damages the tally reads are counted by opponent and attack too.
  Single damages[kBatchLines];
  countKeptLines(counted, config, lines, damages);
  if (counted.failure == 0) countBreakdown(*breakdown, config, lines, damages);
}

void PassOutput::flush() {
  writeKeptLines();
  printRows();
}

void PassOutput::flushUnlessWriting() {
  if (!writing) flush();
}

void PassOutput::flushLeaving() noexcept {
  try {
    writeKeptLines();
  } catch (...) {  // the failure on its way wins
  }
  try {
    printRows();
  } catch (...) {  // only running out of memory; the failure on its way wins
  }
}

void PassOutput::printRows() {
  const size_t rows = heldRows;
  heldRows = 0;
  printCountedRows(rows);
}

void PassOutput::printRowAtOnce() {
  writeKeptLines();
  printCountedRows(1);
}

// The one printer of the progress rows, for a run of them or one.
void PassOutput::printCountedRows(size_t rows) {
  CounterItems items{lineCounter};
  services::printLinesAt(console, kProgressRow, kProgressLabel, rows, items);
}

}  // namespace analyzer

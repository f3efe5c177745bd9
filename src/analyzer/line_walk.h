#pragma once
// The line walk that both passes share: channel 1 read to its end, each line
// classified, and the pass's own work done around each line through the
// hooks of a LineWalk.

#include <span>
#include <string>
#include <string_view>

#include "analyzer/line_search.h"
#include "files/block_lines.h"
#include "console/console.h"
#include "files/text_channel.h"

namespace analyzer {

// A hook that does nothing.
struct NoHook {
  void operator()() const {}
};

// A hook that takes no run of quiet lines: each goes through beforeLine and
// onLine.
struct NoQuietLines {
  bool operator()(std::span<const std::string_view>, std::span<const Classification>, KeptLines) const {
    return false;
  }
};

// What a pass does around each line of the walk, each hook named for when it
// runs; those a pass leaves out do nothing. Written with the hooks named:
//   LineWalk{.onLine = [&](std::string_view line, Classification decided) {...},
//            .ledByMarkers = true}
template <typename OnLine, typename BeforeLine = NoHook, typename BeforeLooking = NoHook,
          typename AfterLines = NoHook, typename OnQuietLines = NoQuietLines>
struct LineWalk {
  // Before each line is taken, once checkBreak has let it be.
  BeforeLine beforeLine = {};
  // Each line and its classification, in file order. A line taken with
  // others is a view into the channel's block, valid until afterLines.
  OnLine onLine;
  // Given to checkBreak as its beforeLooking: runs before it looks beyond
  // its countdown (see services::checkBreak).
  BeforeLooking beforeLooking = {};
  // After the lines taken at once, before the channel is read again (which
  // ends their views), and after each line read on its own.
  AfterLines afterLines = {};
  // A run of lines taken at once whose checkBreak calls would each only
  // count down, their classifications and which of them are kept: in place
  // of beforeLine and onLine for each of them, in order. False when it does
  // not take them (nothing done); each then goes through beforeLine and
  // onLine.
  OnQuietLines onQuietLines = {};
  // Most lines begin with a marker, as the work file's do (classifyLines).
  bool ledByMarkers = false;
};

// Reads channel 1 to its end: before each line checkBreak and beforeLine,
// then onLine (or onQuietLines for a run of lines whose checks only count
// down). Lines whole in the channel's block are taken and classified a
// batch at a time (classifyLines), the others one at a time through
// readLine; afterLines follows each batch and each line read on its own.
// Where the markers are searched by places and most lines hold none, the
// places are found in the same look at the block as the lines' ends
// (takeWholeLinesMarked, classifyMarkedLines).
template <typename Walk>
void classifyEachLine(services::ConsoleState& console, const PreparedMarkers& markers, Walk&& walk) {
  std::string_view lines[kBatchLines];
  Classification decided[kBatchLines];
  uint32_t places[services::kMostMarkedPlaces];
  uint32_t placeLines[services::kMostMarkedPlaces];
  uint64_t kept[kKeptWords];
  const bool marked = markers.byPlaces && !walk.ledByMarkers;
  std::string line;
  while (true) {
    size_t placeCount = 0;
    const size_t count = marked ? services::takeWholeLinesMarked(1, lines, markers.marks, places, placeLines, placeCount)
                                : services::takeWholeLines(1, lines);
    if (count > 0) {
      if (marked) {
        classifyMarkedLines(std::span(lines, count), markers, std::span(places, placeCount), placeLines, decided,
                            kept);
      } else {
        classifyLines(std::span(lines, count), markers, decided, walk.ledByMarkers);
        keptBitsOf(std::span(decided, count), kept);
      }
      for (size_t i = 0; i < count;) {
        // The checks that would only count down are taken for a run of
        // lines at once; the one that looks further is made at its line.
        const size_t quiet = services::takeQuietChecks(console, count - i);
        if (quiet == 0) {
          services::checkBreak(console, walk.beforeLooking);
          walk.beforeLine();
          walk.onLine(lines[i], decided[i]);
          ++i;
          continue;
        }
        if (!walk.onQuietLines(std::span<const std::string_view>(lines + i, quiet),
                               std::span<const Classification>(decided + i, quiet), KeptLines{kept, i})) {
          for (size_t j = i; j < i + quiet; ++j) {
            walk.beforeLine();
            walk.onLine(lines[j], decided[j]);
          }
        }
        i += quiet;
      }
      walk.afterLines();
      continue;
    }
    services::checkBreak(console, walk.beforeLooking);
    if (services::atEndOfFile(1)) break;
    walk.beforeLine();
    services::readLine(1, line);
    walk.onLine(std::string_view(line), classifyPrepared(line, markers));
    walk.afterLines();
  }
}

}  // namespace analyzer

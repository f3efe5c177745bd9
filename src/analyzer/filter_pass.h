#pragma once
// Line classification and the filtering pass. The pass reads the capture
// file once, counts every line on the progress row, and writes each line that
// holds a marker to the work file "mudtemp", cut to begin at the first
// occurrence of its deciding marker.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analyzer/run_state.h"
#include "services/console.h"
#include "services/screen.h"
#include "services/text_channel.h"

namespace analyzer {

inline constexpr std::string_view kWorkFileName = "mudtemp";
inline constexpr std::string_view kProgressLabel = "Processing Line # ";
inline constexpr int kProgressRow = 3;

// 1-based position of the leftmost occurrence of `marker` in `line`, exact
// bytes; 0 when there is none. An empty line gives 0, an empty marker in a
// non-empty line 1.
int16_t findText(std::string_view line, std::string_view marker);

struct Classification {
  LineKind kind = LineKind::None;
  int16_t position = 0;  // of the deciding marker; 0 for None
};

// The kind of `line`: the first of hit, critical, miss that occurs in it.
Classification classifyLine(std::string_view line, const AnalyzerConfig& config);

// The three markers of a configuration made ready for classifying many
// lines. classifyPrepared gives exactly what classifyLine gives for the same
// markers, but looks at the line once: every place where a marker's first
// byte stands is compared with the markers still in question.
struct PreparedMarkers {
  std::string markers[3];  // hit, critical, miss
  // The distinct first bytes of the markers that are not empty, the first
  // of them repeated in the places left over.
  char firstBytes[3] = {0, 0, 0};
  int firstByteCount = 0;
};

PreparedMarkers prepareMarkers(const AnalyzerConfig& config);
Classification classifyPrepared(std::string_view line, const PreparedMarkers& prepared);

// Classifies many lines at once: out[i] becomes classifyPrepared(lines[i]).
// The lines must lie in one stretch of memory in increasing order without
// overlapping, as takeWholeLines gives them; the stretch is then searched
// once for all three markers instead of line by line. out has lines.size()
// places. `ledByMarkers` tells that most lines begin with a marker, as the
// work file's do; it changes only how the search finds a place's line.
void classifyLines(std::span<const std::string_view> lines, const PreparedMarkers& prepared,
                   std::span<Classification> out, bool ledByMarkers = false);

// How many lines the passes take from the read channel at once.
inline constexpr size_t kBatchLines = 512;

// Reads channel 1 to its end as both passes read it: before each line
// checkBreak (with beforeLooking, see services::checkBreak) and then
// beforeLine(); then onLine(line, its classification). Lines whole in the
// channel's block are taken and classified a batch at a time (classifyLines,
// told `ledByMarkers`), the others one at a time through readLine. After the
// lines taken at once, before the channel is read again (which ends the
// lines' views), afterLines().
template <typename BeforeLine, typename OnLine, typename BeforeLooking, typename AfterLines = void (*)()>
void classifyEachLine(services::ConsoleState& console, const PreparedMarkers& markers, BeforeLine&& beforeLine,
                      OnLine&& onLine, BeforeLooking&& beforeLooking, bool ledByMarkers = false,
                      AfterLines&& afterLines = [] {}) {
  std::string_view lines[kBatchLines];
  Classification decided[kBatchLines];
  std::string line;
  while (true) {
    if (const size_t count = services::takeWholeLines(1, lines); count > 0) {
      classifyLines(std::span(lines, count), markers, decided, ledByMarkers);
      for (size_t i = 0; i < count; ++i) {
        services::checkBreak(console, beforeLooking);
        beforeLine();
        onLine(lines[i], decided[i]);
      }
      afterLines();
      continue;
    }
    services::checkBreak(console, beforeLooking);
    if (services::atEndOfFile(1)) break;
    beforeLine();
    services::readLine(1, line);
    onLine(std::string_view(line), classifyPrepared(line, markers));
    afterLines();
  }
}

// The line counter of the progress row and its print item. While the count
// is a whole number below ten million its item is a blank, its digits and a
// blank, so the digits are counted up in place instead of formed anew for
// every line; from there on numberItemText forms it, and once adding 1 no
// longer changes the single the item stays as it is. It starts at a whole
// value from 0 up.
class LineCounter {
 public:
  explicit LineCounter(Single start = 0);
  // Adds 1 (rounded to a single) and gives the new value's print item.
  std::string_view advance() {
    // Nine steps in ten below ten million only raise the last digit: those
    // left before the next carry are counted down.
    if (quickSteps != 0) {
      --quickSteps;
      ++whole;
#if defined(__SSE2__) && defined(__x86_64__)
      // As one 16-byte whole (little-endian: the digit is byte
      // digitsLength - 2 of the low word), so that what reads the item next
      // takes it straight from the store.
      _mm_store_si128(reinterpret_cast<__m128i*>(digits),
                      _mm_add_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(digits)),
                                    _mm_cvtsi64_si128(static_cast<long long>(lastDigitOne))));
#else
      ++digits[digitsLength - 2];
#endif
      return {digits, digitsLength};
    }
    return advanceCarrying();
  }
  // advance, as a text that printLinesAt moves in one piece: an item of a
  // whole count is never longer than 14 bytes (" 1.677722E+07 ") and holds
  // only digits, blanks, '.', 'E' and '+'.
  services::ShortPlainText nextItem() {
    const std::string_view text = advance();
    if (text.data() != digits) std::memcpy(digits, text.data(), text.size());  // the wide item
    return {digits, text.size()};
  }
  Single value() const { return wide ? count : static_cast<Single>(whole); }
  std::string_view item() const { return wide ? std::string_view(formed) : std::string_view(digits, digitsLength); }

 private:
  Single count;             // from ten million on (below it, `whole`)
  uint32_t whole = 0;       // the count below ten million
  uint32_t quickSteps = 0;  // advances left before the last digit carries
  uint64_t lastDigitOne = 0;  // a one in the last digit's byte of the digits' low word
  // Below ten million: the item, always written and read as one 16-byte
  // whole, so that the printing right after reads it without waiting.
  alignas(16) char digits[16] = {};
  size_t digitsLength = 0;
  std::string formed;  // from ten million on
  bool wide = false;    // formed holds the item

  // advance where a digit carries, the item grows or the count is wide.
  std::string_view advanceCarrying();
  void setDigitsLength(size_t length);
};

// The last `count` characters of `text`; all of it when count is not smaller
// than its length; empty for count 0.
std::string_view lastChars(std::string_view text, int count);

// The filtering pass over the capture file `captureName` into "mudtemp".
// A line is taken once its line end has been written: an unfinished last
// line, and everything from a Ctrl-Z on, stay unread. Returns the offset of
// the first byte of the capture that the pass did not read. 53, 76, 64 for
// the capture's name, 55 when the capture is "mudtemp", 61 disk full.
int64_t filterCapture(services::ConsoleState& console, std::string_view captureName,
                      const AnalyzerConfig& config);

}  // namespace analyzer

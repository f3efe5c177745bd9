#pragma once
// The figures by opponent and by attack (-t and -j): the kept lines counted
// once more, each under the opponent it names ("Target after:" and "Target
// before:" in quenfor.cfg) and under the marker that kept it. This count is
// taken only when those figures are wanted, beside the tally's own, which
// it leaves as it is.
//
// The opponents are held in a table of bounded size: a capture may name any
// number of them (a MUD with numbered mobs, or text that only looks like a
// name), and the run's memory must not grow with it. Once the table is
// full, the least damaged half of it is counted together as "(others)", so
// the most damaged opponents keep their rows.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/run_state.h"
#include "analyzer/tally.h"
#include "files/byte_scan.h"
#include "numbers/exact_sum.h"

namespace analyzer {

inline constexpr std::string_view kUnknownOpponent = "(unknown)";
inline constexpr std::string_view kOtherOpponents = "(others)";

// The most opponents the table holds, and the most bytes their names take
// together, before the least damaged are counted as "(others)".
inline constexpr size_t kOpponentRows = 512;
inline constexpr size_t kOpponentNameBytes = 64 * 1024;

// A text around an opponent, made ready for a search of many lines: its
// first and last byte are looked for 16 places at a time.
struct TargetText {
  std::string text;
  services::ByteTriple first;
  services::ByteTriple last;
};
std::vector<TargetText> targetTextsOf(std::span<const std::string> texts);

// The leftmost place at or after `from` where `text` stands in `line`;
// npos when it stands nowhere there.
size_t findTargetText(std::string_view line, size_t from, const TargetText& text);

// The opponent that a kept line names, with its colour codes taken out: the
// text after the leftmost place where one of `afterTexts` stands (of two
// that stand at the same place, the longer), up to the leftmost place after
// it where one of `beforeTexts` stands, or to the line's end, without the
// blanks around it. "(unknown)" when no after text stands in the line or
// nothing but blanks follows it. The name lies in `line` or in `scratch`.
std::string_view opponentOf(std::string_view line, std::span<const TargetText> afterTexts,
                            std::span<const TargetText> beforeTexts, std::string& scratch);

// What the lines counted under one opponent or one attack add up to.
struct BreakdownCounts {
  uint64_t hits = 0;
  uint64_t crits = 0;
  uint64_t misses = 0;
  // The exact sum of their damages (each the single of its line), as the
  // run's damage total is kept.
  services::ExactSum damage;
  // The largest damage of one hit or critical line; -infinity while none
  // (no line's damage is infinite).
  Single largestDamage = -std::numeric_limits<Single>::infinity();

  uint64_t swings() const { return hits + crits + misses; }
  std::optional<Single> largest() const {
    return largestDamage == -std::numeric_limits<Single>::infinity() ? std::nullopt
                                                                     : std::optional(largestDamage);
  }
  // One line of kind `kind` (not None) with damage `lineDamage` (0 for a
  // miss), without a branch on the kind: the kinds of a capture's lines
  // follow each other at random.
  void add(LineKind kind, Single lineDamage) {
    hits += kind == LineKind::Hit;
    crits += kind == LineKind::Critical;
    misses += kind == LineKind::Miss;
    damage.add(lineDamage);
    const Single largestWith = std::max(largestDamage, lineDamage);
    largestDamage = kind == LineKind::Miss ? largestDamage : largestWith;
  }
  void addAll(const BreakdownCounts& other);
};

// One row of a table: a name and its counts; `kind` is an attack's.
struct BreakdownRow {
  std::string name;
  LineKind kind = LineKind::None;
  BreakdownCounts counts;
};

// The order of the rows: the most damaged first, then the most swings, then
// by the bytes of the name.
bool comesBefore(const BreakdownRow& a, const BreakdownRow& b);

// The opponents met, at most `rows` of them and `nameBytes` bytes of names;
// the lines of those that had to leave the table are counted as "(others)".
class OpponentTable {
 public:
  explicit OpponentTable(size_t rows = kOpponentRows, size_t nameBytes = kOpponentNameBytes);
  // The counts of the opponent `name`, added to the table when it is not
  // there (and the least damaged half counted as "(others)" when it is
  // full). Valid until the next call.
  BreakdownCounts& countsOf(std::string_view name);
  // The opponents held, in the order of comesBefore, then "(others)" when
  // any had to leave.
  std::vector<BreakdownRow> rows() const;
  size_t size() const { return held.size(); }
  // How many times names have left the table (counts given out before may
  // be gone).
  uint64_t departures() const { return departed; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  void makeRoom();

  size_t mostRows;
  size_t mostNameBytes;
  size_t nameBytes = 0;
  using Held = std::unordered_map<std::string, BreakdownCounts, NameHash, std::equal_to<>>;
  Held held;
  BreakdownCounts others;
  bool anyOthers = false;
  uint64_t departed = 0;
  // The opponents met last, found by a quick mix of a name's length and
  // its first and last bytes before the table's own hash is asked: a fight
  // names the same few opponents line after line. Emptied whenever names
  // leave the table.
  static constexpr size_t kRecentSlots = 64;
  Held::value_type* recent[kRecentSlots] = {};
};

// The count by opponent and by attack of one run.
struct Breakdown {
  explicit Breakdown(const AnalyzerConfig& config);
  // Whether the configuration tells opponents apart (has Target lines).
  bool byOpponent = false;
  std::vector<TargetText> afterTexts;
  std::vector<TargetText> beforeTexts;
  OpponentTable opponents;
  // One entry for each marker, the hit markers first, then the critical
  // ones, then the miss ones, each kind's in the order of the
  // configuration (the one of lines 5, 8, 11 first); firstAttack[k] is the
  // entry of kind k's first marker.
  std::vector<BreakdownCounts> attacks;
  size_t firstAttack[3] = {0, 0, 0};
  // Some kind has more than one marker: a line's attack is then looked for.
  bool severalMarkers = false;
  // The failure that stopped the count (no memory left), raised after the
  // tally's own: no line after it is counted. 0 while none.
  int16_t failure = 0;
  std::string scratch;
  // The opponents' counts of kept lines met last, by the line's bytes: a
  // MUD words its lines alike, and a line met again names the same
  // opponent, so its search is made once. Lines of 8 to 52 bytes, two
  // slots (two cache lines side by side) for each mix of a line's bytes;
  // emptied when names leave the table.
  struct alignas(64) LineSlot {
    char text[52];
    uint32_t size = 0;  // 0: empty
    BreakdownCounts* counts = nullptr;
  };
  static_assert(sizeof(LineSlot) == 64, "a slot is one cache line");
  std::vector<LineSlot> lineSlots;
  uint64_t slotsDepartures = 0;

  // One row for each marker that kept a line, in the order of comesBefore.
  std::vector<BreakdownRow> attackRows(const AnalyzerConfig& config) const;
};

// The index, among the markers of `kind` (the one of lines 5, 8, 11 first,
// then the others in file order), of the first that `keptLine` begins with:
// the marker that kept it. 0 when none does.
size_t attackOf(std::string_view keptLine, LineKind kind, const AnalyzerConfig& config);

// Counts each of `lines` (as the filtering pass lists them for the tally:
// countKeptLines) under its opponent and its attack, with the kind the
// tally gives it and the damage it read: damages[j] is that of the j-th hit
// or critical line (countKeptLines gives them). A failure (no memory left)
// is held in breakdown.failure, and no line is counted after it.
void countBreakdown(Breakdown& breakdown, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                    const Single* damages);

}  // namespace analyzer

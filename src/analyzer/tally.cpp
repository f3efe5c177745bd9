#include "analyzer/tally.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "analyzer/filter_pass.h"
#include "analyzer/line_walk.h"
#include "files/byte_scan.h"
#include "console/console.h"
#include "host/failure.h"
#include "host/short_text_copy.h"
#include "numbers/number_parse.h"
#include "numbers/real_math.h"
#include "files/text_channel.h"

namespace analyzer {

using services::WorkReal;

namespace {

constexpr char kEscape = '\x1b';

// The length of the escape sequence that begins at line[at], an ESC: after
// "ESC [", parameter bytes 48-63, intermediate bytes 32-47 and one final byte
// 64-126; after any other ESC, intermediate bytes 32-47 and one final byte
// 48-126. It ends before the first byte that cannot continue it, or with the
// line.
size_t escapeLength(std::string_view line, size_t at) {
  size_t end = at + 1;
  auto takes = [&](unsigned char low, unsigned char high) {
    if (end >= line.size()) return false;
    const auto byte = static_cast<unsigned char>(line[end]);
    return byte >= low && byte <= high;
  };
  if (end < line.size() && line[end] == '[') {
    ++end;
    while (takes(48, 63)) ++end;
    while (takes(32, 47)) ++end;
    if (takes(64, 126)) ++end;
  } else {
    while (takes(32, 47)) ++end;
    if (takes(48, 126)) ++end;
  }
  return end - at;
}

// Hands `take` the stretches of `line` that its escape sequences leave
// visible, from the line's end back, as [from, end) with the place of the
// ESC before the stretch (0 for the line's first stretch); stops when `take`
// gives false. No sequence reaches past the next ESC (an ESC can never
// continue one), so a stretch is known from the sequence before it alone,
// and a walk that needs only the line's last characters looks at its last
// few sequences.
template <typename Take>
[[gnu::always_inline]] inline void forEachVisibleStretchFromEnd(std::string_view line, Take&& take) {
  size_t end = line.size();
  for (;;) {
    const void* escape = memrchr(line.data(), kEscape, end);
    const size_t found = escape == nullptr ? std::string_view::npos
                                           : static_cast<size_t>(static_cast<const char*>(escape) - line.data());
    const size_t from = found == std::string_view::npos ? 0 : found + escapeLength(line, found);
    if (!take(from, end, found == std::string_view::npos ? 0 : found) || found == std::string_view::npos) return;
    end = found;
  }
}

// The last characters of a line without its escape sequences, at most ten.
struct VisibleTail {
  static constexpr size_t kLength = 10;
  char bytes[kLength];
  size_t length = 0;  // the text is the last `length` bytes of `bytes`
  // Where the bytes that decided the text begin: the ESC before its first
  // stretch, or 0 when the walk reached the line's start.
  size_t decidedFrom = 0;

  explicit VisibleTail(std::string_view line) {
    forEachVisibleStretchFromEnd(line, [&](size_t from, size_t end, size_t escape) {
      decidedFrom = escape;
      const size_t take = std::min(end - from, kLength - length);
      length += take;
      std::memcpy(bytes + kLength - length, line.data() + end - take, take);
      return length < kLength;
    });
  }
  std::string_view text() const { return std::string_view(bytes + kLength - length, length); }
  Single damage() const { return services::toSingle(services::parseNumber(text())); }
};

// The damage of a line that holds an ESC: the last ten characters of the
// line without its escape sequences.
[[gnu::noinline]] Single damageWithoutEscapes(std::string_view line) { return VisibleTail(line).damage(); }

}  // namespace

void withoutEscapesInto(std::string_view line, std::string& text) {
  // The ESCs are found 16 bytes at a time; before each, the stretch since
  // the sequence before it ends is kept. No sequence reaches past the next
  // ESC, so each ESC found begins one.
  static const services::ByteTriple escapes = services::byteTriple("\x1b\x1b\x1b");
  const size_t size = line.size();
  text.resize(size);
  char* const into = text.data();
  size_t length = 0;
  size_t from = 0;  // where the stretch being kept begins
  auto keepUpTo = [&](size_t end) {
    services::detail::copyShort(into + length, line.data() + from, end - from);
    length += end - from;
  };
  for (size_t chunk = 0; chunk < size; chunk += 16) {
    unsigned found;
    if (size - chunk >= 16) {
      found = services::tripleBits16(line.data() + chunk, escapes);
    } else {
      char last[16] = {};
      std::memcpy(last, line.data() + chunk, size - chunk);
      found = services::tripleBits16(last, escapes);
    }
    for (; found != 0; found &= found - 1) {
      const size_t escape = chunk + static_cast<size_t>(std::countr_zero(found));
      keepUpTo(escape);
      from = escape + escapeLength(line, escape);
    }
  }
  keepUpTo(size);
  text.resize(length);
}

std::string withoutEscapes(std::string_view line) {
  std::string text;
  withoutEscapesInto(line, text);
  return text;
}

namespace {

// Whether the number rules find a number at the start of `text`: after
// blanks, a sign and blanks, a digit, or a point and a digit; or a radix
// form's '&'. A text that begins otherwise reads as 0 without one.
bool beginsWithNumber(std::string_view text) {
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  auto digitHere = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  skipBlanks();
  if (at < text.size() && text[at] == '&') return true;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  skipBlanks();
  if (digitHere()) return true;
  if (at >= text.size() || text[at] != '.') return false;
  ++at;
  skipBlanks();
  return digitHere();
}

}  // namespace

Single damageAfter(std::string_view line, std::span<const DamageText> texts, std::vector<bool>* used,
                   DamageGaps* gaps) {
  // The text without its colour codes, in room kept from line to line.
  static thread_local std::string plain;
  if (services::holdsByte(line, kEscape)) {
    withoutEscapesInto(line, plain);
    line = plain;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t found = line.find(texts[i].text);
    if (found == std::string_view::npos) continue;
    if (used != nullptr) (*used)[i] = true;
    const std::string_view after = line.substr(found + texts[i].text.size());
    if (gaps != nullptr && !beginsWithNumber(after)) ++gaps->withoutNumber;
    return services::toSingle(services::parseNumber(after));
  }
  if (gaps != nullptr) ++gaps->withoutText;
  return 0;
}

Single damageOf(std::string_view line) {
  // Colour codes are no characters of the damage text; a line without an ESC
  // is read as it stands.
  if (services::holdsByte(line, kEscape)) return damageWithoutEscapes(line);
  return services::toSingle(services::parseNumber(lastChars(line, VisibleTail::kLength)));
}

namespace {

// Counts a line of kind `kind`; a hit or critical line also adds
// damageOfLine(line).
template <typename DamageOfLine>
[[gnu::always_inline]] inline void countLine(Tally& tally, std::string_view line, LineKind kind,
                                             DamageOfLine&& damageOfLine) {
  if (kind == LineKind::None) return;
  // The count of the line's kind, found by its rank rather than by a branch
  // for each kind.
  uint64_t* const counts[3] = {&tally.hits, &tally.crits, &tally.misses};
  ++*counts[static_cast<int>(kind)];
  if (kind != LineKind::Miss) tally.damageTotal.add(damageOfLine(line));
}

// Reads channel 1 to its end, counting each line by its kind.
template <typename DamageOfLine>
void countWorkLines(services::ConsoleState& console, const AnalyzerConfig& config, Tally& tally,
                    DamageOfLine&& damageOfLine) {
  // The work file's lines begin with the marker that decided them.
  classifyEachLine(console, prepareMarkers(config),
                   LineWalk{
                       .onLine = [&](std::string_view line,
                                     Classification decided) { countLine(tally, line, decided.kind, damageOfLine); },
                       .ledByMarkers = true,
                   });
}

}  // namespace

void tallyReadBack(services::ConsoleState& console, const AnalyzerConfig& config, Tally& tally) {
  services::checkBreak(console);
  services::openChannel(1, kWorkFileName, services::ChannelMode::Read, {}, captureLineEnds(config));
  // The rule of the damage is chosen once for the pass.
  if (config.damageTexts.empty()) {
    countWorkLines(console, config, tally, [](std::string_view line) { return damageOf(line); });
  } else {
    tally.damageTextsUsed.resize(config.damageTexts.size());
    countWorkLines(console, config, tally, [&](std::string_view line) {
      return damageAfter(line, config.damageTexts, &tally.damageTextsUsed, &tally.damageGaps);
    });
  }
  services::checkBreak(console);
  services::closeChannel(1);
  checkDamageRange(tally);
}

void checkDamageRange(const Tally& tally) { (void)tally.damageTotal.toSingle(); }

KeptTally keptTallyFor(const AnalyzerConfig& config) {
  KeptTally counted;
  counted.tally.damageTextsUsed.resize(config.damageTexts.size());
  return counted;
}

namespace {

// Lines counted at once by countEachKeptLine: its list of the lines with a
// damage has room for them.
constexpr size_t kCountedAtOnce = 512;

// countKeptLines by the damage rule `damageOfLine`, for at most
// kCountedAtOnce lines. The counts of the lines are summed first and added
// to the tally's at the end. The lines with a damage (hits and criticals)
// are listed in order as the kinds are counted, without a branch on the
// kind, which would go either way at random; their damage is then added to
// the exact total. `heldDamage(line, damage)` gives a line's damage where it
// is held already, without a side effect; damageOfLine(line, held) is given
// that damage (or null) and gives the damage added. A line whose damage
// fails is counted, its damage is not, and no line after it is: the kinds
// are then counted again up to it.
template <typename DamageOfLine, typename HeldDamage>
[[gnu::always_inline]] inline void countEachKeptLine(KeptTally& counted, const AnalyzerConfig& config,
                                                     std::span<const KeptLine> lines, DamageOfLine&& damageOfLine,
                                                     HeldDamage&& heldDamage) {
  uint32_t hits = 0, crits = 0, misses = 0;
  uint16_t damaged[kCountedAtOnce];
  size_t damagedCount = 0;
  auto countKinds = [&](size_t end) {
    hits = crits = misses = 0;
    damagedCount = 0;
    for (size_t i = 0; i < end; ++i) {
      const KeptLine& line = lines[i];
      const LineKind kind =
          line.cutAtMarker ? line.kind : classifyLine(std::string_view(line.text, line.size), config).kind;
      hits += kind == LineKind::Hit;
      crits += kind == LineKind::Critical;
      misses += kind == LineKind::Miss;
      damaged[damagedCount] = static_cast<uint16_t>(i);
      damagedCount += kind == LineKind::Hit || kind == LineKind::Critical;
    }
  };
  countKinds(lines.size());
  // At most kCountedAtOnce additions, told to the total once.
  static_assert(kCountedAtOnce <= services::ExactSum::kCarryEvery);
  services::ExactSum& damage = counted.tally.damageTotal;
  // The damages held for the lines are looked up first, each apart from the
  // others, so that the lookups overlap and only the lines not held wait on
  // their reading.
  Single held[kCountedAtOnce];
  bool isHeld[kCountedAtOnce];
  for (size_t j = 0; j < damagedCount; ++j) {
    const KeptLine& line = lines[damaged[j]];
    isHeld[j] = heldDamage(std::string_view(line.text, line.size), held[j]);
  }
  for (size_t j = 0; j < damagedCount; ++j) {
    const KeptLine& line = lines[damaged[j]];
    try {
      damage.addUncarried(damageOfLine(std::string_view(line.text, line.size), isHeld[j] ? &held[j] : nullptr));
    } catch (const services::Failure& failure) {
      counted.failure = failure.number;
    } catch (const std::bad_alloc&) {
      counted.failure = services::kOutOfStringSpace;
    }
    if (counted.failure != 0) {
      countKinds(damaged[j] + size_t{1});
      break;
    }
  }
  damage.added(static_cast<uint32_t>(damagedCount));
  counted.tally.hits += hits;
  counted.tally.crits += crits;
  counted.tally.misses += misses;
}

// Ten characters as the key of counted.damageSlots: the first eight and the
// last two, in line order, the first in the lowest byte.
struct TenKey {
  static_assert(VisibleTail::kLength == 8 + 2);
  uint64_t firstEight;
  uint16_t lastTwo;

  explicit TenKey(const char* ten) {
    std::memcpy(&firstEight, ten, 8);
    std::memcpy(&lastTwo, ten + 8, 2);
  }
  // Whether `slot` holds these ten characters; without a branch.
  bool heldIn(const KeptTally::DamageSlot& slot) const {
    return slot.held & (slot.firstEight == firstEight) & (slot.lastTwo == lastTwo);
  }
};

// The slot of counted.damageSlots for ten characters: the top byte of
// their bytes mixed by a multiplication.
inline size_t damageSlotOf(TenKey key) {
  return ((key.firstEight ^ (uint64_t{key.lastTwo} << 48) ^ key.lastTwo) * 0x9E3779B97F4A7C15) >> 56;
}

// Where counted.colouredSlots may hold the damage of a line of at least
// kHeldBytes bytes: its last bytes, their pair of slots and which of the two
// holds them, looked at without a branch.
struct ColouredLookup {
  static constexpr size_t kHeldBytes = sizeof KeptTally::ColouredSlot::lastBytes;
  uint64_t lastBytes[kHeldBytes / 8];
  KeptTally::ColouredSlot* pair;
  bool inFirst, inSecond;

  ColouredLookup(std::string_view line, KeptTally& counted) {
    for (size_t i = 0; i < std::size(lastBytes); ++i)
      std::memcpy(&lastBytes[i], line.data() + line.size() - kHeldBytes + 8 * i, 8);
    // The pair: the bytes folded into one word, whose bits are then mixed so
    // that a change of any byte may move every bit of the top ones.
    uint64_t mixed = 0;
    for (uint64_t word : lastBytes) mixed ^= word;
    mixed = (mixed ^ mixed >> 33) * 0xFF51AFD7ED558CCD;
    mixed = (mixed ^ mixed >> 33) * 0xC4CEB9FE1A85EC53;
    pair = &counted.colouredSlots[(mixed >> 57) * 2];
    inFirst = holds(pair[0]);
    inSecond = holds(pair[1]);
  }
  bool held() const { return inFirst | inSecond; }
  Single damage() const { return pair[!inFirst].damage; }  // where held()

 private:
  bool holds(const KeptTally::ColouredSlot& slot) const {
    uint64_t differ = !slot.held;
    for (size_t i = 0; i < std::size(lastBytes); ++i) differ |= slot.lastBytes[i] ^ lastBytes[i];
    return differ == 0;
  }
};

// The damage of the ten characters of `key`, from counted.damageSlots where
// they are held there; `text` reads them when they are not.
template <typename Text>
[[gnu::always_inline]] inline Single heldDamageOfTen(TenKey key, KeptTally& counted, Text&& text) {
  KeptTally::DamageSlot& slot = counted.damageSlots[damageSlotOf(key)];
  if (key.heldIn(slot)) return slot.damage;
  const Single damage = text();
  slot = {key.firstEight, key.lastTwo, true, damage};
  return damage;
}

// The damage of a line that holds an ESC, by the walk to its last ten
// characters; held in `pair` (two of counted.colouredSlots, or null) for
// `lastBytes`, the line's last bytes, where those alone decided it. The walk
// looks at no byte before the ESC it stops at, so lines alike from there on
// have the same damage.
[[gnu::noinline]] Single walkedDamageOfColoured(std::string_view line, KeptTally& counted,
                                                KeptTally::ColouredSlot* pair, const uint64_t* lastBytes) {
  constexpr size_t kHeldBytes = ColouredLookup::kHeldBytes;
  const VisibleTail tail(line);
  Single damage;
  if (tail.length < VisibleTail::kLength) {
    damage = tail.damage();
  } else {
    damage = heldDamageOfTen(TenKey(tail.bytes), counted, [&] { return tail.damage(); });
  }
  // A walk that reached the line's start (decidedFrom 0) looked at it all.
  // The bytes met last go first in their pair, the others second.
  if (pair != nullptr && tail.decidedFrom > 0 && tail.decidedFrom >= line.size() - kHeldBytes) {
    pair[1] = pair[0];
    std::memcpy(pair[0].lastBytes, lastBytes, kHeldBytes);
    pair[0].held = true;
    pair[0].damage = damage;
  }
  return damage;
}

// The damage of a line that holds an ESC, from counted.colouredSlots where
// its last bytes are held there.
[[gnu::always_inline]] inline Single heldDamageOfColoured(std::string_view line, KeptTally& counted) {
  if (line.size() < ColouredLookup::kHeldBytes) return walkedDamageOfColoured(line, counted, nullptr, nullptr);
  const ColouredLookup found(line, counted);
  if (found.held()) return found.damage();
  return walkedDamageOfColoured(line, counted, found.pair, found.lastBytes);
}

// Whether counted's slots hold the damage of `line` as heldDamageOf would
// read it, setting `damage` to it when they do; looks only.
[[gnu::always_inline]] inline bool damageHeldFor(std::string_view line, KeptTally& counted, Single& damage) {
  if (line.size() < VisibleTail::kLength) return false;
  if (services::holdsByte(line, kEscape)) {
    if (line.size() < ColouredLookup::kHeldBytes) return false;
    const ColouredLookup found(line, counted);
    damage = found.damage();
    return found.held();
  }
  const TenKey key(line.data() + line.size() - VisibleTail::kLength);
  const KeptTally::DamageSlot& slot = counted.damageSlots[damageSlotOf(key)];
  damage = slot.damage;
  return key.heldIn(slot);
}

// damageOf(line), from counted.damageSlots where the line's last ten
// characters (colour codes taken out) are held there.
[[gnu::always_inline]] inline Single heldDamageOf(std::string_view line, KeptTally& counted) {
  if (line.size() < VisibleTail::kLength) return damageOf(line);
  if (services::holdsByte(line, kEscape)) return heldDamageOfColoured(line, counted);
  const char* const tail = line.data() + line.size() - VisibleTail::kLength;
  return heldDamageOfTen(TenKey(tail), counted, [&] {
    return services::toSingle(services::parseNumber(std::string_view(tail, VisibleTail::kLength)));
  });
}

}  // namespace

namespace {

// countKeptLines, handing each damage read to `record` as well.
template <typename Record>
void countKeptLinesRecording(KeptTally& counted, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                             Record&& record) {
  for (size_t at = 0; at < lines.size() && counted.failure == 0; at += kCountedAtOnce) {
    const std::span<const KeptLine> part = lines.subspan(at, std::min(kCountedAtOnce, lines.size() - at));
    // The rule of the damage is chosen once for the lines.
    if (config.damageTexts.empty()) {
      countEachKeptLine(
          counted, config, part,
          [&](std::string_view line, const Single* held) {
            const Single damage = held != nullptr ? *held : heldDamageOf(line, counted);
            record(damage);
            return damage;
          },
          [&](std::string_view line, Single& damage) { return damageHeldFor(line, counted, damage); });
    } else {
      countEachKeptLine(
          counted, config, part,
          [&](std::string_view line, const Single*) {
            const Single damage =
                damageAfter(line, config.damageTexts, &counted.tally.damageTextsUsed, &counted.tally.damageGaps);
            record(damage);
            return damage;
          },
          [](std::string_view, Single&) { return false; });
    }
  }
}

}  // namespace

void countKeptLines(KeptTally& counted, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                    Single* damages) {
  // The plain count records nothing (the recording step is then no code).
  if (damages == nullptr) {
    countKeptLinesRecording(counted, config, lines, [](Single) {});
  } else {
    countKeptLinesRecording(counted, config, lines, [&damages](Single damage) { *damages++ = damage; });
  }
}

void tallyKeptLines(services::ConsoleState& console, const AnalyzerConfig& config, const KeptTally& counted,
                    Tally& tally, bool workFileMade) {
  services::checkBreak(console);
  if (workFileMade)
    services::openChannel(1, kWorkFileName, services::ChannelMode::Read, {}, captureLineEnds(config));
  tally = counted.tally;
  if (counted.failure != 0) throw services::Failure{counted.failure};
  checkDamageRange(tally);
  services::checkBreak(console);
  services::closeChannel(1);
}

CombatStats computeStats(const Tally& tally) {
  const WorkReal hits = static_cast<WorkReal>(tally.hits), crits = static_cast<WorkReal>(tally.crits),
                 misses = static_cast<WorkReal>(tally.misses);
  const WorkReal damage = tally.damageTotal.toReal();
  CombatStats stats;
  stats.accuracy = services::toSingle(services::divideReal((hits + crits) * 100, (hits + crits) + misses));
  stats.critPercent = services::toSingle(services::divideReal(crits, hits) * 100);
  stats.damagePerSwing = services::toSingle(services::divideReal(damage, (hits + crits) + misses));
  stats.damagePerHit = services::toSingle(services::divideReal(damage, hits + crits));
  return stats;
}

Single damagePerRoundOf(const CombatStats& stats, const AnalyzerConfig& config) {
  return services::toSingle(WorkReal(stats.damagePerSwing) * WorkReal(config.swingsPerRound));
}

}  // namespace analyzer

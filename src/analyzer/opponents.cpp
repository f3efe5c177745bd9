#include "analyzer/opponents.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "analyzer/line_search.h"
#include "files/byte_scan.h"
#include "host/failure.h"

namespace analyzer {

std::vector<TargetText> targetTextsOf(std::span<const std::string> texts) {
  std::vector<TargetText> prepared;
  for (const std::string& text : texts) {
    const char first = text.empty() ? '\0' : text.front(), last = text.empty() ? '\0' : text.back();
    const char firsts[3] = {first, first, first}, lasts[3] = {last, last, last};
    prepared.push_back({text, services::byteTriple(firsts), services::byteTriple(lasts)});
  }
  return prepared;
}

size_t findTargetText(std::string_view line, size_t from, const TargetText& target) {
  const std::string_view text = target.text;
  const size_t size = text.size();
  if (from > line.size() || line.size() - from < size) return std::string_view::npos;
  if (size == 0) return from;
  // The places where the text can begin: from `from` up to `lastPlace`.
  const size_t lastPlace = line.size() - size;
  auto standsAt = [&](size_t at) {
    return size <= 2 || std::memcmp(line.data() + at + 1, text.data() + 1, size - 2) == 0;
  };
  // The places of a block of 16 where the text's first and last bytes
  // stand; the block's bytes and those size - 1 later lie in the line.
  auto placesAt = [&](size_t at) {
    return services::tripleBits16(line.data() + at, target.first) &
           services::tripleBits16(line.data() + at + size - 1, target.last);
  };
  size_t at = from;
  for (; at + 15 <= lastPlace; at += 16)
    for (unsigned bits = placesAt(at); bits != 0; bits &= bits - 1)
      if (const size_t place = at + static_cast<size_t>(__builtin_ctz(bits)); standsAt(place)) return place;
  if (at > lastPlace) return std::string_view::npos;
  if (lastPlace >= 15) {
    // The last 16 places, without those already looked at.
    const size_t block = lastPlace - 15;
    for (unsigned bits = placesAt(block) & (~0u << (at - block)); bits != 0; bits &= bits - 1)
      if (const size_t place = block + static_cast<size_t>(__builtin_ctz(bits)); standsAt(place)) return place;
    return std::string_view::npos;
  }
  for (; at <= lastPlace; ++at)
    if (line[at] == text.front() && line[at + size - 1] == text.back() && standsAt(at)) return at;
  return std::string_view::npos;
}

std::string_view opponentOf(std::string_view line, std::span<const TargetText> afterTexts,
                            std::span<const TargetText> beforeTexts, std::string& scratch) {
  if (services::holdsByte(line, '\x1b')) {
    withoutEscapesInto(line, scratch);
    line = scratch;
  }
  size_t from = std::string_view::npos;
  size_t afterSize = 0;
  for (const TargetText& after : afterTexts) {
    const size_t found = findTargetText(line, 0, after);
    if (found == std::string_view::npos) continue;
    if (found < from || (found == from && after.text.size() > afterSize)) {
      from = found;
      afterSize = after.text.size();
    }
  }
  if (from == std::string_view::npos) return kUnknownOpponent;
  from += afterSize;
  size_t to = line.size();
  for (const TargetText& before : beforeTexts) to = std::min(to, findTargetText(line, from, before));
  std::string_view name = line.substr(from, to - from);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name.empty() ? kUnknownOpponent : name;
}

void BreakdownCounts::addAll(const BreakdownCounts& other) {
  hits += other.hits;
  crits += other.crits;
  misses += other.misses;
  damage.add(other.damage);
  largestDamage = std::max(largestDamage, other.largestDamage);
}

bool comesBefore(const BreakdownRow& a, const BreakdownRow& b) {
  if (!(a.counts.damage == b.counts.damage)) {
    const services::WorkReal damageA = a.counts.damage.toReal(), damageB = b.counts.damage.toReal();
    if (damageA != damageB) return damageA > damageB;
  }
  if (a.counts.swings() != b.counts.swings()) return a.counts.swings() > b.counts.swings();
  if (a.name != b.name) return a.name < b.name;
  return a.kind < b.kind;
}

OpponentTable::OpponentTable(size_t rows, size_t nameBytes)
    : mostRows(std::max<size_t>(rows, 2)), mostNameBytes(nameBytes) {
  held.reserve(mostRows);
}

namespace {

// The slot of `name` among the recent ones: its length and up to eight
// bytes from each end, mixed.
size_t recentSlotOf(std::string_view name, size_t slots) {
  uint64_t first = 0, last = 0;
  const size_t part = std::min<size_t>(name.size(), 8);
  std::memcpy(&first, name.data(), part);
  std::memcpy(&last, name.data() + name.size() - part, part);
  uint64_t mixed = (first * 0x9E3779B97F4A7C15) ^ (last * 0xC2B2AE3D27D4EB4F) ^ name.size();
  mixed = (mixed ^ (mixed >> 32)) * 0xBF58476D1CE4E5B9;
  return static_cast<size_t>((mixed >> 32) * slots >> 32);
}

}  // namespace

BreakdownCounts& OpponentTable::countsOf(std::string_view name) {
  Held::value_type*& slot = recent[recentSlotOf(name, kRecentSlots)];
  if (slot != nullptr && slot->first == name) return slot->second;
  auto found = held.find(name);
  if (found == held.end()) {
    while (!held.empty() && (held.size() >= mostRows || nameBytes + name.size() > mostNameBytes)) makeRoom();
    found = held.emplace(std::string(name), BreakdownCounts{}).first;
    nameBytes += name.size();
  }
  slot = &*found;
  return found->second;
}

// The least damaged half of the table (by comesBefore, the last half) goes
// into "(others)". Half at a time, so that a stream of names met once each
// costs a sort of the table once in every rows/2 names, not one a name.
void OpponentTable::makeRoom() {
  using Entry = decltype(held)::iterator;
  std::vector<Entry> entries;
  entries.reserve(held.size());
  for (auto it = held.begin(); it != held.end(); ++it) entries.push_back(it);
  const size_t keep = entries.size() / 2;
  auto goesFirst = [](const Entry& a, const Entry& b) {
    return comesBefore({a->first, LineKind::None, a->second}, {b->first, LineKind::None, b->second});
  };
  std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), entries.end(), goesFirst);
  for (size_t i = keep; i < entries.size(); ++i) {
    others.addAll(entries[i]->second);
    nameBytes -= entries[i]->first.size();
    held.erase(entries[i]);
  }
  anyOthers = true;
  ++departed;
  std::fill(std::begin(recent), std::end(recent), nullptr);
}

std::vector<BreakdownRow> OpponentTable::rows() const {
  std::vector<BreakdownRow> rows;
  rows.reserve(held.size() + 1);
  for (const auto& [name, counts] : held) rows.push_back({name, LineKind::None, counts});
  std::sort(rows.begin(), rows.end(), comesBefore);
  if (anyOthers) rows.push_back({std::string(kOtherOpponents), LineKind::None, others});
  return rows;
}

namespace {

// The markers of `kind`, the one of lines 5, 8, 11 first.
std::pair<const std::string*, std::span<const std::string>> markersOf(LineKind kind, const AnalyzerConfig& config) {
  switch (kind) {
    case LineKind::Hit: return {&config.hitMarker, config.moreHitMarkers};
    case LineKind::Critical: return {&config.critMarker, config.moreCritMarkers};
    default: return {&config.missMarker, config.moreMissMarkers};
  }
}

}  // namespace

Breakdown::Breakdown(const AnalyzerConfig& config)
    : byOpponent(!config.targetAfterTexts.empty() || !config.targetBeforeTexts.empty()),
      afterTexts(targetTextsOf(config.targetAfterTexts)),
      beforeTexts(targetTextsOf(config.targetBeforeTexts)),
      severalMarkers(hasMoreMarkers(config)),
      lineSlots(byOpponent ? 2048 : 0) {
  for (const LineKind kind : {LineKind::Hit, LineKind::Critical, LineKind::Miss}) {
    firstAttack[static_cast<int>(kind)] = attacks.size();
    attacks.resize(attacks.size() + 1 + markersOf(kind, config).second.size());
  }
}

size_t attackOf(std::string_view keptLine, LineKind kind, const AnalyzerConfig& config) {
  const auto [first, more] = markersOf(kind, config);
  if (keptLine.starts_with(*first)) return 0;
  for (size_t i = 0; i < more.size(); ++i)
    if (keptLine.starts_with(more[i])) return i + 1;
  return 0;
}

std::vector<BreakdownRow> Breakdown::attackRows(const AnalyzerConfig& config) const {
  std::vector<BreakdownRow> rows;
  for (const LineKind kind : {LineKind::Hit, LineKind::Critical, LineKind::Miss}) {
    const auto [first, more] = markersOf(kind, config);
    for (size_t i = 0; i <= more.size(); ++i) {
      const BreakdownCounts& counts = attacks[firstAttack[static_cast<int>(kind)] + i];
      if (counts.swings() > 0) rows.push_back({i == 0 ? *first : more[i - 1], kind, counts});
    }
  }
  std::sort(rows.begin(), rows.end(), comesBefore);
  return rows;
}

namespace {

// The pair of slots of a short line (8 bytes or more) among `pairs`: its
// length and eight bytes from its start, its middle and sixteen from its end
// (where lines alike differ most: the opponent, the damage), folded and
// mixed so that the high bits of the product, which every bit reaches,
// choose.
size_t linePairOf(std::string_view line, size_t pairs) {
  uint64_t first, middle, nearEnd, last;
  std::memcpy(&first, line.data(), 8);
  std::memcpy(&middle, line.data() + line.size() / 2 - 4, 8);
  std::memcpy(&nearEnd, line.data() + (line.size() >= 16 ? line.size() - 16 : 0), 8);
  std::memcpy(&last, line.data() + line.size() - 8, 8);
  uint64_t mixed = (first * 0x9E3779B97F4A7C15) ^ (middle * 0xC2B2AE3D27D4EB4F) ^
                   (nearEnd * 0x165667B19E3779F9) ^ (last * 0x27D4EB2F165667C5) ^ line.size();
  mixed = (mixed ^ (mixed >> 32)) * 0xBF58476D1CE4E5B9;
  return static_cast<size_t>((mixed >> 32) * pairs >> 32);
}

// Lines of these lengths find their opponent through breakdown.lineSlots.
bool inLineSlots(std::string_view line) { return line.size() >= 8 && line.size() <= sizeof(Breakdown::LineSlot::text); }

// The counts of the opponent that the kept line `line` names; `pair` is
// linePairOf(line) when inLineSlots(line).
BreakdownCounts& opponentCountsOf(Breakdown& breakdown, std::string_view line, size_t pair) {
  auto search = [&]() -> BreakdownCounts& {
    return breakdown.opponents.countsOf(
        opponentOf(line, breakdown.afterTexts, breakdown.beforeTexts, breakdown.scratch));
  };
  if (!inLineSlots(line)) return search();
  auto forgetOnDeparture = [&] {
    if (breakdown.slotsDepartures == breakdown.opponents.departures()) return;
    for (Breakdown::LineSlot& slot : breakdown.lineSlots) slot.size = 0;
    breakdown.slotsDepartures = breakdown.opponents.departures();
  };
  forgetOnDeparture();
  // Two slots a line: the one met last first.
  Breakdown::LineSlot* const slots = &breakdown.lineSlots[2 * pair];
  for (int way = 0; way < 2; ++way)
    if (slots[way].size == line.size() && sameBytes(slots[way].text, line.data(), line.size()))
      return *slots[way].counts;
  BreakdownCounts& counts = search();
  // Names may have left the table just now, emptying every slot.
  forgetOnDeparture();
  slots[1] = slots[0];
  slots[0].size = static_cast<uint32_t>(line.size());
  std::memcpy(slots[0].text, line.data(), line.size());
  slots[0].counts = &counts;
  return counts;
}

// countBreakdown for at most kBatchLines lines, in the tally's way: the
// kinds and attacks of the lines first, listing those with a damage
// without a branch on the kind (which would go either way at random), then
// the damages read for those; then, with Target lines, each line under its
// opponent. Gives the number of damages it took.
size_t countEachLine(Breakdown& breakdown, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                     const Single* damageRead) {
  LineKind kinds[kBatchLines];
  uint32_t attackOfLine[kBatchLines];
  Single damages[kBatchLines];
  uint16_t damaged[kBatchLines];
  size_t damagedCount = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const KeptLine& kept = lines[i];
    // As the tally reads the line back: a line not cut at its marker is
    // classified anew, and then begins where its marker stands.
    Classification decided{kept.kind, 1};
    if (!kept.cutAtMarker) [[unlikely]]
      decided = classifyLine(std::string_view(kept.text, kept.size), config);
    const LineKind kind = decided.kind;
    kinds[i] = kind;
    damages[i] = 0;
    if (kind == LineKind::None) [[unlikely]] {
      attackOfLine[i] = 0;
      continue;
    }
    size_t attack = breakdown.firstAttack[static_cast<int>(kind)];
    if (breakdown.severalMarkers) {
      const std::string_view line(kept.text, kept.size);
      attack += attackOf(line.substr(static_cast<size_t>(decided.position - 1)), kind, config);
    }
    attackOfLine[i] = static_cast<uint32_t>(attack);
    damaged[damagedCount] = static_cast<uint16_t>(i);
    damagedCount += kind != LineKind::Miss;
  }
  for (size_t j = 0; j < damagedCount; ++j) {
    const size_t i = damaged[j];
    damages[i] = damageRead[j];
  }
  if (!breakdown.byOpponent) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (kinds[i] != LineKind::None) [[likely]]
        breakdown.attacks[attackOfLine[i]].add(kinds[i], damages[i]);
    return damagedCount;
  }
  // The slots of the lines are found first, so that each can be fetched
  // from memory a few lines before it is looked at.
  uint32_t pairs[kBatchLines];
  const size_t pairCount = breakdown.lineSlots.size() / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line(lines[i].text, lines[i].size);
    pairs[i] = inLineSlots(line) ? static_cast<uint32_t>(linePairOf(line, pairCount)) : 0;
  }
  constexpr size_t kFetchAhead = 8;
  for (size_t i = 0; i < std::min(kFetchAhead, lines.size()); ++i)
    __builtin_prefetch(&breakdown.lineSlots[2 * pairs[i]]);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + kFetchAhead < lines.size()) __builtin_prefetch(&breakdown.lineSlots[2 * pairs[i + kFetchAhead]]);
    if (kinds[i] == LineKind::None) [[unlikely]]
      continue;
    breakdown.attacks[attackOfLine[i]].add(kinds[i], damages[i]);
    opponentCountsOf(breakdown, std::string_view(lines[i].text, lines[i].size), pairs[i]).add(kinds[i], damages[i]);
  }
  return damagedCount;
}

}  // namespace

void countBreakdown(Breakdown& breakdown, const AnalyzerConfig& config, std::span<const KeptLine> lines,
                    const Single* damages) {
  if (breakdown.failure != 0) return;
  try {
    for (size_t at = 0; at < lines.size(); at += kBatchLines) {
      const std::span<const KeptLine> part = lines.subspan(at, std::min(kBatchLines, lines.size() - at));
      damages += countEachLine(breakdown, config, part, damages);
    }
  } catch (const std::bad_alloc&) {
    breakdown.failure = services::kOutOfStringSpace;
  }
}

}  // namespace analyzer

#include "analyzer/opponents.h"

#include <algorithm>
#include <new>

#include "analyzer/line_search.h"
#include "files/byte_scan.h"
#include "host/failure.h"

namespace analyzer {

std::string_view opponentOf(std::string_view line, std::span<const std::string> afterTexts,
                            std::span<const std::string> beforeTexts, std::string& scratch) {
  if (services::holdsByte(line, '\x1b')) {
    scratch = withoutEscapes(line);
    line = scratch;
  }
  size_t from = std::string_view::npos;
  size_t afterSize = 0;
  for (const std::string& after : afterTexts) {
    const size_t found = line.find(after);
    if (found == std::string_view::npos) continue;
    if (found < from || (found == from && after.size() > afterSize)) {
      from = found;
      afterSize = after.size();
    }
  }
  if (from == std::string_view::npos) return kUnknownOpponent;
  from += afterSize;
  size_t to = line.size();
  for (const std::string& before : beforeTexts) to = std::min(to, line.find(before, from));
  std::string_view name = line.substr(from, to - from);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name.empty() ? kUnknownOpponent : name;
}

void BreakdownCounts::add(LineKind kind, Single lineDamage) {
  switch (kind) {
    case LineKind::Hit: ++hits; break;
    case LineKind::Critical: ++crits; break;
    case LineKind::Miss: ++misses; return;
    case LineKind::None: return;
  }
  damage += lineDamage;
  if (!largest || lineDamage > *largest) largest = lineDamage;
}

void BreakdownCounts::addAll(const BreakdownCounts& other) {
  hits += other.hits;
  crits += other.crits;
  misses += other.misses;
  damage += other.damage;
  if (other.largest && (!largest || *other.largest > *largest)) largest = other.largest;
}

bool comesBefore(const BreakdownRow& a, const BreakdownRow& b) {
  if (a.counts.damage != b.counts.damage) return a.counts.damage > b.counts.damage;
  if (a.counts.swings() != b.counts.swings()) return a.counts.swings() > b.counts.swings();
  if (a.name != b.name) return a.name < b.name;
  return a.kind < b.kind;
}

OpponentTable::OpponentTable(size_t rows, size_t nameBytes)
    : mostRows(std::max<size_t>(rows, 2)), mostNameBytes(nameBytes) {
  held.reserve(mostRows);
}

BreakdownCounts& OpponentTable::countsOf(std::string_view name) {
  if (lastCounts != nullptr && name == lastName) return *lastCounts;
  auto found = held.find(name);
  if (found == held.end()) {
    while (!held.empty() && (held.size() >= mostRows || nameBytes + name.size() > mostNameBytes)) makeRoom();
    found = held.emplace(std::string(name), BreakdownCounts{}).first;
    nameBytes += name.size();
  }
  lastName.assign(name);
  lastCounts = &found->second;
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
  lastCounts = nullptr;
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
    : byOpponent(!config.targetAfterTexts.empty() || !config.targetBeforeTexts.empty()) {
  for (const LineKind kind : {LineKind::Hit, LineKind::Critical, LineKind::Miss})
    attacks[static_cast<int>(kind)].resize(1 + markersOf(kind, config).second.size());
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
    const std::vector<BreakdownCounts>& counts = attacks[static_cast<int>(kind)];
    for (size_t i = 0; i < counts.size(); ++i)
      if (counts[i].swings() > 0) rows.push_back({i == 0 ? *first : more[i - 1], kind, counts[i]});
  }
  std::sort(rows.begin(), rows.end(), comesBefore);
  return rows;
}

namespace {

void countEachLine(Breakdown& breakdown, const AnalyzerConfig& config, std::span<const KeptLine> lines) {
  for (const KeptLine& kept : lines) {
    const std::string_view line(kept.text, kept.size);
    // As the tally reads the line back: a line not cut at its marker is
    // classified anew, and then begins where its marker stands.
    Classification decided{kept.kind, 1};
    if (!kept.cutAtMarker) decided = classifyLine(line, config);
    if (decided.kind == LineKind::None) continue;
    const std::string_view fromMarker = line.substr(static_cast<size_t>(decided.position - 1));
    Single damage = 0;
    if (decided.kind != LineKind::Miss)
      damage = config.damageTexts.empty() ? damageOf(line) : damageAfter(line, config.damageTexts);
    breakdown.attacks[static_cast<int>(decided.kind)][attackOf(fromMarker, decided.kind, config)].add(decided.kind,
                                                                                                      damage);
    if (breakdown.byOpponent)
      breakdown.opponents
          .countsOf(opponentOf(line, config.targetAfterTexts, config.targetBeforeTexts, breakdown.scratch))
          .add(decided.kind, damage);
  }
}

}  // namespace

void countBreakdown(Breakdown& breakdown, const AnalyzerConfig& config, std::span<const KeptLine> lines) {
  if (breakdown.failure != 0) return;
  try {
    countEachLine(breakdown, config, lines);
  } catch (const services::Failure& failure) {
    breakdown.failure = failure.number;
  } catch (const std::bad_alloc&) {
    breakdown.failure = services::kOutOfStringSpace;
  }
}

}  // namespace analyzer
